#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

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

// Follows one live client's roads for its chip. Without a client, or once it closes, nothing
// is known and no chip shows.
class VelkClientRoads : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(bool cable READ cable NOTIFY changed)
    Q_PROPERTY(bool direct READ direct NOTIFY changed)
public:
    explicit VelkClientRoads(QObject* parent = nullptr);
    ~VelkClientRoads() override;

    void follow(std::shared_ptr<SecurePeerClient> client);

    bool known() const { return m_flags.has_value(); }
    bool cable() const { return m_flags && m_flags->first; }
    bool direct() const { return m_flags && m_flags->second; }
    std::optional<VelkLinkFace> face() const;

signals:
    void changed();

private:
    void read();
    void unfollow();

    std::shared_ptr<SecurePeerClient> m_client;
    QList<QMetaObject::Connection> m_connections;
    std::optional<std::pair<bool, bool>> m_flags;
};

} // namespace parvolan
