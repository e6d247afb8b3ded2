/*
 * Merges the hub's connected, heard and remembered devices into the flat maps the sidebar draws.
 * rows() takes a snapshot from the links, adds the pairings under way and passes it all to
 * rowsOf(), which works from its argument alone. No rows are cached, so changed() is what makes
 * QML read them again. Actions from the sidebar go to the links, and requests from the links come
 * back out as signals. An id given to beginConnecting() stays marked until endConnecting() is
 * called with it.
 */
#include "app/presentation/desktop/velk_device_rows.h"

#include "app/core/async/detached.h"
#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/devices/velk_connection_list.h"
#include "app/presentation/devices/velk_device_access.h"
#include "app/presentation/devices/velk_device_kind.h"
#include "app/presentation/devices/velk_nearby_model.h"
#include "app/services/connect/device_uses.h"

#include <QVariantMap>

#include <algorithm>

namespace parvolan {

namespace {

const QString kVelkDeviceRowsTag = QStringLiteral("VelkDeviceRows");

QVariantMap deviceRowOf(const LinkedDevice& device, const QList<HeardDevice>& heard,
                        const QList<RememberedDevice>& known) {
    // Reconnecting is tested first and outranks the rest. An open link outranks `away`: a device
    // with both set is not quiet and keeps the "success" dot with its access summary.
    const bool reconnecting = device.health == PeerHealth::reconnecting;
    const bool quiet = !reconnecting && device.away && !device.open;
    QString subtitle;
    QString dot = QStringLiteral("success");
    if (reconnecting) {
        subtitle = QStringLiteral("Reconnecting");
        dot = QStringLiteral("warning");
    } else if (quiet) {
        subtitle = QStringLiteral("Not connected");
        dot = QStringLiteral("textTertiary");
    } else {
        subtitle = velkAccessSummary(device.mine, device.theirs, device.sharedCount);
    }
    // Without a link of ours, a heard device that is this one can be paired with again.
    QString peerId;
    if (!device.open) {
        // With the link not open, same() skips its fingerprint test, so the match here is by key
        // or session id. If nothing matches, peerId stays empty and the row offers no device to
        // pair with.
        const auto peer = std::find_if(heard.begin(), heard.end(),
                                       [&device](const HeardDevice& p) { return VelkDeviceRows::same(device, p); });
        if (peer != heard.end())
            peerId = peer->id;
    }
    // Always allowed: the device its session names is remembered with a standing permission.
    const bool always = device.sessionDeviceId &&
                        std::any_of(known.begin(), known.end(), [&device](const RememberedDevice& k) {
                            return k.id == *device.sessionDeviceId && k.allow && k.fp;
                        });
    // `deviceId` takes the device's own id, then the session's, then an empty string. `chip` comes
    // down to an open link, or a session that is not away: hasSession and away without open gives
    // false, while open gives true whatever the others say.
    return {{QStringLiteral("kind"), QStringLiteral("device")},
            {QStringLiteral("key"), device.key},
            // What the device pages and its live things know the device by.
            {QStringLiteral("fingerprint"), device.fingerprint},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("dot"), dot},
            {QStringLiteral("computer"), velkIsComputer(device.platform)},
            {QStringLiteral("browsable"), device.open},
            {QStringLiteral("hasSession"), device.hasSession},
            {QStringLiteral("deviceId"), device.deviceId.value_or(device.sessionDeviceId.value_or(QString()))},
            {QStringLiteral("peerId"), peerId},
            {QStringLiteral("known"), false},
            {QStringLiteral("connecting"), false},
            {QStringLiteral("chip"), (device.open || device.hasSession) && (!device.away || device.open)},
            {QStringLiteral("cable"), device.cabled},
            {QStringLiteral("direct"), device.direct},
            {QStringLiteral("always"), always}};
}

} // namespace

// The context is read once, here, so it has to be set before QML creates this object; a later
// change of context is not picked up.
VelkDeviceRows::VelkDeviceRows(QObject* parent)
    : VelkDeviceRows(DesktopContext::current().links, DesktopContext::current().deviceUses, parent) {}

VelkDeviceRows::VelkDeviceRows(DeviceLinks* links, DeviceUses* uses, QObject* parent)
    : QObject(parent)
    , m_links(links)
    , m_uses(uses) {
    // Without links there is nothing to listen to. The methods that use m_links check it again,
    // because the QPointer also turns null when the links are destroyed before this object.
    if (!links)
        return;
    // Rows are built from all three lists, so a change in any of them is passed on as the one
    // signal that `rows` and `looking` share.
    connect(links, &DeviceLinks::changed, this, &VelkDeviceRows::changed);
    connect(links, &DeviceLinks::heardChanged, this, &VelkDeviceRows::changed);
    connect(links, &DeviceLinks::rememberedChanged, this, &VelkDeviceRows::changed);
    connect(links, &DeviceLinks::connectPageWanted, this, &VelkDeviceRows::connectPageWanted);
    // The lost device is resolved when the request arrives and sent in the same map shape that
    // target() returns, so one pairing path can take either.
    connect(links, &DeviceLinks::reconnectWanted, this, [this](const LostDevice& lost) {
        if (m_links)
            emit reconnectWanted(VelkNearbyModel::targetOf(m_links->reconnectTarget(lost)));
    });
}

void VelkDeviceRows::reconnected(const QVariantMap& target) {
    // Only the fingerprent is read from the map, so the map sent with reconnectWanted can be
    // handed back as it is.
    if (m_links)
        m_links->reconnected(target.value(QStringLiteral("fingerprint")).toString());
}

void VelkDeviceRows::reconnectEnded(const QVariantMap& target) {
    if (m_links)
        m_links->reconnectEnded(target.value(QStringLiteral("fingerprint")).toString());
}

// One match out of three is enough. Fingerprints are compared only over an open link and without
// regard to case, so "AB12" equals "ab12". Ids are compared exactly.
bool VelkDeviceRows::same(const LinkedDevice& device, const HeardDevice& peer) {
    if (device.open && device.fingerprint.compare(peer.fingerprint, Qt::CaseInsensitive) == 0)
        return true;
    // An empty key is ruled out first, or it would match a heard device whose id is empty too.
    if (!device.key.isEmpty() && device.key == peer.id)
        return true;
    return device.sessionDeviceId && *device.sessionDeviceId == peer.id;
}

// Connected devices come first, then the heard ones left after two filters. With two connected
// devices and three heard, of which one is this computer and one is already connected, the result
// has 2 + 1 = 3 rows.
QVariantList VelkDeviceRows::rowsOf(const Sources& sources) {
    QVariantList rows;
    for (const LinkedDevice& device : sources.devices)
        rows.append(deviceRowOf(device, sources.heard, sources.known));
    for (const HeardDevice& peer : sources.heard) {
        // An entry with our own fingerprint is this computer. While our fingerprint is not known,
        // this filter lets everything through.
        if (sources.ownFingerprint && peer.fingerprint.compare(*sources.ownFingerprint, Qt::CaseInsensitive) == 0)
            continue;
        // Without this test a connected device that is still heard would be listed twice.
        if (std::any_of(sources.devices.begin(), sources.devices.end(),
                        [&peer](const LinkedDevice& d) { return same(d, peer); }))
            continue;
        const bool known = std::any_of(sources.known.begin(), sources.known.end(),
                                       [&peer](const RememberedDevice& k) { return k.id == peer.id; });
        const bool connecting = sources.connecting.contains(peer.id);
        // A pairing under way outranks being known: a remembered device shows "Connecting…" until
        // endConnecting() removes its id, then "Nearby · Known device" again.
        const QString subtitle = connecting ? QStringLiteral("Connecting…")
                                 : known    ? QStringLiteral("Nearby · Known device")
                                            : QStringLiteral("Nearby");
        // Uses the same keys as a device row, except `fingerprint`, so one delegate can draw both
        // kinds. Values that need a link or a session are fixed to false.
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("nearby")},
                                {QStringLiteral("key"), peer.id},
                                {QStringLiteral("name"), peer.name},
                                {QStringLiteral("subtitle"), subtitle},
                                {QStringLiteral("dot"), QString()},
                                {QStringLiteral("computer"), velkIsComputer(peer.platform)},
                                {QStringLiteral("browsable"), false},
                                {QStringLiteral("hasSession"), false},
                                {QStringLiteral("deviceId"), known ? peer.id : QString()},
                                {QStringLiteral("peerId"), peer.id},
                                {QStringLiteral("known"), known},
                                {QStringLiteral("connecting"), connecting},
                                {QStringLiteral("chip"), false},
                                {QStringLiteral("cable"), false},
                                {QStringLiteral("direct"), false},
                                {QStringLiteral("always"), false}});
    }
    return rows;
}

QVariantList VelkDeviceRows::rows() const {
    if (!m_links)
        return {};
    // The values follow the field order of Sources.
    return rowsOf({m_links->devices(), m_links->heardOnNetwork(), m_links->remembered(), m_links->ownFingerprint(),
                   m_connecting});
}

bool VelkDeviceRows::looking() const {
    return m_links && m_links->listening();
}

QVariantMap VelkDeviceRows::target(const QString& peerId) const {
    if (!m_links)
        return {};
    // Looked up afresh, since the device may have gone silent after its row was drawn.
    for (const HeardDevice& peer : m_links->heardOnNetwork())
        if (peer.id == peerId)
            return VelkNearbyModel::targetOf(peer);
    return {};
}

bool VelkDeviceRows::beginConnecting(const QString& peerId) {
    // A second call for the same id changes nothing and emits nothing; the caller must not start a
    // pairing on false.
    if (m_connecting.contains(peerId))
        return false;
    m_connecting.insert(peerId);
    emit changed();
    return true;
}

void VelkDeviceRows::endConnecting(const QString& peerId) {
    // remove() tells whether the id was there, so an extra call causes no needless rebuild of the
    // rows.
    if (m_connecting.remove(peerId))
        emit changed();
}

// This name hides QObject::disconnect inside the class; undoing a signal connection here needs the
// QObject:: prefix.
void VelkDeviceRows::disconnect(const QString& key) {
    if (m_links)
        m_links->disconnect(key);
}

void VelkDeviceRows::forget(const QString& key, const QString& deviceId) {
    // An empty id means the row's device is not known by one, so there is nothing to forget and
    // its link is left alone.
    if (!m_links || !m_uses || deviceId.isEmpty())
        return;
    if (!key.isEmpty())
        m_links->disconnect(key);
    startDetached(velkForgetDevice(*m_uses, *m_links, deviceId), kVelkDeviceRowsTag);
}

} // namespace parvolan
