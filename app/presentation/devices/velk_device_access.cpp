/*
 * Follows one device through the hub by key and turns its current row into the values the access
 * sheet shows. Each hub change runs refresh(), which finds the row again and stores a copy in
 * m_device; the getters read that copy, apart from uses() and trusted(), which ask the services on
 * each call. The void setters start the matching coroutine detached and do not wait for it.
 * Permission and remember changes share m_busy, so while one is running another is dropped, not
 * queued.
 */
#include "app/presentation/devices/velk_device_access.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/devices/velk_connection_list.h"
#include "app/services/connect/device_uses.h"
#include "app/presentation/devices/devices_context.h"

namespace parvolan {

namespace {
const QString kVelkDeviceAccessTag = QStringLiteral("VelkDeviceAccess");
}

// The steps run in order: if withdrawing the uses throws, the device is not forgotten and stays
// remembered. The id is taken by value so the coroutine keeps its own copy across both waits; the
// two services are references and must outlive it.
Task<void> velkForgetDevice(DeviceUses& uses, DeviceLinks& links, QString id) {
    // Named: an awaited call's braced temporaries are destroyed twice by GCC 12.
    const QSet<QString> none;
    co_await uses.grant(id, none);
    co_await links.forget(id);
}

VelkDeviceAccess::VelkDeviceAccess(QObject* parent) : QObject(parent) {
    setServices(DevicesContext::current().links, DevicesContext::current().deviceUses);
}

// May be called again, with null for either service. The old watches go first, so a replaced
// service no longer reaches this object.
void VelkDeviceAccess::setServices(DeviceLinks* links, DeviceUses* uses) {
    // Qualified because this class's own disconnect() hides the QObject overloads.
    QObject::disconnect(m_watch);
    QObject::disconnect(m_usesWatch);
    m_links = links;
    m_uses = uses;
    if (links)
        m_watch = connect(links, &DeviceLinks::changed, this, &VelkDeviceAccess::refresh);
    // No new match is needed here: uses() reads the service live, so telling the views is enough.
    if (uses)
        m_usesWatch = connect(uses, &DeviceUses::changedChanged, this, &VelkDeviceAccess::changed);
    refresh();
}

void VelkDeviceAccess::setDeviceKey(const QString& key) {
    if (key == m_key)
        return;
    m_key = key;
    // Dropping the old row leaves only the key to match by; otherwise the previous device's
    // session or link could be taken for the new one.
    m_device.reset();
    refresh();
}

// The same device as before: by key, else by the session it holds here, else by its link.
void VelkDeviceAccess::refresh() {
    if (!m_links || m_key.isEmpty()) {
        emit changed();
        return;
    }
    const QList<LinkedDevice> devices = m_links->devices();
    std::optional<LinkedDevice> match;
    for (const LinkedDevice& row : devices) {
        // The first row meeting any of the three tests wins. If the hub lists the device under a
        // new key but with the same session key, the second test still finds it, and m_key keeps
        // the old value.
        const bool same = row.key == m_key ||
                          (m_device && row.sessionKey && m_device->sessionKey && *row.sessionKey == *m_device->sessionKey) ||
                          (m_device && row.open && m_device->open && row.fingerprint == m_device->fingerprint);
        if (same) {
            match = row;
            break;
        }
    }
    const bool wasPresent = m_device.has_value();
    m_device = match;
    emit changed();
    // Sent only on the step from present to absent, so a key that never matched a row does not
    // close the sheet. After that only the key can bring the device back.
    if (wasPresent && !match)
        emit closed();
}

QString VelkDeviceAccess::name() const {
    return m_device ? m_device->name : QString();
}

// The comparison is exact and case-sensitive: "linux" counts, "Linux" does not, and neither does a
// device with no platform.
bool VelkDeviceAccess::computer() const {
    static const QStringList computers{QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return m_device && m_device->platform && computers.contains(*m_device->platform);
}

QString VelkDeviceAccess::summary() const {
    if (!m_device)
        return {};
    return velkAccessSummary(m_device->mine, m_device->theirs, m_device->sharedCount);
}

bool VelkDeviceAccess::hasSession() const {
    return m_device && m_device->hasSession;
}

std::optional<QString> VelkDeviceAccess::deviceId() const {
    return m_device ? m_device->deviceId : std::nullopt;
}

QStringList VelkDeviceAccess::uses() const {
    const std::optional<QString> id = deviceId();
    if (!id || !m_uses)
        return {};
    QStringList list = m_uses->of(*id).values();
    // A QSet has no fixed order; sorting keeps the list the same from one read to the next.
    list.sort();
    return list;
}

// hasSession() also establishes that m_device holds a row, which the dereference below needs. Any
// permission other than edit is shown as "read".
QString VelkDeviceAccess::permission() const {
    if (!hasSession())
        return {};
    return m_device->theirs == PeerPermission::edit ? QStringLiteral("edit") : QStringLiteral("read");
}

QString VelkDeviceAccess::scopeText() const {
    if (!hasSession() || !m_device->sharedCount)
        return {};
    const int n = *m_device->sharedCount;
    return n == 1 ? tr("1 shared item") : tr("%1 shared items").arg(n);
}

bool VelkDeviceAccess::rememberShown() const {
    return hasSession() && m_device->sessionDeviceId.has_value();
}

bool VelkDeviceAccess::trusted() const {
    return m_device && m_links && m_links->isTrusted(m_device->key);
}

Task<void> VelkDeviceAccess::changePermission(PeerPermission permission) {
    if (m_busy || !m_device || !m_links)
        co_return;
    // The sheet may be destroyed during the wait, so self is checked before any member is touched
    // again.
    QPointer<VelkDeviceAccess> self(this);
    QPointer<DeviceLinks> links = m_links;
    m_busy = true;
    emit changed();
    // A copy, since refresh() can replace or clear m_device while the call is pending.
    const LinkedDevice device = *m_device;
    try {
        co_await links->setAccess(device.key, permission);
    } catch (const std::exception& error) {
        LoggingService::warning(
            QStringLiteral("Could not change access: %1").arg(QString::fromUtf8(error.what())),
            kVelkDeviceAccessTag);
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

// Works like changePermission(), but a refusal (false) and an exception both end in the notice,
// because done stays false when the call throws. The previous notice is cleared at the start.
Task<void> VelkDeviceAccess::changeRemember(bool on) {
    if (m_busy || !m_device || !m_links)
        co_return;
    QPointer<VelkDeviceAccess> self(this);
    QPointer<DeviceLinks> links = m_links;
    m_busy = true;
    m_notice.clear();
    emit changed();
    const LinkedDevice device = *m_device;
    bool done = false;
    try {
        done = co_await links->setTrusted(device.key, on);
    } catch (const std::exception& error) {
        LoggingService::warning(
            QStringLiteral("Could not change remembering: %1").arg(QString::fromUtf8(error.what())),
            kVelkDeviceAccessTag);
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!done)
        m_notice = tr("Keep %1 nearby on this Wi-Fi once, then try again.").arg(device.name);
    emit changed();
}

// Without a device id nothing happens, not even the disconnect. Otherwise the connection is
// dropped first, then the uses and the remembered place go.
Task<void> VelkDeviceAccess::forget() {
    const std::optional<QString> id = deviceId();
    if (!m_device || !m_links || !id || !m_uses)
        co_return;
    DeviceUses* uses = m_uses;
    DeviceLinks* links = m_links;
    // A copy: the hub's change notice replaces the row while it disconnects.
    const QString key = m_device->key;
    links->disconnect(key);
    co_await velkForgetDevice(*uses, *links, *id);
}

// Any text but "edit" asks for read, the narrower access.
void VelkDeviceAccess::setPermission(const QString& permission) {
    startDetached(
        changePermission(permission == QStringLiteral("edit") ? PeerPermission::edit : PeerPermission::read),
        kVelkDeviceAccessTag);
}

void VelkDeviceAccess::setUses(const QStringList& uses) {
    startDetached(changeUses(QSet<QString>(uses.begin(), uses.end())), kVelkDeviceAccessTag);
}

void VelkDeviceAccess::setRemember(bool on) {
    startDetached(changeRemember(on), kVelkDeviceAccessTag);
}

void VelkDeviceAccess::disconnect() {
    if (!m_device || !m_links)
        return;
    const QString key = m_device->key;
    m_links->disconnect(key);
}

void VelkDeviceAccess::forgetDevice() {
    startDetached(forget(), kVelkDeviceAccessTag);
}

} // namespace parvolan
