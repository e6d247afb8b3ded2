#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The questions asked before a device or browser is let go, as options of the overlay host's
// confirm sheet: { title, message, confirmLabel, iconText, danger }.
class VelkConnectWords : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QVariantMap disconnectQuestion(const QString& name, bool browser);
    Q_INVOKABLE static QVariantMap forgetQuestion(const QString& name);
};

} // namespace parvolan
