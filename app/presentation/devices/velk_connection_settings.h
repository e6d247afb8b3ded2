#pragma once

#include "app/core/async/task.h"
#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace parvolan {

class DeviceUses;

// The "Connection" block of the settings: being visible nearby, staying connected in the
// background, and the devices that are always allowed, each of which can be removed.
class VelkConnectionSettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool visibleBusy READ visibleBusy NOTIFY changed)
    Q_PROPERTY(bool stay READ stay NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // { id, name, subtitle } per always-allowed device, in the remembered order.
    Q_PROPERTY(QVariantList allowed READ allowed NOTIFY changed)
public:
    // How the stay-connected setting is read and set on the host; tests replace it.
    struct Stay {
        std::function<Task<bool>()> read;
        std::function<Task<bool>(bool)> write;
    };

    explicit VelkConnectionSettingsState(QObject* parent = nullptr);
    void setServices(DeviceLinks* links, DeviceUses* uses, Stay stay);

    bool visible() const;
    bool visibleBusy() const { return m_visibleBusy; }
    bool stay() const { return m_stay; }
    QString error() const { return m_error; }
    QVariantList allowed() const;

    Task<void> changeVisible(bool visible);
    Task<void> changeStay(bool stay);
    // Withdraws everything the device was allowed without asking: its permission and its uses.
    Task<void> remove(QString id);

    Q_INVOKABLE void setVisible(bool visible);
    Q_INVOKABLE void setStay(bool stay);
    Q_INVOKABLE void removeDevice(const QString& id);

signals:
    void changed();

private:
    Task<void> loadStay();

    QPointer<DeviceLinks> m_links;
    DeviceUses* m_uses = nullptr;
    Stay m_stayIo;
    QList<QMetaObject::Connection> m_watches;
    std::optional<bool> m_visibleOverride;
    bool m_visibleBusy = false;
    bool m_stay = false;
    QString m_error;
};

} // namespace parvolan
