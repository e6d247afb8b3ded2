#pragma once

#include <QString>
#include <QVariantMap>

namespace parvolan {

// The device's power and heat as far as the system tells; what is not known reads as
// "plugged in and cool", so a desktop without a battery reads without pause.
struct DeviceLoad {
    int battery = -1;      // percent; -1 when there is no battery or no answer
    bool charging = true;  // on mains power
    int thermal = 0;       // 0 nominal, 1 fair, 2 serious, 3 critical
    bool saver = false;    // the power saver profile is on

    static DeviceLoad fromMap(const QVariantMap& map);
    // Why heavy reading waits, as shown to the person, or empty.
    QString pauseReason() const;

    bool operator==(const DeviceLoad&) const = default;
};

class DeviceLoadSource {
public:
    virtual ~DeviceLoadSource() = default;
    // May block briefly; called on the index worker's thread.
    virtual DeviceLoad load() = 0;
};

// Battery from UPower's display device, the power saver from the power profiles daemon, both
// on the system bus, and heat from the kernel's thermal zones. Absent services read as the
// defaults.
class SystemDeviceLoad : public DeviceLoadSource {
public:
    explicit SystemDeviceLoad(QString thermalRoot = QStringLiteral("/sys/class/thermal"));
    DeviceLoad load() override;

    // The thermal state from the zones under `root`: each zone's temperature against its own
    // trip points (passive or hot: serious; critical: critical).
    static int thermalState(const QString& root);
    // UPower's display device: its percentage, its state (1 charging, 2 discharging, 4 full, …)
    // and whether a battery is present at all.
    static void applyBattery(DeviceLoad& load, bool present, double percentage, uint state, bool onBattery);

private:
    QString m_thermalRoot;
};

} // namespace parvolan
