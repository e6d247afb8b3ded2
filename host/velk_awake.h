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

// Keeps the computer from idle sleep through the session's inhibit interface
// (org.freedesktop.ScreenSaver), the one every desktop honours. Calls never block the loop:
// a release asked while the inhibit is on its way is done once the cookie arrives.
class SessionInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SessionInhibitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void hold(const QString& reason);
    void release();
    bool held() const { return m_wanted; }

private:
    QDBusConnection m_bus;
    bool m_wanted = false;
    std::optional<quint32> m_cookie;
    int m_generation = 0; // the hold an arriving cookie belongs to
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
