/*
 * Holds off idle suspend through the desktop portal while this program serves other devices.
 * VelkAwake keeps the reasons and reads the user's setting; a change to either ends in `apply`,
 * which compares what is wanted with `m_awakeReason` and calls the inhibitor only when the two
 * differ. SessionInhibitor turns that into D-Bus calls: `hold` asks the portal and keeps the
 * request path from its reply, and `release` closes that path.
 */
#include "host/velk_awake.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSettings>

namespace parvolan {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

SessionInhibitor::SessionInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {}

void SessionInhibitor::hold(const QString& reason) {
    if (m_wanted)
        return;
    m_wanted = true;
    const int generation = ++m_generation;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kInhibit, QStringLiteral("Inhibit"));
    // The portal expects a parent window identifier (none here), flags and options. The flag has
    // to be a uint: D-Bus matches argument types exactly, and an int would go out under another
    // signature.
    call << QString() << kSuspendFlag << QVariantMap{{QStringLiteral("reason"), reason}};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            return; // no session bus or no such service: nothing is held, nothing to release
        m_handle = reply.value().path();
        if (!m_wanted || generation != m_generation)
            release();
    });
}

void SessionInhibitor::release() {
    m_wanted = false;
    // If the inhibit is still on its way there is no handle yet; the cleared `m_wanted` makes the
    // reply handler call back here.
    if (!m_handle)
        return;
    // The path is read before the reset, and the reset makes a second release do nothing.
    const QDBusMessage call = QDBusMessage::createMethodCall(kPortal, *m_handle, kRequest, QStringLiteral("Close"));
    m_handle.reset();
    m_bus.asyncCall(call);
}

VelkAwake& VelkAwake::shared() {
    // Lives for the whole run: held inhibits end with the process, as the desktop expects.
    static QSettings* const settings = new QSettings();
    static SessionInhibitor* const inhibitor = new SessionInhibitor();
    static VelkAwake* const awake = new VelkAwake(*settings, *inhibitor);
    return *awake;
}

VelkAwake::VelkAwake(QSettings& settings, SessionInhibitor& inhibitor)
    : m_settings(settings)
    , m_inhibitor(inhibitor) {}

bool VelkAwake::keepAwake() const {
    // The settings file keeps a Boolean as its word; anything else counts as on.
    const QVariant value = m_settings.value(QLatin1String(kSettingKey));
    // A value set during this run can come back as a bool, while one read from an INI file is
    // text: "false" turns it off, "0" does not.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return value.toString() != QLatin1String("false");
}

void VelkAwake::setKeepAwake(bool value) {
    m_settings.setValue(QLatin1String(kSettingKey), value);
    m_settings.sync();
    apply();
}

void VelkAwake::set(const QString& reason, bool on) {
    // Reasons are a set, not a count: adding one twice needs a single removal.
    const bool changed = on ? !m_reasons.contains(reason) : m_reasons.contains(reason);
    if (!changed)
        return;
    if (on)
        m_reasons.insert(reason);
    else
        m_reasons.remove(reason);
    apply();
}

void VelkAwake::apply() {
    const bool sharing = m_reasons.contains(QStringLiteral("sharing"));
    const bool wanted = keepAwake() && (sharing || m_reasons.contains(QStringLiteral("peers")));
    // When sharing ends while a peer is still linked, `wanted` stays true and neither branch runs.
    if (wanted && !m_awakeReason) {
        // The text stays what it was when taken, even when the reasons change under it.
        m_awakeReason = sharing ? QStringLiteral("Parvolan is sharing files")
                                : QStringLiteral("Parvolan is linked to a device");
        m_inhibitor.hold(*m_awakeReason);
    } else if (!wanted && m_awakeReason) {
        m_awakeReason.reset();
        m_inhibitor.release();
    }
    if (m_onChange)
        m_onChange();
}

} // namespace parvolan
