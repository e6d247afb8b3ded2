#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace parvolan {

// Keeps the computer from going to sleep on its own through the desktop's inhibit service (the
// portal's Inhibit interface, which each desktop maps onto its own power manager). It asks to
// hold off suspending only: the screen still blanks and locks when idle. Calls never block the
// loop: a release asked while the inhibit is on its way is done once its handle arrives.
class SessionInhibitor : public QObject {
    Q_OBJECT
public:
    // The portal's flag for suspending; its idle flag would keep the screen on as well.
    static constexpr uint kSuspendFlag = 4;

    explicit SessionInhibitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void hold(const QString& reason);
    void release();
    bool held() const { return m_wanted; }

private:
    QDBusConnection m_bus;
    bool m_wanted = false;
    std::optional<QString> m_handle;
    int m_generation = 0; // the hold an arriving handle belongs to
};

// Why the computer should stay responsive and awake while it serves other devices: the reasons
// "sharing", "peers" and "nearby", and the user's "stay connected" setting. Any reason keeps the
// host responsive (Linux never throttles a process, so that needs no call); sharing or a linked
// device also keeps the computer from idle sleep, while the setting is on.
class VelkAwake {
public:
    static constexpr const char* kSettingKey = "VelkKeepMacAwake";

    VelkAwake(QSettings& settings, SessionInhibitor& inhibitor);

    // The host's one instance, made on first use over its own settings and the session bus.
    static VelkAwake& shared();

    // Adds or removes a reason; when the set changes, the state is applied.
    void set(const QString& reason, bool on);
    // Brings the inhibitor in line with the reasons and the setting, then tells `onChange`.
    void apply();

    // True when the setting is absent or not a Boolean.
    bool keepAwake() const;
    void setKeepAwake(bool value);

    bool responsive() const { return !m_reasons.isEmpty(); }
    bool awake() const { return m_awakeReason.has_value(); }
    // The reason text the idle-sleep hold was taken with.
    std::optional<QString> awakeReason() const { return m_awakeReason; }
    const QSet<QString>& reasons() const { return m_reasons; }

    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    QSettings& m_settings;
    SessionInhibitor& m_inhibitor;
    QSet<QString> m_reasons;
    std::optional<QString> m_awakeReason;
    std::function<void()> m_onChange;
};

} // namespace parvolan
