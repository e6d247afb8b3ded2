/*
 * Drives one attempt to pair with another device, through the stages waiting, connected and
 * failed. A begin call stores either a nearby target or an invite, and start() launches the
 * attempt through the hooks and leaves two coroutines waiting, one for a code to show and one for
 * the client. Each start or cancel raises a generation number, and a coroutine that wakes with an
 * older number leaves without touching the model. Success grants the chosen uses, then emits
 * finished after a short pause; failure stores a text, and retry() can start again unless the
 * failure forbids it.
 */
#include "app/presentation/connect/velk_pairing_model.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/context/app_context.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/local_network_access.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/common/peer_errors.h"

#include <QHash>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("VelkPairing");
// errorTextFor compares this with the result of peerErrorText, so the two must match to the letter
// for the sentence with the device's name to replace it.
const QString kGeneric = QStringLiteral("Something went wrong. Try again.");

// A name from another device inside a sentence keeps its own writing direction to itself.
QString isolated(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

// The other side's reason, when the failure carries one.
std::optional<QString> reasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PeerAccessException&) {
        // Access failures count as having no reason, so errorTextFor leaves their wording to
        // peerErrorText.
        return std::nullopt;
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (const PeerFormatException& e) {
        return e.message();
    } catch (const PeerNetworkException& e) {
        return e.message();
    } catch (...) {
        return std::nullopt;
    }
}

// Also true for types derived from E, because the handler catches by reference.
template <typename E> bool is(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The hub is looked up on each call and not captured, so the hooks cope with one that appears late
// or goes away. The two connecting hooks throw when there is none, which start() turns into the
// failed stage. The uses and network pointers are captured raw and must outlive the hooks.
VelkPairingHooks hubHooks(DeviceUses* uses, LocalNetworkAccess* network) {
    VelkPairingHooks hooks;
    hooks.connectNearby = [](NearbyTarget target) {
        ConnectedViewerService* hub = ConnectedViewerService::instance();
        if (!hub)
            throw std::runtime_error("no hub");
        return hub->connectNearby(std::move(target));
    };
    hooks.connect = [](QString link) {
        ConnectedViewerService* hub = ConnectedViewerService::instance();
        if (!hub)
            throw std::runtime_error("no hub");
        return hub->connect(std::move(link));
    };
    hooks.cancelConnect = [](const VelkPairingHooks::ClientResult& result) {
        if (ConnectedViewerService* hub = ConnectedViewerService::instance())
            hub->cancelConnect(result);
    };
    hooks.isOwnCode = [](const QString& fingerprint) {
        ConnectedViewerService* hub = ConnectedViewerService::instance();
        return hub && hub->isOwnCode(fingerprint);
    };
    hooks.grant = [uses](QString deviceId, QSet<QString> granted) {
        return uses->grant(std::move(deviceId), std::move(granted));
    };
    hooks.deviceIdOf = [](const std::shared_ptr<SecurePeerClient>& client) { return client->peerId(); };
    hooks.networkBlocked = [network] { return network->blocked(); };
    hooks.openNetworkSettings = [network] { return network->openSettings(); };
    hooks.reduceMotion = [] { return false; };
    return hooks;
}

} // namespace

VelkPairingModel::VelkPairingModel(QObject* parent)
    : VelkPairingModel(hubHooks(AppContext::current().deviceUses, AppContext::current().localNetwork),
                       std::make_unique<QtKitTimer>(), parent) {
    // The constructor that takes hooks does not make this connection itself.
    connect(AppContext::current().localNetwork, &LocalNetworkAccess::blockedChanged, this,
            &VelkPairingModel::networkChanged);
}

VelkPairingModel::VelkPairingModel(VelkPairingHooks hooks, std::unique_ptr<KitTimer> closeTimer, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_closeTimer(std::move(closeTimer))
    , m_uses{DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles} {}

// The coroutines keep their own copy of the alive flag, so once it is false they return before
// reading a member of the destroyed model. Stopping the timer keeps its callback, which captures
// this, from firing later.
VelkPairingModel::~VelkPairingModel() {
    *m_alive = false;
    m_closeTimer->stop();
    abandon();
}

// Exact reasons from the other side come first, then the fixed table, then the general peer text.
// The reason "Try again later", for instance, becomes "Too many tries. Wait a moment, then try
// again." A text equal to the generic sentence is replaced by one that names the device.
QString VelkPairingModel::errorTextFor(std::exception_ptr error, const QString& name) {
    static const QHash<QString, QString> fixed{
        {QStringLiteral("Pairing expired or invalid"), QStringLiteral("That request expired. Try again.")},
        {QStringLiteral("Try again later"), QStringLiteral("Too many tries. Wait a moment, then try again.")},
        {QStringLiteral("Connection failed"),
         QStringLiteral("Can't reach the other device. Keep both on the same Wi-Fi and try again.")},
    };
    const QString who = isolated(name);
    if (const std::optional<QString> reason = reasonOf(error)) {
        if (*reason == QLatin1String("Owner did not approve access"))
            return who + QStringLiteral(" did not allow the connection.");
        if (*reason == QLatin1String("This phone is not visible nearby"))
            return who + QStringLiteral(" is hidden from nearby devices right now.");
        if (fixed.contains(*reason))
            return fixed.value(*reason);
    }
    const QString text = peerErrorText(error);
    if (text == kGeneric)
        return QStringLiteral("Couldn't connect to ") + who + QStringLiteral(". Try again.");
    return text;
}

void VelkPairingModel::beginNearby(const QVariantMap& target) {
    // Keys absent from the map give empty strings and port 0, since that is what QVariant converts
    // to.
    NearbyTarget nearby;
    nearby.name = target.value(QStringLiteral("name")).toString();
    nearby.address = target.value(QStringLiteral("address")).toString();
    nearby.fingerprint = target.value(QStringLiteral("fingerprint")).toString();
    nearby.port = target.value(QStringLiteral("port")).toInt();
    nearby.id = target.value(QStringLiteral("id")).toString();
    m_target = nearby;
    // Only one of target and invite is set at a time; start(), name() and toneKey() look at the
    // target first, so a leftover would mislead them.
    m_invite.reset();
    start();
}

void VelkPairingModel::beginInvite(PeerInviteCode invite) {
    m_invite = std::move(invite);
    m_target.reset();
    // The device's own code is refused before any connection is tried. With m_noRetry set, start()
    // returns at once, so a later retry() changes nothing.
    if (m_hooks.isOwnCode && m_hooks.isOwnCode(m_invite->fp)) {
        m_stage = Stage::failed;
        m_noRetry = true;
        m_error = OwnDeviceCode::kMessage;
        emit changed();
        return;
    }
    start();
}

void VelkPairingModel::retry() {
    start();
}

void VelkPairingModel::cancel() {
    abandon();
}

void VelkPairingModel::networkChanged() {
    // Only a failure caused by the blocked network restarts by itself, and only once the block is
    // gone; other failures wait for retry().
    if (m_stage == Stage::failed && m_networkBlocked && !m_hooks.networkBlocked())
        start();
}

void VelkPairingModel::openNetworkSettings() {
    if (m_hooks.openNetworkSettings)
        startDetached(m_hooks.openNetworkSettings(), kTag);
}

QString VelkPairingModel::stageName() const {
    switch (m_stage) {
    case Stage::waiting:
        return QStringLiteral("waiting");
    case Stage::connected:
        return QStringLiteral("connected");
    case Stage::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString VelkPairingModel::name() const {
    if (m_target)
        return m_target->name;
    // An invite without a name falls back to its host, as in "Device at " followed by the host.
    if (m_invite)
        return m_invite->name.value_or(QStringLiteral("Device at ") + m_invite->host);
    return {};
}

QString VelkPairingModel::toneKey() const {
    if (m_target)
        return m_target->id;
    return m_invite ? m_invite->fp : QString();
}

QStringList VelkPairingModel::uses() const {
    QStringList list;
    // A QSet has no stable order, so the list is built by walking the uses in a fixed one.
    for (const QString& use : {DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles})
        if (m_uses.contains(use))
            list.append(use);
    return list;
}

void VelkPairingModel::setUses(const QStringList& uses) {
    // Compared as sets, so a list that only reorders or repeats the current uses emits nothing.
    const QSet<QString> chosen(uses.begin(), uses.end());
    if (chosen == m_uses)
        return;
    m_uses = chosen;
    emit usesChanged();
}

void VelkPairingModel::start() {
    // A running attempt, a finished pairing, a failure that forbids retrying and a missing target
    // all make this call do nothing.
    if (m_running || m_stage == Stage::connected || m_noRetry || (!m_target && !m_invite))
        return;
    abandon();
    // Both coroutines started below carry this number and compare it with m_generation after
    // waiting.
    const int generation = ++m_generation;
    try {
        Running running;
        if (m_target) {
            NearbyPairing pairing = m_hooks.connectNearby(*m_target);
            running.code = pairing.code;
            running.result = pairing.result;
            running.cancel = pairing.cancel;
        } else {
            running.result = m_hooks.connect(m_invite->link());
            // The cancel function copies the hook and the completer and does not capture this, so
            // it needs nothing from the model when it runs.
            const auto cancelConnect = m_hooks.cancelConnect;
            const toolkit::Completer<ClientPtr> result = running.result;
            running.cancel = [cancelConnect, result] { cancelConnect(result); };
        }
        m_running = running;
    } catch (...) {
        // A hook that throws at once ends here with m_running still empty, so the guard at the top
        // lets a retry through.
        fail(std::current_exception());
        return;
    }
    // The waiting state is set before the coroutines start; a result that is ready at once would
    // otherwise be overwritten by it.
    m_stage = Stage::waiting;
    m_code.clear();
    m_error.clear();
    m_networkBlocked = false;
    emit changed();
    if (m_running->code)
        startDetached(showCode(generation, *m_running->code), kTag);
    startDetached(await(generation, m_running->result), kTag);
}

void VelkPairingModel::abandon() {
    // Raised before the cancel function runs, so an outcome it triggers at once is already stale
    // and does not show as a failure.
    ++m_generation;
    if (m_running) {
        // Copied out because the reset destroys the holder. Resetting before the call also means
        // that a nested abandon() finds nothing left to cancel.
        const std::function<void()> cancel = m_running->cancel;
        m_running.reset();
        if (cancel)
            cancel();
    }
}

void VelkPairingModel::fail(std::exception_ptr error) {
    m_stage = Stage::failed;
    m_error = errorTextFor(error, name());
    // Remembered so that networkChanged() can tell this failure from the others.
    m_networkBlocked = is<LocalNetworkBlocked>(error);
    m_noRetry = is<OwnDeviceCode>(error);
    emit changed();
}

Task<void> VelkPairingModel::showCode(int generation, toolkit::Completer<QString> code) {
    // A local copy is needed because m_alive is itself a member and cannot be read once the model
    // is gone.
    const std::shared_ptr<bool> alive = m_alive;
    auto awaiter = code.operator co_await();
    const QString text = co_await awaiter;
    // The alive flag must be tested first: the generation is a member, and reading it after
    // destruction would be invalid. A blank code is ignored and leaves the stage as it was.
    if (!*alive || generation != m_generation || text.trimmed().isEmpty())
        co_return;
    m_code = text.trimmed();
    emit changed();
}

Task<void> VelkPairingModel::await(int generation, toolkit::Completer<ClientPtr> result) {
    const std::shared_ptr<bool> alive = m_alive;
    ClientPtr client;
    std::exception_ptr failure;
    try {
        auto awaiter = result.operator co_await();
        client = co_await awaiter;
    } catch (...) {
        // Kept instead of handled here, so the stale check below comes before either outcome is
        // shown.
        failure = std::current_exception();
    }
    if (!*alive || generation != m_generation)
        co_return;
    // The attempt is over: abandon() must no longer cancel it, and after a failure start() must be
    // able to run again.
    m_running.reset();
    if (failure || !client) {
        if (failure)
            LoggingService::info(QStringLiteral("Pairing failed: ") + LogError(failure).text, kTag);
        fail(failure ? failure : std::make_exception_ptr(std::runtime_error("no client")));
        co_return;
    }
    m_client = client;
    // The grant needs a device id that is not empty. It runs detached, so the connected stage does
    // not wait for it.
    if (const std::optional<QString> id = m_hooks.deviceIdOf ? m_hooks.deviceIdOf(client) : std::nullopt;
        id && !id->isEmpty() && m_hooks.grant)
        startDetached(m_hooks.grant(*id, m_uses), kTag);
    m_stage = Stage::connected;
    emit changed();
    const int pause = m_hooks.reduceMotion && m_hooks.reduceMotion() ? kCloseReducedMs : kCloseMs;
    m_closeTimer->start(pause, [this] { emit finished(); });
}

} // namespace parvolan
