/*
 * Keeps notice links open by walking the hub's device list at each change and on a timer, and
 * dialling the devices that have none. A dial marks its key in the shared state, opens the socket
 * in a detached coroutine, then hands the socket to the notice hub. That coroutine may outlast the
 * dialer, so it works on the shared state alone and checks the guarded pointers again after
 * waiting. Rights are looked up from the server's sessions at the moment they are asked for, not
 * stored with the link.
 */
#include "app/main/notice_dialer.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/main/phone_link_parts.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/notify/notify_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/phone_link/notice_hub.h"

namespace parvolan {

namespace {

const QString kDialerTag = QStringLiteral("NoticeDialer");
const QString kNotifyWord = QStringLiteral("notify");

Task<void> dialing(std::shared_ptr<NoticeDialerState> state, std::shared_ptr<SecurePeerClient> client, QString key) {
    std::shared_ptr<MessageChannel> socket;
    try {
        socket = co_await client->openNotify();
    } catch (const std::exception& e) {
        // Refused or the road gone: the next tend tries again.
        LoggingService::debug(QStringLiteral("No notice link to %1: %2").arg(key, QString::fromUtf8(e.what())),
                              kDialerTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("No notice link to %1: unknown error").arg(key), kDialerTag);
    }
    // Reached on success and on failure, before any early return: a key left in the set would
    // block later dials to that device.
    state->dialing.remove(key);
    if (!socket)
        co_return;
    // Either hub may have gone during the wait; the socket then has no taker and is closed here.
    if (!state->hub || !state->notices) {
        socket->close();
        co_return;
    }
    QString name = QStringLiteral("Device");
    std::optional<QString> platform;
    // Looked up after the wait, so the link gets the device's present name; one no longer listed
    // stays "Device" without a platform.
    for (const ConnectedDevice& device : state->hub->devices()) {
        if (device.client == client) {
            if (!device.name.isEmpty())
                name = device.name;
            platform = device.platform;
            break;
        }
    }
    const QPointer<DeviceHub> hub = state->hub;
    state->notices->attach(std::move(socket), key, PhoneLinkParts::kindOf(platform), name,
                           [hub, key] { return hub && NoticeDialer::fullAccess(*hub, key); });
}

} // namespace

bool noticeSessionMayAct(const DeviceHub& hub, const QString& sessionKey) {
    SecurePeerService* const server = hub.server();
    if (!server || !server->state()->running())
        return false;
    const PeerSession* const session = server->state()->findSession(sessionKey);
    return session && session->permission == PeerPermission::edit;
}

NoticeDialer::NoticeDialer(DeviceHub& hub, NoticeHub& notices, std::shared_ptr<const NoticeDialBacks> dialBacks,
                           QObject* parent)
    : QObject(parent), m_state(std::make_shared<NoticeDialerState>()) {
    m_state->hub = &hub;
    m_state->notices = &notices;
    m_state->dialBacks = std::move(dialBacks);
    // Nothing is dialled during construction: the first tend comes with a list change or after one
    // period.
    connect(&hub, &DeviceHub::revisionChanged, this, &NoticeDialer::tend);
    connect(&m_tend, &QTimer::timeout, this, &NoticeDialer::tend);
    m_tend.start(kTendPeriod);
}

NoticeDialer::~NoticeDialer() = default;

QString NoticeDialer::keyOf(const DeviceHub& hub, const SecurePeerClient& client) {
    for (const ConnectedDevice& device : hub.devices())
        if (device.client.get() == &client && !device.key.isEmpty())
            return device.key;
    // A client not in the list, or listed without a key, goes under its fingerprint: "ab12" gives
    // "fp:ab12".
    return QStringLiteral("fp:") + client.fingerprint();
}

void NoticeDialer::dial(std::shared_ptr<SecurePeerClient> client) {
    if (!client || client->closed() || !m_state->hub)
        return;
    const QString key = keyOf(*m_state->hub, *client);
    if (m_state->dialing.contains(key))
        return;
    // Marked before the coroutine starts, so that a second request meets the mark and the
    // coroutine's own removal comes after it.
    m_state->dialing.insert(key);
    startDetached(dialing(m_state, std::move(client), key), kDialerTag);
}

void NoticeDialer::tend() {
    if (!m_state->hub || !m_state->notices)
        return;
    for (const ConnectedDevice& device : m_state->hub->devices()) {
        if (!device.features.contains(kNotifyWord) || device.key.isEmpty())
            continue;
        if (m_state->notices->linked(device.key) || m_state->dialing.contains(device.key))
            continue;
        // A device whose client has closed falls through to the dial-back request if it also has a
        // session here.
        if (device.client && !device.client->closed())
            dial(device.client);
        // A device reached only through its session here opens its own socket to this computer,
        // once it polls; a request already waiting is not queued twice.
        else if (device.sessionKey && m_state->dialBacks)
            m_state->dialBacks->ask(*device.sessionKey);
    }
}

bool NoticeDialer::fullAccess(const DeviceHub& hub, const QString& key) {
    for (const ConnectedDevice& device : hub.devices())
        if (device.key == key && device.sessionKey)
            return noticeSessionMayAct(hub, *device.sessionKey);
    return false;
}

std::shared_ptr<SecurePeerClient> NoticeDialer::clientOf(const QString& key) const {
    if (!m_state->hub)
        return nullptr;
    for (const ConnectedDevice& device : m_state->hub->devices())
        if (device.key == key && device.client && !device.client->closed())
            return device.client;
    return nullptr;
}

} // namespace parvolan
