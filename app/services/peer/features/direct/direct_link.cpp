/*
 * Moves this computer onto a phone's network and back, one move at a time. A periodic check picks
 * the first device with enough bytes left that fits, or, during a ride, adds up quiet time until
 * it is due to go back; a phone's "want" can start a move without the size test. Moves run as
 * detached coroutines on a shared state: busy bars a second move, and a completer lets others wait
 * for the running one. A failed move or an ended ride puts a pause on that device, so it is not
 * tried again at once.
 */
#include "app/services/peer/features/direct/direct_link.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/log/velk_trace.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QJsonArray>
#include <QTimer>

#include <cmath>

namespace parvolan {

using std::chrono::milliseconds;

// Held by the link and by each running move, so a move can finish after the link is gone.
struct DirectLinkState {
    DirectLink::Clients clients;
    std::shared_ptr<DirectRadio> radio;
    bool enabled = true;
    std::function<qint64()> nowMs;
    std::function<void(const QString&)> trace;
    std::unique_ptr<QTimer> timer;

    // Set once the network is joined and the direct road is in use, and cleared together with host
    // and ssid after leaving. Null means no ride.
    std::shared_ptr<DirectPeer> current;
    // The phone's address on its own network, and the name of that network.
    std::optional<QString> host;
    std::optional<QString> ssid;
    bool busy = false;
    // Quiet time of the current ride, added in steps of kCheckPeriod by each check rather than
    // measured, so a check() called by hand adds 2 s as well.
    qint64 idleMs = 0;
    // The time, on the now() clock, until which a device is paused. Entries are not removed when
    // they run out; a new pause overwrites the old one.
    QHash<const void*, qint64> notBefore;
    // When a phone last asked for the link. A recent "want" keeps a ride from counting as quiet
    // even with no bytes left.
    std::optional<qint64> lastWant;
    // Finished when the running move ends.
    toolkit::Completer<void> moving;

    qint64 now() const { return nowMs(); }
    void pause(const DirectPeer& peer, milliseconds pause) { notBefore.insert(peer.identity(), now() + pause.count()); }
};

namespace {

const QString kTag = QStringLiteral("DirectLink");
const QString kWant = QStringLiteral("want");
const QString kOpen = QStringLiteral("open");
const QString kHere = QStringLiteral("here");
const QString kClose = QStringLiteral("close");

qint64 steadyNowMs() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether the device's transfers are large enough to be worth a move: with a cable the bytes
// must be ones the cable does not already carry well (coming here, or going there in lanes).
bool bigEnough(const DirectPeer& peer) {
    // With a cable, 700 MiB left of which 100 MiB come here passes only for a device with
    // "uplanes", since the 600 MiB going there reach the 512 MiB mark and the 100 MiB do not.
    // Without a cable, 200 MiB in both directions together are enough.
    if (peer.hasCableRoad()) {
        const qint64 pulling = peer.pullBytesLeft();
        return pulling >= DirectLink::kBytesWithCable ||
               (peer.announces(QStringLiteral("uplanes")) &&
                peer.bytesLeft() - pulling >= DirectLink::kBytesWithCable);
    }
    return peer.bytesLeft() >= DirectLink::kBytesWithoutCable;
}

bool fits(const DirectLinkState& state, const DirectPeer& peer) {
    if (peer.closed() || peer.hasDirectRoad())
        return false;
    // Over a cable the phone must spread one transfer over both roads, else the move gains nothing.
    if (peer.hasCableRoad() && !peer.announces(QStringLiteral("stripes")))
        return false;
    if (peer.platform() != QStringLiteral("android") || !peer.announces(QStringLiteral("direct")))
        return false;
    const auto until = state.notBefore.constFind(peer.identity());
    // No entry means no pause. The end of a pause still belongs to it: with 5000 stored, 5000 is
    // refused and 5001 passes.
    return until == state.notBefore.constEnd() || state.now() > *until;
}

QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DirectFailed& e) {
        return e.reason();
    } catch (const toolkit::PlatformException& e) {
        return e.message().isEmpty() ? e.code() : e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Only DirectFailed carries a reason that pauseFor can match; other failures give none and so get
// the general pause.
std::optional<QString> reasonOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DirectFailed& e) {
        return e.reason();
    } catch (...) {
        return std::nullopt;
    }
}

// The reason may be one set in go or the phone's own "error" text passed on by networkOf. The
// three short ones pause for 30 s, "hotspot" for 30 minutes, and anything else, no reason
// included, for 10 minutes.
milliseconds pauseFor(const std::optional<QString>& reason) {
    static const QStringList shortOnes = {QStringLiteral("permission"), QStringLiteral("location"),
                                          QStringLiteral("internet")};
    if (reason && shortOnes.contains(*reason))
        return DirectLink::kShortPause;
    if (reason == QStringLiteral("hotspot"))
        return DirectLink::kHotspotPause;
    return DirectLink::kFailurePause;
}

// Words for a value that was refused: 2412 gives "2412", 2412.5 keeps its fraction, and a missing
// value gives the phrase that fits in front of "MHz".
QString frequencyText(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        return std::floor(number) == number ? QString::number(qint64(number)) : QString::number(number);
    }
    const QString text = value.toVariant().toString();
    return text.isEmpty() ? QStringLiteral("an unknown frequency of") : text;
}

// What the phone answered to "open", checked before anything of it is used.
struct PhoneNetwork {
    QString ssid;
    QString passphrase;
    QString host;
    int frequency = 0;
};

PhoneNetwork networkOf(const QJsonObject& answer, const QList<int>& usable) {
    const QJsonValue ssid = answer.value(QStringLiteral("ssid"));
    const QJsonValue passphrase = answer.value(QStringLiteral("passphrase"));
    const QJsonValue host = answer.value(QStringLiteral("host"));
    // One bad field refuses the whole answer. The phone's "error" then becomes the failure's
    // reason, which is how a word like "hotspot" reaches pauseFor.
    if (!ssid.isString() || !passphrase.isString() || !host.isString() || ssid.toString().isEmpty() ||
        host.toString().isEmpty() || passphrase.toString().size() < DirectLink::kShortestPassphrase) {
        const QJsonValue error = answer.value(QStringLiteral("error"));
        throw DirectFailed(error.isString() ? error.toString() : QStringLiteral("no network came"));
    }
    const QJsonValue frequency = answer.value(QStringLiteral("frequency"));
    const double mhz = frequency.toDouble(-1);
    // A missing or non-number frequency fails the first test. 2437 is below the lowest frequency
    // and refused, 5180 passes, and the upper bound keeps the conversions to int below in range.
    if (!frequency.isDouble() || std::floor(mhz) != mhz || mhz < DirectLink::kLowestFrequency || mhz > 1e6)
        throw DirectFailed(QStringLiteral("its network is on %1 MHz").arg(frequencyText(frequency)));
    // An empty list means this computer could not name its channels, so the phone's choice is not
    // checked against it.
    if (!usable.isEmpty() && !usable.contains(int(mhz)))
        throw DirectFailed(QStringLiteral("its network is on %1 MHz, which this computer cannot use").arg(int(mhz)));
    return {ssid.toString(), passphrase.toString(), host.toString(), int(mhz)};
}

// Runs before the coroutine is started, so busy already stands at its first step. Each move needs
// a new completer, since the old one is already complete.
void beginMove(DirectLinkState& state) {
    state.busy = true;
    state.moving = toolkit::Completer<void>();
}

void endMove(DirectLinkState& state) {
    // Cleared before the completer, so a waiter that resumes finds the link no longer busy.
    state.busy = false;
    state.moving.complete();
}

// Undoes a join: back to the usual Wi-Fi, the device's direct road gone. Failures of the leave
// itself are the host's to log; the link goes on without the road either way.
Task<void> undoJoin(std::shared_ptr<DirectLinkState> state, std::shared_ptr<DirectPeer> peer, QString phoneHost) {
    // With a cable, calls still have a road while the network changes, so they need not wait.
    if (!peer->hasCableRoad())
        peer->holdRoads(DirectLink::kLeavingHold);
    const std::shared_ptr<DirectRadio> radio = state->radio;
    const std::optional<QString> ssid = state->ssid;
    try {
        co_await radio->leave(phoneHost, ssid);
    } catch (...) {
        LoggingService::info(QStringLiteral("Leaving the phone's network failed"), kTag);
    }
    // The direct road is withdrawn before the held calls are released, so they do not set out on a
    // network that has been left.
    peer->useDirect(std::nullopt);
    peer->releaseRoads();
    state->current.reset();
    state->host.reset();
    state->ssid.reset();
}

Task<void> go(std::shared_ptr<DirectLinkState> state, std::shared_ptr<DirectPeer> peer) {
    // These two record how far the move got, and the failure path undoes just that: joined calls
    // for leaving the network, opened for a "close" to the phone.
    bool joined = false;
    bool opened = false;
    QString phoneHost;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<DirectRadio> radio = state->radio;
        // Both checks come before the phone is asked, so a computer that cannot join does not make
        // it open a network.
        if (!co_await radio->keepsInternet())
            throw DirectFailed(QStringLiteral("internet"));
        if (!co_await radio->mayJoin())
            throw DirectFailed(QStringLiteral("location"));
        QList<int> usable;
        // The channel list is a help, not a condition: if it fails, the phone gets no
        // "frequencies" and chooses freely.
        try {
            usable = co_await radio->channels();
        } catch (...) {
            usable.clear();
        }
        QJsonObject extra;
        if (!usable.isEmpty()) {
            QJsonArray frequencies;
            for (const int mhz : usable)
                frequencies.append(mhz);
            extra.insert(QStringLiteral("frequencies"), frequencies);
        }
        const QJsonObject answer = co_await peer->direct(kOpen, extra, DirectLink::kRequestLimit);
        // Set before the answer is checked, so a network that networkOf refuses is still closed on
        // the phone.
        opened = true;
        const PhoneNetwork network = networkOf(answer, usable);
        phoneHost = network.host;
        const bool cable = peer->hasCableRoad();
        state->trace(QStringLiteral("joining %1 on %2 MHz (%3)%4")
                         .arg(network.ssid)
                         .arg(network.frequency)
                         .arg(network.host, cable ? QStringLiteral(", Turbo with the cable") : QString()));
        // Calls wait while the network changes instead of failing on a road that is going.
        if (!cable)
            peer->holdRoads(DirectLink::kJoiningHold);
        // Both are set before the join, because a join that fails may already have changed the
        // network; undoJoin then has the name to leave.
        state->ssid = network.ssid;
        joined = true;
        const QString address = co_await radio->join(network.ssid, network.passphrase, network.host);
        // The road is in place before the held calls are released, so they find it when they go
        // on.
        peer->useDirect(network.host);
        peer->releaseRoads();
        state->current = peer;
        state->host = network.host;
        state->idleMs = 0;
        state->trace(QStringLiteral("riding %1, this computer at %2").arg(network.ssid, address));
        const QJsonObject here{{QStringLiteral("host"), address}};
        // A failure here undoes the whole join, although the ride is already recorded: it lands in
        // the same handler with joined set, and undoJoin clears current.
        co_await peer->direct(kHere, here, DirectLink::kRequestLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::optional<QString> reason = reasonOf(failure);
        state->trace(reason == QStringLiteral("internet")
                         ? QStringLiteral("stays on the usual Wi-Fi: this computer's internet comes over it")
                         : QStringLiteral("no direct road: ") + failureText(failure));
        if (joined)
            co_await undoJoin(state, peer, phoneHost);
        // Sent after undoJoin has withdrawn the direct road, so the "close" does not depend on it.
        if (opened) {
            try {
                const QJsonObject nothing;
                co_await peer->direct(kClose, nothing, DirectLink::kRequestLimit);
            } catch (...) {
                LoggingService::info(QStringLiteral("The phone did not take \"close\""), kTag);
            }
        }
        if (reason == QStringLiteral("hotspot"))
            state->trace(QStringLiteral("the phone's hotspot is on: no network of its own"));
        else if (reason == QStringLiteral("location"))
            state->trace(QStringLiteral("this computer sees no Wi-Fi names without Location for Parvolan "
                                        "(System Settings > Privacy & Security > Location Services)"));
        // Counted from the end of the failed move, after the leave and the "close".
        state->pause(*peer, pauseFor(reason));
    }
    endMove(*state);
}

// Unlike undoJoin, this tells the phone first, while the direct road still stands. A failure is
// kept until the state is cleared and the move is ended, and only then rethrown, so the link does
// not stay busy.
Task<void> back(std::shared_ptr<DirectLinkState> state, std::shared_ptr<DirectPeer> peer) {
    std::exception_ptr failure;
    try {
        if (!peer->closed() && peer->hasDirectRoad()) {
            try {
                const QJsonObject nothing;
                // A shorter limit than for other requests, so a phone that has gone delays the
                // return by 5 s and not 25.
                co_await peer->direct(kClose, nothing, DirectLink::kCloseLimit);
            } catch (...) {
                LoggingService::info(QStringLiteral("The phone did not take \"close\""), kTag);
            }
        }
        if (!peer->closed() && !peer->hasCableRoad())
            peer->holdRoads(DirectLink::kLeavingHold);
        const std::shared_ptr<DirectRadio> radio = state->radio;
        const QString host = state->host.value_or(QString());
        const std::optional<QString> ssid = state->ssid;
        try {
            co_await radio->leave(host, ssid);
        } catch (...) {
            LoggingService::info(QStringLiteral("Leaving the phone's network failed"), kTag);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    peer->useDirect(std::nullopt);
    peer->releaseRoads();
    state->current.reset();
    state->host.reset();
    state->ssid.reset();
    // Otherwise a "want" from this ride could keep the next one from counting as quiet.
    state->lastWant.reset();
    state->pause(*peer, DirectLink::kPauseAfterBack);
    state->trace(QStringLiteral("back on the usual Wi-Fi"));
    endMove(*state);
    if (failure)
        std::rethrow_exception(failure);
}

void startGo(const std::shared_ptr<DirectLinkState>& state, std::shared_ptr<DirectPeer> peer) {
    beginMove(*state);
    startDetached(go(state, std::move(peer)), kTag);
}

void startBack(const std::shared_ptr<DirectLinkState>& state) {
    beginMove(*state);
    // The coroutine gets its own reference to the device, which it still needs after clearing
    // current.
    startDetached(back(state, state->current), kTag);
}

void lead(const std::shared_ptr<DirectLinkState>& state) {
    if (state->busy)
        return;
    if (const std::shared_ptr<DirectPeer> peer = state->current) {
        // The road is already lost, but going back is still needed to return this computer to its
        // usual Wi-Fi.
        if (peer->closed() || !peer->hasDirectRoad()) {
            startBack(state);
            return;
        }
        // After a "want" with no bytes left, the first 15 s do not count as quiet; idle time
        // starts adding up only then.
        const bool wanted = state->lastWant && state->now() - *state->lastWant < DirectLink::kQuietLimit.count();
        if (peer->bytesLeft() > 0 || wanted)
            state->idleMs = 0;
        else
            state->idleMs += DirectLink::kCheckPeriod.count();
        // With a check each 2 s, seven quiet checks make 14 s and keep the ride, and the eighth
        // makes 16 s and ends it. Any bytes left in between start the count again.
        if (state->idleMs >= DirectLink::kQuietLimit.count())
            startBack(state);
        return;
    }
    // At most one move starts per check, and the order of the clients decides between several that
    // qualify.
    for (const std::shared_ptr<DirectPeer>& peer : state->clients()) {
        if (peer && bigEnough(*peer) && fits(*state, *peer)) {
            startGo(state, peer);
            return;
        }
    }
}

} // namespace

DirectLink::DirectLink(Clients clients, std::shared_ptr<DirectRadio> radio, Options options)
    : m_state(std::make_shared<DirectLinkState>()) {
    m_state->clients = std::move(clients);
    m_state->radio = std::move(radio);
    m_state->enabled = options.enabled;
    m_state->nowMs = options.nowMs ? std::move(options.nowMs) : std::function<qint64()>(&steadyNowMs);
    m_state->trace = options.trace ? std::move(options.trace)
                                   : std::function<void(const QString&)>(
                                         [](const QString& line) { velkTrace(QStringLiteral("direct"), line); });
    // Complete from the start, so settled() returns at once when no move has run yet.
    m_state->moving.complete();
}

DirectLink::~DirectLink() {
    // The timer goes with the link; a move already running finishes on the shared state.
    m_state->timer.reset();
}

bool DirectLink::enabled() const {
    return m_state->enabled;
}

void DirectLink::start() {
    if (!m_state->enabled || m_state->timer)
        return;
    m_state->timer = std::make_unique<QTimer>();
    m_state->timer->setInterval(kCheckPeriod);
    // The state owns the timer, so a strong reference in its handler would keep the state alive
    // for good.
    const std::weak_ptr<DirectLinkState> weak = m_state;
    QObject::connect(m_state->timer.get(), &QTimer::timeout, [weak] {
        if (const std::shared_ptr<DirectLinkState> state = weak.lock(); state && state->enabled)
            lead(state);
    });
    m_state->timer->start();
}

void DirectLink::check() {
    if (m_state->enabled)
        lead(m_state);
}

Task<QJsonObject> DirectLink::heard(QString token, PeerSession session, QJsonObject body) {
    Q_UNUSED(token);
    const std::shared_ptr<DirectLinkState> state = m_state;
    const QJsonValue action = body.value(QStringLiteral("action"));
    if (!state->enabled || action.toString() != kWant || !action.isString())
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown")}};
    try {
        // Noted before the asking device is looked up, so a "want" during a ride prolongs it even
        // when no new move can start.
        state->lastWant = state->now();
        std::shared_ptr<DirectPeer> asking;
        if (session.deviceId) {
            for (const std::shared_ptr<DirectPeer>& peer : state->clients()) {
                if (peer && !peer->closed() && peer->deviceId() == session.deviceId) {
                    asking = peer;
                    break;
                }
            }
        }
        // The size test is left out on purpose of the request: the phone's word takes its place,
        // while a pause or an existing direct road still bars the move. The answer is "ok" even
        // when nothing starts.
        if (asking && !state->current && !state->busy && fits(*state, *asking))
            startGo(state, asking);
    } catch (...) {
        const QString text = failureText(std::current_exception());
        state->trace(QStringLiteral("want failed: ") + text);
        co_return QJsonObject{{QStringLiteral("error"), text}};
    }
    co_return QJsonObject{{QStringLiteral("ok"), true}};
}

Task<void> DirectLink::settled() {
    // Waits on a copy, since beginMove replaces the member. A move that starts after this call is
    // not waited for.
    const toolkit::Completer<void> moving = m_state->moving;
    co_await moving;
}

bool DirectLink::busy() const {
    return m_state->busy;
}

std::shared_ptr<DirectPeer> DirectLink::current() const {
    return m_state->current;
}

std::optional<QString> DirectLink::ssid() const {
    return m_state->ssid;
}

std::optional<qint64> DirectLink::notBeforeMs(const DirectPeer& peer) const {
    const auto until = m_state->notBefore.constFind(peer.identity());
    if (until == m_state->notBefore.constEnd())
        return std::nullopt;
    // May lie in the past, because an entry stays after its pause has run out.
    return *until;
}

} // namespace parvolan
