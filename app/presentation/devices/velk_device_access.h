#pragma once

#include "app/core/async/task.h"
#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

class DeviceUses;

// Forgets a device for good: first its standing uses, then its place among the remembered
// devices, so nothing it was allowed outlives it.
Task<void> velkForgetDevice(DeviceUses& uses, DeviceLinks& links, QString id);

// The state behind the device access sheet: follows one device through the hub while the
// sheet is open and sends every change back through the hub and the standing uses. `closed`
// tells the sheet its device is gone.
class VelkDeviceAccess : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceKey READ deviceKey WRITE setDeviceKey NOTIFY changed)
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool computer READ computer NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    Q_PROPERTY(bool hasDeviceId READ hasDeviceId NOTIFY changed)
    Q_PROPERTY(QStringList uses READ uses NOTIFY changed)
    // "edit", "read", or "" when the device has no access to this computer's files to set.
    Q_PROPERTY(QString permission READ permission NOTIFY changed)
    Q_PROPERTY(QString scopeText READ scopeText NOTIFY changed)
    Q_PROPERTY(bool rememberShown READ rememberShown NOTIFY changed)
    Q_PROPERTY(bool trusted READ trusted NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
public:
    explicit VelkDeviceAccess(QObject* parent = nullptr);
    // Tests hand their own.
    void setServices(DeviceLinks* links, DeviceUses* uses);

    QString deviceKey() const { return m_key; }
    void setDeviceKey(const QString& key);

    bool present() const { return m_device.has_value(); }
    QString name() const;
    bool computer() const;
    QString summary() const;
    bool hasSession() const;
    bool hasDeviceId() const { return deviceId().has_value(); }
    QStringList uses() const;
    QString permission() const;
    QString scopeText() const;
    bool rememberShown() const;
    bool trusted() const;
    bool busy() const { return m_busy; }
    QString notice() const { return m_notice; }
    std::optional<QString> deviceId() const;

    // Each completes when the hub has taken the change; QML does not wait.
    Task<void> changePermission(PeerPermission permission);
    Task<void> changeUses(QSet<QString> uses);
    Task<void> changeRemember(bool on);
    Task<void> forget();

    Q_INVOKABLE void setPermission(const QString& permission);
    Q_INVOKABLE void setUses(const QStringList& uses);
    Q_INVOKABLE void setRemember(bool on);
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void forgetDevice();

signals:
    void changed();
    void closed();

private:
    void refresh();

    QPointer<DeviceLinks> m_links;
    DeviceUses* m_uses = nullptr;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_usesWatch;
    QString m_key;
    std::optional<LinkedDevice> m_device;
    bool m_busy = false;
    QString m_notice;
};

} // namespace parvolan
