/*
 * Gives the views one place to see and steer the links to other devices. Reading methods copy the
 * state of the hub, the discovery, the known devices and the sends into plain rows, and commands
 * look the device up again by key or fingerprint before passing it on, so one that has left is
 * simply skipped. Failures arrive as exceptions and leave as a LinkError. Questions run the other
 * way: a hook in the hub turns a connect request into an owner question, and the owner's answer
 * comes back as a grant. The signals of the services behind it are passed on as its own.
 */
#include "app/services/device_links/device_links.h"

#include <QMetaMethod>

#include "app/core/async/holds.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/common/local_network_access.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/peer_relay.h"
#include "app/services/peer/server/peer_relay_gate.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

const QString kDeviceLinksTag = QStringLiteral("DeviceLinks");

// The reasons every failure of talking to a device can have. The order matters: a blocked
// network is also a road failure, and a refusal by the device is also a file error.
LinkError commonFailureOf(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        // Rethrowing lets the handlers sort the error by type. They are tried from top to bottom
        // and one for a base class also takes the derived ones, so a more special type has to stay
        // above its base.
        std::rethrow_exception(error);
    } catch (const PeerFormatException&) {
        return {LinkFailure::notALink};
    } catch (const PeerAccessException&) {
        return {LinkFailure::ended};
    } catch (const PeerStateException&) {
        return {LinkFailure::ended};
    } catch (const LocalNetworkBlocked&) {
        return {LinkFailure::networkBlocked};
    } catch (const PeerNetworkException&) {
        return {LinkFailure::unreachable};
    } catch (const PeerRequestException& e) {
        // Two devices with the same id get a reason of their own; the other refusals carry the
        // device's own words.
        if (e.reason() == PeerRequestException::Reason::sameId)
            return {LinkFailure::sameId};
        return {LinkFailure::said, e.message()};
    } catch (const FileSystemException& e) {
        return {LinkFailure::said, e.message()};
    } catch (...) {
        // Logged because the default LinkError returned below tells nothing about what happened.
        LoggingService::debug(QStringLiteral("A failure without a reason of its own: ") +
                                  LogError(std::current_exception()).text,
                              kDeviceLinksTag);
    }
    return {};
}

LinkedDevice rowOf(const ConnectedDevice& device) {
    // A device may have a link from here (client), a session it opened here, or both. `mine` comes
    // from the link and `theirs` from the session, and a side that is missing leaves its fields at
    // their defaults.
    LinkedDevice row;
    row.key = device.key;
    row.name = device.name;
    row.platform = device.platform;
    row.health = device.health;
    row.away = device.away;
    row.cabled = device.cabled;
    row.direct = device.direct;
    row.open = device.client != nullptr;
    row.sessionKey = device.sessionKey;
    row.hasSession = device.session.has_value();
    if (device.client) {
        row.fingerprint = device.client->fingerprint();
        row.mine = device.client->permission();
        row.deviceId = DeviceHub::idOf(*device.client);
    }
    if (device.session) {
        row.theirs = device.session->permission;
        row.sessionDeviceId = device.session->deviceId;
        // Without a scope the count keeps its default, which is different from an empty scope's 0;
        // a scope with three entries gives 3.
        if (device.session->scope)
            row.sharedCount = int(device.session->scope->size());
        // The id known from the link wins, and the session's fills in only when there is none.
        // sessionDeviceId keeps the session's own id either way.
        if (!row.deviceId)
            row.deviceId = device.session->deviceId;
    }
    return row;
}

HeardDevice heardOf(const NearbyPeer& peer) {
    // Filled by position, so the order here must follow the fields of HeardDevice.
    return {peer.id, peer.name, peer.fingerprint, peer.address, peer.port, peer.lastSeen, peer.cabled, peer.platform};
}

QList<HeardDevice> heardOf(const QList<NearbyPeer>& peers) {
    QList<HeardDevice> heard;
    heard.reserve(peers.size());
    for (const NearbyPeer& peer : peers)
        heard.append(heardOf(peer));
    return heard;
}

// A hook of the hub as installed for one answerer, so that only that answerer takes it back.
template <typename F> struct Marked;
template <typename R, typename... Args> struct Marked<std::function<R(Args...)>> {
    // Tokens are compared by address only. Holding one here keeps its address from being given to
    // a later token while the hook is installed.
    std::shared_ptr<const int> token;
    std::function<R(Args...)> call;
    R operator()(Args... args) const { return call(std::move(args)...); }
};

template <typename F> void install(F& slot, const std::shared_ptr<const int>& token, F call) {
    // Wrapping the call in a named type is what lets clearIfMarked find it again inside the
    // std::function; a bare lambda has no type to ask for.
    slot = Marked<F>{token, std::move(call)};
}

template <typename F> void clearIfMarked(F& slot, const std::shared_ptr<const int>& token) {
    // target() gives null when the slot is empty or holds another kind of callable, so a hook set
    // by someone else stays, as does a Marked one with a different token.
    if (const Marked<F>* marked = slot.template target<Marked<F>>(); marked && marked->token == token)
        slot = nullptr;
}

// The words of the question the device links put for the hub: a device that asks to connect.
const QString kDeviceIdKey = QStringLiteral("deviceId");
// askConnect writes these words into the question and connectAskOf reads them; for the answer,
// answerOf writes and askConnect reads. Both sides must keep to the same keys.
const QString kOffersBackKey = QStringLiteral("offersBack");
const QString kCodeKey = QStringLiteral("code");
const QString kRememberedKey = QStringLiteral("remembered");
// Used in both directions: the standing uses in the question, the granted ones in the answer.
const QString kUsesKey = QStringLiteral("uses");
const QString kAccessKey = QStringLiteral("access");
const QString kAlwaysKey = QStringLiteral("always");

Task<std::optional<PeerGrant>> askConnect(std::shared_ptr<OwnerQuestions> desk, QPointer<DeviceHub> hub,
                                          std::shared_ptr<PeerRequest> request) {
    // Everything is taken by value because the coroutine outlives its caller's arguments. The
    // shared desk stays alive through the wait, and the hub's pointer turns null if the hub goes.
    if (!request)
        co_return std::nullopt;
    QVariantMap what{{kOffersBackKey, request->offersBack}, {kRememberedKey, false}};
    // Left out when absent rather than stored empty, because connectAskOf tells by the key's
    // presence whether there was an id or a code.
    if (request->deviceId)
        what.insert(kDeviceIdKey, *request->deviceId);
    if (request->code)
        what.insert(kCodeKey, *request->code);
    // The hub is asked only before the wait, so nothing after the answer depends on it still being
    // there.
    if (hub && request->deviceId) {
        what.insert(kRememberedKey, hub->remembers(request->deviceId));
        const QSet<QString> standing = hub->usesOf(*request->deviceId);
        what.insert(kUsesKey, QStringList(standing.begin(), standing.end()));
    }
    OwnerQuestion question;
    question.kind = OwnerQuestion::kConnect;
    question.device = request->name;
    question.what = what;
    // Counted on the desk's own clock, not the system's directly.
    question.deadline = desk->now().addSecs(DeviceLinks::kConnectWait.count());
    question.withdrawn = request->abandoned;
    const QVariant answer = co_await desk->ask(std::move(question));
    // An answer that is no map grants nothing. That covers the invalid value answerOf returns when
    // the owner gives no grant.
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariantMap grant = answer.toMap();
    PeerGrant given;
    // Only the exact word "edit" gives edit access; a missing or different word falls back to
    // read.
    given.permission =
        grant.value(kAccessKey).toString() == QLatin1String("edit") ? PeerPermission::edit : PeerPermission::read;
    given.always = grant.value(kAlwaysKey).toBool();
    QSet<QString> uses;
    for (const QVariant& use : grant.value(kUsesKey).toList())
        uses.insert(use.toString());
    given.uses = uses;
    co_return given;
}

// Follows the hub's pairing to its end and says how it ended; the hub's failure becomes a reason.
Task<void> settle(toolkit::Completer<std::shared_ptr<SecurePeerClient>> pairing,
                  toolkit::Completer<PairingOutcome> outcome) {
    PairingOutcome result;
    try {
        // The awaiter is a named local, so it lives in the coroutine's frame for the whole wait.
        auto waiting = pairing.operator co_await();
        const std::shared_ptr<SecurePeerClient> client = co_await waiting;
        if (client) {
            result.fingerprint = client->fingerprint();
            result.deviceId = client->peerId();
        } else {
            // Ending with neither a client nor an exception still counts as a failure, so the
            // default LinkError is set explicitly; an unset failure means the pairing worked.
            result.failure = LinkError{};
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        LoggingService::info(QStringLiteral("Pairing failed: ") + LogError(failure).text, kDeviceLinksTag);
        result.failure = DeviceLinks::pairingFailureOf(failure);
    }
    // Reached after success and after failure alike, so whoever waits on the outcome hears of
    // both.
    outcome.complete(std::move(result));
}

} // namespace

// The services are kept by reference and the network may be null. Without a desk handed in it
// makes its own, so answerWith needs no null check.
DeviceLinks::DeviceLinks(DeviceHub& hub, DeviceAlerts& alerts, PairingFlows& pairing, DeviceSends& sending,
                         KnownDevices& known, LocalNetworkAccess* network, PeerSends& sends,
                         std::shared_ptr<OwnerQuestions> questions, QObject* parent)
    : QObject(parent)
    , m_hub(hub)
    , m_alerts(alerts)
    , m_pairing(pairing)
    , m_sending(sending)
    , m_known(known)
    , m_network(network)
    , m_sends(sends)
    , m_questions(questions ? std::move(questions) : std::make_shared<OwnerQuestions>()) {
    // Changes of the hub and of the alerts both leave as changed(), since either may alter what
    // devices() or alerts() return.
    connect(&hub, &DeviceHub::revisionChanged, this, &DeviceLinks::changed);
    connect(&alerts, &DeviceAlerts::changed, this, &DeviceLinks::changed);
    connect(&hub.discovery(), &PeerDiscovery::peersChanged, this, &DeviceLinks::heardChanged);
    connect(&known, &KnownDevices::devicesChanged, this, &DeviceLinks::rememberedChanged);
    connect(&sends, &PeerSends::changed, this, &DeviceLinks::sendsChanged);
    if (network)
        connect(network, &LocalNetworkAccess::blockedChanged, this, &DeviceLinks::networkChanged);
    // An answerer that outlives the hub has nothing left to take back.
    connect(&hub, &QObject::destroyed, this, [this] { m_answerer = nullptr; });
}

DeviceLinks::~DeviceLinks() = default;

// Tries the reasons special to pairing first, then those every exchange with a device shares. A
// refusal for the same id, for example, matches no case of the switch and gets its name in
// commonFailureOf.
LinkError DeviceLinks::pairingFailureOf(std::exception_ptr error) {
    if (!error)
        return {};
    if (holds<OwnDeviceCode>(error))
        return {LinkFailure::ownCode};
    if (holds<LocalNetworkBlocked>(error))
        return {LinkFailure::networkBlocked};
    // The pairing side of the other device words these refusals; the reason read from its
    // sentence where the answer arrived names them.
    PeerRequestException::Reason said = PeerRequestException::Reason::unnamed;
    // An error of another type leaves `said` at unnamed, which takes the default branch below.
    holds<PeerRequestException>(error, [&said](const PeerRequestException& e) {
        said = e.reason();
        return true;
    });
    switch (said) {
    case PeerRequestException::Reason::notApproved:
        return {LinkFailure::refused};
    case PeerRequestException::Reason::notVisible:
        return {LinkFailure::hidden};
    case PeerRequestException::Reason::pairingExpired:
        return {LinkFailure::expired};
    case PeerRequestException::Reason::tryLater:
        return {LinkFailure::tooManyTries};
    case PeerRequestException::Reason::connectionFailed:
        return {LinkFailure::unreachable};
    case PeerRequestException::Reason::saidNothing:
        // A sentence that only says something went wrong says no more than no sentence.
        return {};
    default:
        break;
    }
    return commonFailureOf(error);
}

LinkError DeviceLinks::sendFailureOf(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const SendPartial& e) {
        // Carries both counts, so that with 3 of 5 files saved the view can say so.
        return {LinkFailure::partial, {}, e.saved(), e.offered()};
    } catch (const SendStopped&) {
        return {LinkFailure::stopped};
    } catch (const SendUnanswered&) {
        return {LinkFailure::unanswered};
    } catch (const InboxDeclined&) {
        return {LinkFailure::declined};
    } catch (const SendNeedsUpdate&) {
        return {LinkFailure::needsUpdate};
    } catch (const SendNotConnected&) {
        return {LinkFailure::notConnected};
    } catch (const PeerFormatException&) {
        // Nothing the owner pasted: a send has no link to blame.
        return {};
    } catch (...) {
        // The reasons only a send can have are sorted out above; the same exception is sorted once
        // more by the common rules.
        return commonFailureOf(std::current_exception());
    }
}

QList<LinkedDevice> DeviceLinks::devices() const {
    QList<LinkedDevice> rows;
    for (const ConnectedDevice& device : m_hub.devices())
        rows.append(rowOf(device));
    return rows;
}

// Searches the hub's current devices on each call and returns a copy. A key whose device has left
// gives nullopt, which the callers treat as nothing to do.
std::optional<ConnectedDevice> DeviceLinks::deviceOf(const QString& key) const {
    for (const ConnectedDevice& device : m_hub.devices())
        if (device.key == key)
            return device;
    return std::nullopt;
}

QList<DeviceAlert> DeviceLinks::alerts() const {
    return m_alerts.alerts();
}

QList<LostDevice> DeviceLinks::lost() const {
    return m_hub.lost();
}

std::optional<OpenLink> DeviceLinks::openLink(const QString& fingerprint) const {
    // An empty fingerprint names no device, and without this check it would match a link whose own
    // fingerprint is empty.
    if (fingerprint.isEmpty())
        return std::nullopt;
    for (const std::shared_ptr<SecurePeerClient>& client : m_hub.clients())
        if (client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0)
            return OpenLink{m_hub.nameOf(client.get()), m_hub.healthOf(client.get()) == PeerHealth::reconnecting};
    return std::nullopt;
}

void DeviceLinks::dismiss(const DeviceAlert& alert) {
    // Passes on only an alert that is still shown. One from an outdated view, say of a link that
    // has answered since, matches nothing and is dropped without a signal.
    for (const DeviceAlert& shown : m_alerts.alerts())
        if (shown == alert) {
            m_alerts.dismiss(shown);
            return;
        }
}

void DeviceLinks::retryNow(const QString& fingerprint) {
    if (fingerprint.isEmpty())
        return;
    for (const std::shared_ptr<SecurePeerClient>& client : m_hub.clients())
        if (client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0) {
            m_hub.retryNow(client.get());
            return;
        }
}

void DeviceLinks::cover(const void* owner, std::optional<QString> fingerprint) {
    m_alerts.cover(owner, std::move(fingerprint));
}

void DeviceLinks::open(const QString& key) {
    const std::optional<ConnectedDevice> device = deviceOf(key);
    // A device known only by the session it opened here has no client, so there are no files of it
    // to open.
    if (device && device->client && m_openDevice)
        m_openDevice(device->client);
}

bool DeviceLinks::opensFiles() const {
    return bool(m_openDevice);
}

void DeviceLinks::setDeviceOpener(std::function<void(std::shared_ptr<SecurePeerClient>)> opener) {
    // An empty function takes the opener away; opensFiles() then answers false and open() does
    // nothing.
    m_openDevice = std::move(opener);
}

void DeviceLinks::reconnect(const LostDevice& lost) {
    // Nobody to open a pairing sheet: the Connect page is where to pair again, and nothing
    // would ever say the pairing ended.
    if (!isSignalConnected(QMetaMethod::fromSignal(&DeviceLinks::reconnectWanted))) {
        openConnect();
        return;
    }
    const QString fingerprint = lost.fingerprint.toLower();
    if (!fingerprint.isEmpty()) {
        // One reconnect at a time per fingerprint. The mark stays until reconnectEnded is called
        // with the same fingerprint, so a receiver of reconnectWanted must report the end or later
        // requests are ignored. Without a fingerprint nothing is marked and each request goes
        // through.
        if (m_reconnecting.contains(fingerprint))
            return;
        // Marked before reconnectWanted is emitted, so a receiver that ends the attempt at once
        // finds the mark to remove.
        m_reconnecting.insert(fingerprint);
        emit changed();
    }
    emit reconnectWanted(lost);
}

bool DeviceLinks::isReconnecting(const QString& fingerprint) const {
    return m_reconnecting.contains(fingerprint.toLower());
}

void DeviceLinks::reconnectEnded(const QString& fingerprint) {
    // Removal uses the same lower-case form as the insertion, and an unknown fingerprint sends no
    // signal.
    if (m_reconnecting.remove(fingerprint.toLower()))
        emit changed();
}

NearbyTarget DeviceLinks::reconnectTarget(const LostDevice& lost) const {
    return m_pairing.targetFor(lost);
}

void DeviceLinks::reconnected(const QString& fingerprint) {
    // Works in two steps: dismissing the lost entries makes the hub forget them and hides away
    // sessions of the same name, then the first device with a link of this fingerprint is opened,
    // if an opener is set.
    if (fingerprint.isEmpty())
        return;
    // From the lost entries rather than the alerts: a curtain covering the device keeps its
    // alert out of the list.
    for (const LostDevice& lost : m_hub.lost())
        if (lost.fingerprint.compare(fingerprint, Qt::CaseInsensitive) == 0)
            m_alerts.dismiss(DeviceAlert{PeerAlertKind::lost, lost.name, lost.fingerprint, lost});
    for (const ConnectedDevice& device : m_hub.devices())
        if (device.client && device.client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0) {
            if (m_openDevice)
                m_openDevice(device.client);
            return;
        }
}

void DeviceLinks::openConnect() {
    emit connectPageWanted();
}

void DeviceLinks::disconnect(const QString& key) {
    if (const std::optional<ConnectedDevice> device = deviceOf(key))
        m_hub.disconnect(*device);
}

bool DeviceLinks::isTrusted(const QString& key) const {
    const std::optional<ConnectedDevice> device = deviceOf(key);
    return device && m_hub.isTrusted(*device);
}

Task<void> DeviceLinks::setAccess(QString key, PeerPermission permission) {
    // A device that left has no access to change; its sheet closes.
    const std::optional<ConnectedDevice> device = deviceOf(key);
    if (!device)
        co_return;
    co_await m_hub.setAccess(*device, permission);
}

Task<bool> DeviceLinks::setTrusted(QString key, bool always) {
    const std::optional<ConnectedDevice> device = deviceOf(key);
    // For a device that has left, false says that nothing was set.
    if (!device)
        co_return false;
    co_return co_await m_hub.setTrusted(*device, always);
}

QList<HeardDevice> DeviceLinks::heard() const {
    return heardOf(m_hub.discovery().peers());
}

QList<HeardDevice> DeviceLinks::heardOnNetwork() const {
    return heardOf(m_hub.discovery().onNetwork());
}

bool DeviceLinks::listening() const {
    return m_hub.discovery().hasSocket();
}

QList<RememberedDevice> DeviceLinks::remembered() const {
    QList<RememberedDevice> devices;
    for (const KnownDevice& known : m_known.devices())
        devices.append({known.id, known.name, known.last, known.fp, known.address, known.port, known.allow,
                        known.allowScope});
    return devices;
}

Task<void> DeviceLinks::loadRemembered() {
    co_await m_known.load();
}

Task<void> DeviceLinks::forget(QString id) {
    co_await m_known.forget(std::move(id));
}

Task<void> DeviceLinks::stopAllowing(QString id) {
    // Made before it is awaited: the call's default argument is a temporary.
    auto clearing = m_known.allowAlways(std::move(id), std::nullopt);
    co_await std::move(clearing);
}

std::optional<QString> DeviceLinks::ownFingerprint() const {
    // A server whose fingerprint is still empty counts as having none, so callers never get an
    // empty string.
    if (const SecurePeerService* server = m_hub.server(); server && !server->fingerprint().isEmpty())
        return server->fingerprint();
    return std::nullopt;
}

bool DeviceLinks::isOwnCode(const QString& fingerprint) const {
    return m_pairing.isOwnCode(fingerprint);
}

QDateTime DeviceLinks::codeExpires() const {
    const SecurePeerService* server = m_hub.server();
    // Without a server the time is invalid, not a time in the past.
    return server ? server->codeExpires() : QDateTime();
}

Task<QString> DeviceLinks::myCodeLink(std::optional<QString> webAddress) {
    co_return co_await m_pairing.myCodeLink(std::move(webAddress));
}

bool DeviceLinks::visible() const {
    return m_hub.visible();
}

Task<void> DeviceLinks::setVisible(bool visible) {
    co_await m_hub.setVisible(visible);
}

std::optional<QString> DeviceLinks::root() const {
    return m_hub.root();
}

bool DeviceLinks::networkBlocked() const {
    // Without a network service nothing counts as blocked.
    return m_network && m_network->blocked();
}

Task<void> DeviceLinks::openNetworkSettings() {
    if (m_network)
        co_await m_network->openSettings();
}

// Pairing from the sheet links both ways: the device the owner picked may view this one back.
DevicePairing DeviceLinks::pair(NearbyTarget target) {
    // Returns at once: the code and the way to cancel are usable right away, while settle runs
    // detached and fills in the result when the pairing ends.
    NearbyPairing pairing = m_pairing.connectNearby(std::move(target), false, PeerPermission::read);
    DevicePairing running;
    running.code = pairing.code;
    running.cancel = pairing.cancel;
    startDetached(settle(pairing.result, running.result), kDeviceLinksTag);
    return running;
}

DevicePairing DeviceLinks::pairByLink(QString link) {
    const toolkit::Completer<std::shared_ptr<SecurePeerClient>> pairing = m_pairing.connect(std::move(link), PeerPermission::read);
    DevicePairing running;
    // The caller may keep `cancel` longer than this object lives, so it holds a guarded pointer
    // and does nothing once the object is gone.
    QPointer<DeviceLinks> self(this);
    running.cancel = [self, pairing] {
        if (self)
            self->m_pairing.cancelConnect(pairing);
    };
    startDetached(settle(pairing, running.result), kDeviceLinksTag);
    return running;
}

QList<SendChoice> DeviceLinks::sendTargets() const {
    QList<SendChoice> choices;
    for (const SendTarget& target : m_sending.sendTargets()) {
        // The empty braces hold the place of the fingerprint, which is set below only for a target
        // with an open link.
        SendChoice choice{target.id, target.name, target.kind, target.connected, target.canReceive, {}, target.nearby};
        if (target.device && target.device->client)
            choice.fingerprint = target.device->client->fingerprint();
        choices.append(choice);
    }
    return choices;
}

Task<std::optional<LinkError>> DeviceLinks::send(QString targetId, QStringList paths) {
    // The targets are fetched anew, as the one picked may have gone since the list was shown; its
    // id is then missing and the send ends as not connected without being tried.
    const QList<SendTarget> targets = m_sending.sendTargets();
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&targetId](const SendTarget& target) { return target.id == targetId; });
    if (found == targets.end())
        co_return LinkError{LinkFailure::notConnected};
    const SendTarget target = *found;
    std::exception_ptr failure;
    try {
        // Made before it is awaited: the call's default arguments are temporaries.
        auto sending = m_sending.send(target, paths);
        co_await std::move(sending);
    } catch (...) {
        // The full error goes to the log here, because the LinkError made from it below keeps only
        // the reason. No failure at all returns nullopt.
        failure = std::current_exception();
        LoggingService::info(QStringLiteral("Sending to a device failed: ") + LogError(failure).text,
                             kDeviceLinksTag);
    }
    if (!failure)
        co_return std::nullopt;
    co_return sendFailureOf(failure);
}

bool DeviceLinks::canStopSend(const QString& device, const QString& name) const {
    // A send is found by device and file name, and only while it is sending, so a finished one of
    // the same name doesn't get in the way. The first match decides. stopSend searches the same
    // way, so both speak of the same send.
    for (const PeerSendPtr& send : m_sends.list())
        if (send && send->state == PeerSendState::sending && send->device == device && send->name == name)
            return m_sending.canStopSend(*send);
    return false;
}

bool DeviceLinks::stopSend(const QString& device, const QString& name) {
    for (const PeerSendPtr& send : m_sends.list())
        if (send && send->state == PeerSendState::sending && send->device == device && send->name == name)
            return m_sending.stopSend(*send);
    return false;
}

void DeviceLinks::answerWith(const void* owner, const QStringList& kinds, OwnerQuestions::Shower shower) {
    // The shower is copied for each kind, not moved, since one shower may serve several.
    for (const QString& kind : kinds)
        m_questions->answerWith(owner, kind, shower);
    // The hub's own question reaches the desk through its hook, installed only while someone
    // shows it: without, the hub turns the device away itself.
    if (!kinds.contains(OwnerQuestion::kConnect))
        return;
    m_answerer = owner;
    // Only the token's address matters, not its value. A new one per call ties the hook to this
    // answerer, even when an earlier one's is replaced.
    m_answerToken = std::make_shared<const int>(0);
    // The hook captures the desk and a guarded pointer to the hub but not this object, so a call
    // that is still waiting doesn't depend on it.
    const std::shared_ptr<OwnerQuestions> desk = m_questions;
    const QPointer<DeviceHub> hub(&m_hub);
    const auto connectHook = [desk, hub](std::shared_ptr<PeerRequest> request) {
        return askConnect(desk, hub, std::move(request));
    };
    // The braces keep the lambda out of template deduction, so the type comes from the slot alone
    // and the lambda is converted to it.
    install(m_hub.hooks().askNearby, m_answerToken, {connectHook});
}

void DeviceLinks::stopAnswering(const void* owner) {
    if (!owner)
        return;
    // Only the kinds still `owner`'s go; another owner's stay.
    m_questions->stopAnswering(owner);
    // If another owner has taken over, the hook is theirs and stays. After the hub is destroyed
    // m_answerer is null, so this also returns before the hub is touched.
    if (owner != m_answerer)
        return;
    clearIfMarked(m_hub.hooks().askNearby, m_answerToken);
    m_answerer = nullptr;
}

QList<OfferedFile> DeviceLinks::offeredFilesOf(const OwnerQuestion& question) {
    QList<OfferedFile> files;
    // A question without the items gives an empty list, and an entry without a size counts as 0
    // bytes.
    for (const QVariant& entry : question.what.value(owner_words::kItems).toList()) {
        const QVariantMap file = entry.toMap();
        files.append(OfferedFile{file.value(owner_words::kName).toString(), file.value(owner_words::kSize).toLongLong()});
    }
    return files;
}

QVariant DeviceLinks::answerOf(FilesAnswer answer) {
    switch (answer) {
    case FilesAnswer::accept:
        return owner_words::kAccept;
    case FilesAnswer::acceptAlways:
        return owner_words::kAcceptAlways;
    // Leaves the switch for the return below, so declining is also the result for a value that
    // matches no case.
    case FilesAnswer::decline:
        break;
    }
    return owner_words::kDecline;
}

RelayQuestion DeviceLinks::relayQuestionOf(const OwnerQuestion& question) {
    const PeerRelayAsk ask = relayAskOf(question);
    return {ask.device, ask.deviceName, ask.relay.id, ask.relay.name};
}

QVariant DeviceLinks::answerOf(PeerRelayAnswer answer) {
    return relayAnswerWord(answer);
}

ConnectAsk DeviceLinks::connectAskOf(const OwnerQuestion& question) {
    ConnectAsk ask;
    ask.name = question.device;
    // The reverse of askConnect: id and code are set only when their keys are there, so an absent
    // code stays different from an empty one.
    if (question.what.contains(kDeviceIdKey))
        ask.deviceId = question.what.value(kDeviceIdKey).toString();
    ask.offersBack = question.what.value(kOffersBackKey).toBool();
    if (question.what.contains(kCodeKey))
        ask.code = question.what.value(kCodeKey).toString();
    ask.remembered = question.what.value(kRememberedKey).toBool();
    for (const QString& use : question.what.value(kUsesKey).toStringList())
        ask.standingUses.insert(use);
    if (question.withdrawn)
        ask.abandoned = *question.withdrawn;
    return ask;
}

QVariant DeviceLinks::answerOf(const std::optional<ConnectGrant>& grant) {
    // The invalid value is how a refusal travels, as askConnect accepts only a map.
    if (!grant)
        return {};
    // Written as a list of variants because askConnect reads it with toList. An edit grant for one
    // use "x", not for always, becomes access "edit", always false and uses ["x"].
    QVariantList uses;
    for (const QString& use : grant->uses)
        uses.append(use);
    return QVariantMap{{kAccessKey, grant->permission == PeerPermission::edit ? QStringLiteral("edit")
                                                                              : QStringLiteral("read")},
                       {kAlwaysKey, grant->always},
                       {kUsesKey, uses}};
}

void DeviceLinks::showPreviewsWith(const void* owner, std::function<PreviewLaunch(QString, QJsonObject)> viewer) {
    // The latest viewer replaces the one before, whose later call to stopShowingPreviews then
    // changes nothing.
    m_previewViewer = owner;
    m_showPreview = std::move(viewer);
}

void DeviceLinks::stopShowingPreviews(const void* owner) {
    if (!owner || owner != m_previewViewer)
        return;
    m_previewViewer = nullptr;
    m_showPreview = nullptr;
}

PreviewLaunch DeviceLinks::showPreview(QString file, QJsonObject playback) const {
    // With no viewer set the caller still gets a result, one that says the preview was not shown.
    if (!m_showPreview)
        return previewNotShown(PreviewFeature::kNotInFront);
    return m_showPreview(std::move(file), std::move(playback));
}

} // namespace parvolan
