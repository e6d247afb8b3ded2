/*
 * Follows one connected device: what it may do here, which uses it has, and the actions to change
 * its access, disconnect it or forget it. On each hub revision refresh() looks the device up in
 * the hub's list and stores its row in m_device, from which the getters answer. Permission and
 * remember changes share m_busy, so a second one is dropped while the first runs. Hub calls get a
 * copy of the row, since a refresh can replace or clear m_device meanwhile.
 */
#include "app/presentation/connect/velk_device_access.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/connect/velk_connection_list.h"
#include "app/presentation/context/app_context.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/hub/hub_state.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"

namespace parvolan {

namespace {
const QString kTag = QStringLiteral("VelkDeviceAccess");
}

// The uses are withdrawn first, and the second step starts only when the first has finished; if
// grant throws, the device is not forgotten.
Task<void> velkForgetDevice(DeviceUses& uses, KnownDevices& known, QString id) {
    // Named: an awaited call's braced temporaries are destroyed twice by GCC 12.
    const QSet<QString> none;
    co_await uses.grant(id, none);
    co_await known.forget(id);
}

VelkDeviceAccess::VelkDeviceAccess(QObject* parent) : QObject(parent) {
    setServices(ConnectedViewerService::instance(), AppContext::current().deviceUses, AppContext::current().knownDevices);
}

void VelkDeviceAccess::setServices(ConnectedViewerService* hub, DeviceUses* uses, KnownDevices* known) {
    // Qualified because this class has its own disconnect() without arguments, which hides the
    // base class overloads.
    QObject::disconnect(m_watch);
    QObject::disconnect(m_usesWatch);
    m_hub = hub;
    m_uses = uses;
    m_known = known;
    if (hub)
        m_watch = connect(hub, &ConnectedViewerService::revisionChanged, this, &VelkDeviceAccess::refresh);
    // A change of uses only needs changed(), as uses() asks the service on each read; the row
    // itself is not looked up again.
    if (uses)
        m_usesWatch = connect(uses, &DeviceUses::changedChanged, this, &VelkDeviceAccess::changed);
    refresh();
}

void VelkDeviceAccess::setDeviceKey(const QString& key) {
    if (key == m_key)
        return;
    m_key = key;
    // Cleared before the lookup: the old device's session or client could otherwise match and
    // bring it back under the new key. It also keeps closed() from firing for a mere switch.
    m_device.reset();
    refresh();
}

// The same device as before: by key, else by the session it holds here, else by its client.
void VelkDeviceAccess::refresh() {
    if (!m_hub || m_key.isEmpty()) {
        emit changed();
        return;
    }
    const QList<ConnectedDevice> devices = m_hub->devices();
    std::optional<ConnectedDevice> match;
    for (const ConnectedDevice& row : devices) {
        // The three tests are tried on each row in turn, and the first row passing one ends the
        // search. If a device's key changes from A to B while its session stays, the second test
        // finds it, and m_device then holds row B for the next comparison; m_key stays A.
        const bool same = row.key == m_key ||
                          (m_device && row.sessionKey && m_device->sessionKey && *row.sessionKey == *m_device->sessionKey) ||
                          (m_device && row.client && row.client == m_device->client);
        if (same) {
            match = row;
            break;
        }
    }
    // Noted before m_device is overwritten, so closed() marks only the step from present to gone,
    // not a device that was never found.
    const bool wasPresent = m_device.has_value();
    m_device = match;
    emit changed();
    if (wasPresent && !match)
        emit closed();
}

QString VelkDeviceAccess::name() const {
    return m_device ? m_device->name : QString();
}

bool VelkDeviceAccess::computer() const {
    static const QStringList computers{QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return m_device && m_device->platform && computers.contains(*m_device->platform);
}

QString VelkDeviceAccess::summary() const {
    if (!m_device)
        return {};
    const auto& session = m_device->session;
    // Absent parts are passed as nullopt, so a session without a scope stays distinct from one
    // whose scope holds 0 items.
    return velkAccessSummary(m_device->client ? std::optional(m_device->client->permission()) : std::nullopt,
                             session ? std::optional(session->permission) : std::nullopt,
                             session && session->scope ? std::optional(int(session->scope->size())) : std::nullopt);
}

bool VelkDeviceAccess::hasSession() const {
    return m_device && m_device->session;
}

// The client's id comes first, then the session's; a device with neither has no uses to show or
// change and cannot be forgotten here.
std::optional<QString> VelkDeviceAccess::deviceId() const {
    if (!m_device)
        return std::nullopt;
    if (m_device->client)
        return HubState::idOf(*m_device->client);
    if (m_device->session && m_device->session->deviceId)
        return m_device->session->deviceId;
    return std::nullopt;
}

QStringList VelkDeviceAccess::uses() const {
    const std::optional<QString> id = deviceId();
    if (!id || !m_uses)
        return {};
    QStringList list = m_uses->of(*id).values();
    // Set order is arbitrary, so the list is sorted to keep its order steady between reads.
    list.sort();
    return list;
}

QString VelkDeviceAccess::permission() const {
    if (!hasSession())
        return {};
    return m_device->session->permission == PeerPermission::edit ? QStringLiteral("edit") : QStringLiteral("read");
}

QString VelkDeviceAccess::scopeText() const {
    if (!hasSession() || !m_device->session->scope)
        return {};
    const qsizetype n = m_device->session->scope->size();
    return n == 1 ? tr("1 shared item") : tr("%1 shared items").arg(n);
}

bool VelkDeviceAccess::rememberShown() const {
    return hasSession() && m_device->session->deviceId.has_value();
}

bool VelkDeviceAccess::trusted() const {
    return m_device && m_hub && m_hub->isTrusted(*m_device);
}

// A failure is only logged: permission() reads the hub's row, so nothing shown in advance has to
// be undone.
Task<void> VelkDeviceAccess::changePermission(PeerPermission permission) {
    if (m_busy || !m_device || !m_hub)
        co_return;
    QPointer<VelkDeviceAccess> self(this);
    QPointer<ConnectedViewerService> hub = m_hub;
    m_busy = true;
    emit changed();
    const ConnectedDevice device = *m_device;
    try {
        co_await hub->setAccess(device, permission);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Could not change access: %1").arg(QString::fromUtf8(error.what())), kTag);
    }
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
}

Task<void> VelkDeviceAccess::changeUses(QSet<QString> uses) {
    const std::optional<QString> id = deviceId();
    if (!id || !m_uses)
        co_return;
    co_await m_uses->grant(*id, std::move(uses));
}

Task<void> VelkDeviceAccess::changeRemember(bool on) {
    if (m_busy || !m_device || !m_hub)
        co_return;
    QPointer<VelkDeviceAccess> self(this);
    QPointer<ConnectedViewerService> hub = m_hub;
    m_busy = true;
    m_notice.clear();
    emit changed();
    const ConnectedDevice device = *m_device;
    // Stays false when the hub throws, so an error and a refusal both lead to the notice.
    bool done = false;
    try {
        done = co_await hub->setTrusted(device, on);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Could not change remembering: %1").arg(QString::fromUtf8(error.what())),
                                kTag);
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!done)
        m_notice = tr("Keep %1 nearby on this Wi-Fi once, then try again.").arg(device.name);
    emit changed();
}

Task<void> VelkDeviceAccess::forget() {
    // Read before disconnecting, which can clear m_device and with it the id.
    const std::optional<QString> id = deviceId();
    if (!m_device || !m_hub || !id || !m_uses || !m_known)
        co_return;
    DeviceUses* uses = m_uses;
    KnownDevices* known = m_known;
    // A copy: the hub's change notice replaces the row while it disconnects.
    const ConnectedDevice device = *m_device;
    m_hub->disconnect(device);
    co_await velkForgetDevice(*uses, *known, *id);
}

void VelkDeviceAccess::setPermission(const QString& permission) {
    // Anything but "edit" asks for read access.
    startDetached(changePermission(permission == QStringLiteral("edit") ? PeerPermission::edit : PeerPermission::read),
                  kTag);
}

void VelkDeviceAccess::setUses(const QStringList& uses) {
    startDetached(changeUses(QSet<QString>(uses.begin(), uses.end())), kTag);
}

void VelkDeviceAccess::setRemember(bool on) {
    startDetached(changeRemember(on), kTag);
}

void VelkDeviceAccess::disconnect() {
    if (!m_device || !m_hub)
        return;
    const ConnectedDevice device = *m_device;
    m_hub->disconnect(device);
}

void VelkDeviceAccess::forgetDevice() {
    startDetached(forget(), kTag);
}

} // namespace parvolan
