#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>


namespace parvolan {

// How a device is linked right now, as the chip tells it: the cable wins over the phone's own
// Wi-Fi, and the usual Wi-Fi is what remains.
struct VelkLinkFace {
    enum class Kind { wifi, cable, direct };
    Kind kind = Kind::wifi;
    int icon = 0;
    QString label;
    QString tooltip;
    QString spoken;
    // Cable and direct links stand out; the usual Wi-Fi does not.
    bool special = false;

    static VelkLinkFace of(bool cable, bool direct);
    QVariantMap toMap() const;
};

// The chip's words for QML: `VelkLinks.face(cable, direct)`.
class VelkLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap face(bool cable, bool direct) const { return VelkLinkFace::of(cable, direct).toMap(); }
};

} // namespace parvolan
