// The media plane's own routes and the engine's clock: captures and players here, streams pulled
// from and pushed to devices, and the frame that mixes them every 10 ms.

#include "app/services/sound_media/sound_plane_state.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_mixing/sound_idle.h"
#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_io.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace parvolan {

using namespace plane_words;

namespace {

const QString kPlaneTag = QStringLiteral("Sound media");
constexpr std::chrono::milliseconds kAnswerShownAfter{700};

// Any point that is not the microphone is captured from the system's sound, in stereo; the
// microphone is mono.
QString captureOf(const AudioPoint& point) { return point.kind == kMic ? kMic : kSystem; }
int channelsOf(const AudioPoint& point) { return point.kind == kMic ? 1 : 2; }

// The id is taken by value because the coroutine runs on after its caller has returned. A failed
// close is logged and goes no further, since the callers that start this detached have nobody to
// hand the exception to.
Task<void> closeQuietly(QPointer<AudioIO> io, QString id) {
    if (!io)
        co_return;
    try {
        co_await io->closePlayer(std::move(id));
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A player did not close: ") + QString::fromUtf8(e.what()), kPlaneTag);
    }
}

} // namespace

// The hooks read `engine` when they are called, not now: it is set by `join`, after this
// constructor. Until then the hardware is an empty `AudioHardware` and a refresh does nothing.
SoundPlane::State::State(AudioIO& audio, Options given)
    : io(&audio), options(std::move(given)),
      capture(audio, CaptureUsers::Hooks{
                         [this] { return engine ? engine->hardware() : AudioHardware(); },
                         [this]() -> Task<void> {
                             // A guarded copy of its own, so that the check and the call use the
                             // same engine.
                             const QPointer<SoundEngine> ask = engine;
                             if (ask)
                                 co_await ask->refreshHardware();
                         },
                     }) {
    if (!options.clock)
        options.clock = [] { return AudioClock::now(); };
    if (!options.roadMs)
        options.roadMs = [](const AudioLink& link) { return SoundPlane::roadMsOf(link.clock()); };
}

// The one-way time in ms, held to at most 1 ms; a clock with no estimate yet counts as that 1 ms.
// So 0.3 stays 0.3, while 7 and "unknown" both give 1.0.
double SoundPlane::roadMsOf(const ClockSync& clock) {
    constexpr double kAtMostMs = 1.0;
    return std::min(clock.oneWayMs().value_or(kAtMostMs), kAtMostMs);
}

QString SoundPlane::State::selfName() const {
    const QString name = options.selfName ? options.selfName() : QString();
    return name.isEmpty() ? QStringLiteral("This computer") : name;
}

// Turns a bare link pointer into an owning one by looking for it among the engine's links. The
// pointer is compared and not followed, so a link that has already gone gives null here instead of
// being touched.
std::shared_ptr<AudioLink> SoundPlane::State::linkPtr(AudioLink* link) const {
    if (!engine || !link)
        return nullptr;
    for (const SoundLinks::LinkPtr& known : engine->links().all())
        if (known.get() == link)
            return known;
    return nullptr;
}

// The mark a waiting start compares before and after its waits. It differs once the route is off
// (nothing) or on with another `gen`, so off and on again is noticed as well as plain off.
std::optional<int> SoundPlane::State::routeTurn(const AudioPoint& point) const {
    if (!engine)
        return std::nullopt;
    const AudioRoute& route = engine->route(point);
    return route.on ? std::optional<int>(route.gen) : std::nullopt;
}

std::optional<RouteView> SoundPlane::State::view(const AudioPoint& point) const {
    if (!engine)
        return std::nullopt;
    const AudioRoute& route = engine->route(point);
    return RouteView{route.on, route.state, route.volume};
}

// The wire's tables are brought up to date before the engine is told, so whatever the engine does
// in answer finds them matching the routes.
void SoundPlane::State::changed() {
    syncPlain();
    if (engine)
        engine->mediaChanged();
}

void SoundPlane::State::closePlayer(const QString& id) {
    startDetached(closeQuietly(io, id), kPlaneTag);
}

SoundPlane::SoundPlane(AudioIO& io, Options options, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>(io, std::move(options))) {
    m_state->self = m_state;
    // The steps hold the state by plain pointer because the tick belongs to that state: a shared
    // pointer in them would make the state keep itself alive. The connections below are cut with
    // `this`, which holds the state too.
    State* const s = m_state.get();
    SoundTickSteps steps;
    steps.frame = [s](std::int64_t timeUs) { s->mixFrame(timeUs); };
    steps.feeds = [s] { return s->feeds(); };
    steps.adaptMargin = [s] { s->adaptMargin(); };
    steps.sayNeeds = [s] { s->sayNeeds(); };
    steps.sayHeard = [s] {
        s->sayHeard();
        s->tellPlain();
        s->tellAnchors();
    };
    steps.syncSteps = [s] { s->syncSteps(); };
    steps.relax = [s] { s->relax(); };
    steps.ownSync = [s] { s->ownSyncLater(); };
    steps.meters = [s] { s->levels.publish(); };
    m_state->tick = std::make_unique<SoundTick>(std::move(steps), m_state->options.clock);
    connect(&io, &AudioIO::captured, this, [s](const AudioCaptured& chunk) { s->captured(chunk); });
    connect(&io, &AudioIO::captured, this, [s](const AudioCaptured& chunk) { s->meterLent(chunk); });
    // The sender and the inboxes are made together or not at all. `syncPlain` relies on it: it
    // checks `plain` and then uses `inboxes` without asking.
    if (m_state->options.tap) {
        // Weak, since the state owns the sender that keeps these callbacks. `alive` is asked as
        // well, because a start or stop still waiting can hold the state after the plane is gone.
        const std::weak_ptr<State> weak = m_state;
        PlainSender::Options wire;
        wire.tap = m_state->options.tap;
        m_state->plain = std::make_unique<PlainSender>(
            this,
            [weak](PlainSender::Cut cut) {
                if (const auto held = weak.lock(); held && held->alive)
                    held->cutOnWire(std::move(cut));
            },
            // A capture that just started: the wire cuts it from its next batch on.
            [weak](PlainSender::Raw) {
                if (const auto held = weak.lock(); held && held->alive)
                    held->syncPlain();
            },
            std::move(wire));
        m_state->inboxes = std::make_unique<PullInboxes>(m_state->options.clock);
    }
    connect(&io, &AudioIO::captureEnded, this, [s](const QString& source) { s->captureEnded(source); });
}

// What the host still plays or captures for this plane is let go; waits that end later find
// the plane gone.
SoundPlane::~SoundPlane() {
    State& s = *m_state;
    // Set before anything is taken down: starts and stops that resume later read it and leave the
    // emptied tables alone.
    s.alive = false;
    // First: its thread hands this object nothing more once it is gone.
    s.plain.reset();
    s.inboxes.reset();
    s.tick->stop();
    if (s.fastWatch)
        s.fastWatch->stop();
    for (const auto& [key, pull] : s.pulls)
        if (pull->fast)
            s.stopPullFast(key, *pull);
    for (const auto& [key, serve] : s.serves)
        s.stopServeFast(key, *serve);
    if (s.ownWatch)
        s.ownWatch->stop();
    if (s.fastOwnRetry)
        s.fastOwnRetry->stop();
    if (s.ownCopy)
        s.closePlayer(s.ownCopy->pipe.id());
    // The host is handed to the lambda as a parameter, which the coroutine's frame keeps. A
    // capture would live in the temporary lambda and be gone by the time the wait ends.
    if (s.io && s.fastOwnMs)
        startDetached([](QPointer<AudioIO> io) -> Task<void> { (void)co_await io->ownCopy(std::nullopt); }(s.io), kPlaneTag);
    if (s.io && s.hushed)
        startDetached(s.io->hushSound(false), kPlaneTag);
    for (const auto& [name, output] : s.outputs)
        s.closePlayer(output->pipe.id());
    for (const auto& [key, playIn] : s.playIns)
        s.closePlayer(playIn->pipe.id());
    // Gives back every use of both captures, whoever took it. The loop does not return to the
    // event loop, so it ends because the count falls while `drop` is being started, not when its
    // wait is over.
    for (const QString& source : {kMic, kSystem})
        while (s.capture.users(source) > 0)
            startDetached(s.capture.drop(source), kPlaneTag);
    // Emptied by hand because a waiting coroutine may keep the state alive much longer; the
    // players, links and channels held in these tables should not wait for it.
    s.outputs.clear();
    s.playIns.clear();
    s.pulls.clear();
    s.pushes.clear();
    s.serves.clear();
    s.sources.clear();
}

// Has to come before any route is started. Without an engine `linkPtr` finds no link, so
// `startThere` fails with "closed", and no route counts as on.
void SoundPlane::join(SoundEngine& engine) {
    m_state->engine = &engine;
    State* const s = m_state.get();
    connect(&engine, &SoundEngine::soundHereChanged, this, [s] { s->ownSyncLater(); });
}

void SoundPlane::debugTick() { m_state->tick->debugTick(); }
bool SoundPlane::isTicking() const { return m_state->tick->isTicking(); }
SoundLevels& SoundPlane::levels() { return m_state->levels; }
std::int64_t SoundPlane::speakerDelayUs() const { return m_state->delay.delayUs(); }

// The step kept for the system's sound, rounded from microseconds to the nearest millisecond:
// 12,600 gives 13. Nothing is returned while no step is kept for it.
std::optional<int> SoundPlane::inStepMs() const {
    if (!m_state->steps.contains(kSystem))
        return std::nullopt;
    return int(std::llround(double(m_state->steps.value(kSystem)) / 1000.0));
}

bool SoundPlane::hushed() const { return m_state->hushed; }
std::optional<QString> SoundPlane::ownCopyPlayer() const {
    return m_state->ownCopy ? std::optional<QString>(m_state->ownCopy->pipe.id()) : std::nullopt;
}
const SoundPlane::Counters& SoundPlane::counters() const { return m_state->counters; }

namespace {

// Starts a capture or a player here. The state is held by value so that it outlasts the waits, and
// `hereTurns` tells whether this start is still the current one: each start and stop of the point
// raises the number, so a start that finds another number after its wait undoes what it got. An
// output returns its latency in ms; a source, and a kind that is not played here, return nothing.
Task<std::optional<int>> startHereIn(std::shared_ptr<SoundPlane::State> s, AudioPoint point) {
    const int turn = ++s->hereTurns[point];
    if (point.isSource()) {
        const QString source = captureOf(point);
        auto made = std::make_unique<LocalSource>(channelsOf(point));
        LocalSource* const mine = made.get();
        // In place before the capture is asked for, so the first batches already find somewhere to
        // go.
        s->sources[source] = std::move(made);
        // Removes the source only if it is still the one made here. A newer start may have put its
        // own under the same name during the wait, and that one has to stay.
        const auto forget = [&s, &source, mine] {
            const auto found = s->sources.find(source);
            if (found != s->sources.end() && found->second.get() == mine)
                s->sources.erase(found);
        };
        try {
            co_await s->capture.use(source);
        } catch (const std::exception&) {
            forget();
            throw;
        }
        // The capture was granted, but to a turn that is over, so the use is given back at once.
        // `stopHereIn` cannot have done it: the point was not yet in `heldCaptures` when it ran.
        if (!s->alive || s->hereTurns.value(point) != turn) {
            forget();
            startDetached(s->capture.drop(source), kPlaneTag);
            co_return std::nullopt;
        }
        // Records that this point holds one use of the capture. `stopHereIn` gives a use back when
        // it finds the point here, so a use is returned either there or by the overtaken start
        // above, not by both.
        s->heldCaptures.insert(point);
        s->tick->startTicking();
        co_return std::nullopt;
    }
    if (point.kind != kSpeaker && point.kind != kVirtualMic)
        co_return std::nullopt;
    if (!s->io)
        throw AudioIOException::unsupported();
    // The running number gives each opening an id of its own, so closing an old player, which
    // happens detached and perhaps late, cannot hit the new one.
    const QString id = QStringLiteral("out_%1_%2").arg(point.kind).arg(++s->players);
    const int latencyMs = co_await s->io->openPlayer(id, 2, point.kind);
    if (!s->alive || !s->io || s->hereTurns.value(point) != turn) {
        s->closePlayer(id);
        co_return std::nullopt;
    }
    // The old player goes after the new one has opened, so an opening that throws leaves the old
    // output playing.
    if (const auto old = s->outputs.find(point.kind); old != s->outputs.end())
        s->closePlayer(old->second->pipe.id());
    // The host tells the latency in ms and the pipe counts in microseconds: 25 becomes 25,000. The
    // output has to be in the table before `resync`, which reads the speaker's latency from there.
    s->outputs[point.kind] =
        std::make_unique<LocalOut>(PlayerPipe(*s->io, id, 2, std::int64_t(latencyMs) * 1000, s->options.clock));
    s->resync();
    s->tick->startTicking();
    co_return latencyMs;
}

Task<void> stopHereIn(std::shared_ptr<SoundPlane::State> s, AudioPoint point) {
    // Raised even when nothing has started yet: that is what tells a start still waiting for its
    // capture or player to give it back.
    ++s->hereTurns[point];
    if (point.isSource()) {
        const QString source = captureOf(point);
        s->sources.erase(source);
        if (s->heldCaptures.remove(point))
            co_await s->capture.drop(source);
    } else if (const auto found = s->outputs.find(point.kind); found != s->outputs.end()) {
        // The id is copied before the output that owns it is erased. The output leaves the table
        // before the wait, so no frame is mixed into a player that is closing, and `resync` no
        // longer counts its latency.
        const QString id = found->second->pipe.id();
        s->outputs.erase(found);
        s->resync();
        co_await closeQuietly(s->io, id);
    }
    if (s->alive)
        s->maybeIdle();
}

// Asks a device for its source, or to play what is sent to it. The pull or push is entered under a
// new stream number before the request goes out, so packets that come along with the answer
// already have a place. That entry is also the sign that the stream is still wanted: whoever ends
// it in the meantime erases it, and the checks after the answer look for it.
Task<std::optional<int>> startThereIn(std::shared_ptr<SoundPlane::State> s, std::shared_ptr<AudioLink> link,
                                      AudioPoint point) {
    // Every wait below may outlive this turn of the route: turned off, or off and on again, it
    // belongs to a newer turn that must not be undone, and nothing more is asked for this one.
    const std::optional<int> turn = s->routeTurn(point);
    const auto overtaken = [&s, &point, turn] { return !s->alive || s->routeTurn(point) != turn; };
    // The road the device's source can come on, and where this computer takes datagrams when
    // that road is theirs.
    const std::optional<QString> road = point.isSource() ? s->fastRoad(point.device) : std::nullopt;
    // Stays empty when the host has no place to offer; the request then goes out without "fast"
    // and the stream comes as plain packets over the link.
    std::optional<FastUdpPlace> place;
    if (road == kUdp && s->io) {
        try {
            place = co_await s->io->fastUdpPlace();
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("No datagram place here: ") + QString::fromUtf8(e.what()), kPlaneTag);
        }
        if (overtaken())
            co_return std::nullopt;
    }
    const int stream = link->newStream();
    const StreamKey key{link.get(), stream};
    QJsonObject request{{QStringLiteral("stream"), stream}};
    if (point.isSource()) {
        const std::weak_ptr<AudioLink> weak = link;
        // Maps a packet's time on the device's clock to this computer's. The link is held weakly:
        // once it has gone there is no clock to ask, and the answer is nothing.
        SourceStretch::Place mapping = [weak](std::int64_t packetTime, std::int64_t now) -> std::optional<std::int64_t> {
            const std::shared_ptr<AudioLink> from = weak.lock();
            if (!from)
                return std::nullopt;
            return from->clock().toLocal(packetTime, now);
        };
        auto pull = std::make_unique<Pull>(link, point, channelsOf(point), std::move(mapping));
        request.insert(QStringLiteral("type"), QStringLiteral("ask"));
        request.insert(QStringLiteral("what"), point.kind);
        if (road == kCable) {
            request.insert(QStringLiteral("fast"), kCable);
        } else if (place) {
            pull->udp = FastUdp::fresh(*QRandomGenerator::system());
            request.insert(QStringLiteral("fast"), QStringLiteral("udp"));
            request.insert(QStringLiteral("udp"), pull->udp->toWire(place));
        }
        s->pulls[key] = std::move(pull);
    } else {
        s->pushes[key] = Push{link, point};
        request.insert(QStringLiteral("type"), QStringLiteral("play"));
        request.insert(QStringLiteral("channels"), 2);
        // The device is told the shared delay in ms, but at least 120: a delay of 85,000 µs is
        // sent as 120 and one of 200,000 as 200. The latency in its answer can still raise the
        // delay, and `applyDelay` then sends the new one.
        request.insert(QStringLiteral("delay"), int(std::max<std::int64_t>(s->delay.delayUs() / 1000, 120)));
    }
    s->tick->startTicking();
    // A device that takes long to answer is most likely asking its owner.
    QTimer waiting;
    // The timer lives in the coroutine's frame, so it is also gone, with its connection, if the
    // request throws.
    waiting.setSingleShot(true);
    const QPointer<SoundEngine> engine = s->engine;
    // Only while this turn's stream still asks: a turn ended and started again meanwhile has its
    // own wait, and the old one's timer must not say "waiting" before the new one has waited.
    const std::weak_ptr<SoundPlane::State> asking = s;
    QObject::connect(&waiting, &QTimer::timeout, &waiting, [engine, point, asking, key] {
        const std::shared_ptr<SoundPlane::State> held = asking.lock();
        if (!held || (!held->pulls.contains(key) && !held->pushes.contains(key)))
            return;
        if (engine)
            engine->showWaiting(point, QStringLiteral("Waiting for ") + engine->links().nameOf(point.device) +
                                           QStringLiteral(" to allow"));
    });
    waiting.start(kAnswerShownAfter);
    const QJsonObject answer = co_await link->request(request);
    waiting.stop();
    // Turned off meanwhile: the stream ended with the route, or ends now when it outlived it.
    if (!s->alive || (!s->pulls.contains(key) && !s->pushes.contains(key)))
        co_return std::nullopt;
    // The stream is still there, but the route has moved on to another turn, so the device, which
    // may have agreed, is told to stop.
    if (overtaken()) {
        s->endStream(key, true);
        s->maybeIdle();
        co_return std::nullopt;
    }
    // Anything but a literal true is a refusal, a missing or textual "ok" included. The device is
    // not sent a "stop" for a stream it did not grant, and an empty reason or "closed" is replaced
    // by a sentence with the device's name.
    if (answer.value(QLatin1String("ok")) != QJsonValue(true)) {
        s->endStream(key, false);
        const QString why = answer.value(QLatin1String("why")).toString();
        const QString name = s->engine ? s->engine->links().nameOf(point.device) : kUnnamedDevice;
        throw AudioIOException(QStringLiteral("refused"), !why.isEmpty() && why != QLatin1String("closed")
                                                              ? why
                                                              : name + QStringLiteral(" did not allow it"));
    }
    if (const auto push = s->pushes.find(key); push != s->pushes.end()) {
        const QJsonValue latency = answer.value(QLatin1String("latencyMs"));
        const double ms = latency.toDouble(40);
        // Only a whole number from 0 to 2000 is believed; otherwise 40 stands in. With 60 ms added
        // on top, an answer of 35 makes a need of 95,000 µs, while 35.5, -1, 3000 or no answer
        // make 100,000.
        const bool whole = latency.isDouble() && ms == std::floor(ms) && ms >= 0 && ms <= 2000;
        push->second.needUs = std::int64_t(whole ? ms : 40) * 1000 + 60'000;
        // The new need may raise the delay for all pushes and the speaker alike, so the latency
        // returned is that shared delay and not the device's own figure.
        s->resync();
        co_return int(s->delay.delayUs() / 1000);
    }
    if (const auto pull = s->pulls.find(key); pull != s->pulls.end()) {
        // The device's host sends the stream itself only when it said so; else it stays plain.
        const QString fast = answer.value(QLatin1String("fast")).toString();
        // The cable is taken only where it was asked for: a host that plays off a cable that
        // does not reach the device would wait for ever, with no stall to notice.
        if (fast == kCable && road == kCable) {
            pull->second->udp.reset();
            // The datagram details are dropped first and no place is passed on: the cable needs
            // neither.
            co_await playFast(s, key, std::nullopt);
        } else if (fast == kUdp && pull->second->udp) {
            co_await playFast(s, key, FastUdpPlace::fromWire(answer.value(QLatin1String("udp"))));
        } else {
            // Not fast after all: the pull keeps no datagram details and is fed by the packets
            // from the link.
            pull->second->udp.reset();
        }
    }
    co_return std::nullopt;
}

} // namespace

Task<std::optional<int>> SoundPlane::startHere(AudioPoint point) { return startHereIn(m_state, std::move(point)); }
Task<void> SoundPlane::stopHere(AudioPoint point) { return stopHereIn(m_state, std::move(point)); }

// Not a coroutine itself: a link that has gone throws at the call, before anything is awaited. The
// owning pointer then keeps the link alive through all the waits of the start.
Task<std::optional<int>> SoundPlane::startThere(AudioLink* link, AudioPoint point) {
    std::shared_ptr<AudioLink> held = m_state->linkPtr(link);
    if (!held)
        throw AudioIOException(QStringLiteral("closed"), QStringLiteral("Lost the connection"));
    return startThereIn(m_state, std::move(held), std::move(point));
}

void SoundPlane::stopThere(AudioPoint point) {
    // The keys are gathered first because `endStream` erases from the very maps walked here.
    std::vector<StreamKey> ending;
    for (const auto& [key, pull] : m_state->pulls)
        if (pull->point == point)
            ending.push_back(key);
    for (const auto& [key, push] : m_state->pushes)
        if (push.point == point)
            ending.push_back(key);
    for (const StreamKey& key : ending)
        m_state->endStream(key, true);
    m_state->maybeIdle();
}

// Ends a pull or push and gives its number back to the link. Calling it again is harmless: with
// the key in neither table there is no link, and nothing is sent or released. `tell` is false
// where the device itself refused or dropped the stream.
void SoundPlane::State::endStream(const StreamKey& key, bool tell) {
    std::shared_ptr<AudioLink> link;
    if (const auto pull = pulls.find(key); pull != pulls.end()) {
        // An owning copy, since erasing the pull may let go of another reference while the link is
        // still needed for the "stop" and the release below.
        link = pull->second->link;
        // A fast road still being set up is stopped too, not just one that already plays.
        if (pull->second->fast || pull->second->upgrading)
            stopPullFast(key, *pull->second);
        pulls.erase(pull);
    }
    if (const auto push = pushes.find(key); push != pushes.end()) {
        link = push->second.link;
        pushes.erase(push);
        resync();
    }
    if (!link)
        return;
    if (tell)
        link->send({{QStringLiteral("type"), QStringLiteral("stop")}, {QStringLiteral("stream"), key.stream}});
    link->release(key.stream);
}

// Clears all four tables of a link that has ended, without sending it anything. The points
// returned are those of the pulls and pushes, the routes the engine has to fail; serves and lends
// to this computer's speaker are no routes here and are cleared silently.
QList<AudioPoint> SoundPlane::linkEnded(AudioLink* link) {
    State& s = *m_state;
    QList<AudioPoint> points;
    std::erase_if(s.pulls, [&](const auto& entry) {
        if (entry.first.link != link)
            return false;
        if (entry.second->fast || entry.second->upgrading)
            s.stopPullFast(entry.first, *entry.second);
        points.append(entry.second->point);
        return true;
    });
    std::erase_if(s.pushes, [&](const auto& entry) {
        if (entry.first.link != link)
            return false;
        points.append(entry.second.point);
        return true;
    });
    std::erase_if(s.serves, [&](const auto& entry) {
        if (entry.first.link != link)
            return false;
        s.stopServeFast(entry.first, *entry.second);
        // A serve holds a use of the capture once it has started; giving one back for a serve that
        // had not would take it from another user.
        if (entry.second->started)
            startDetached(s.capture.drop(entry.second->source), kPlaneTag);
        return true;
    });
    std::erase_if(s.playIns, [&](const auto& entry) {
        if (entry.first.link != link)
            return false;
        s.closePlayer(entry.second->pipe.id());
        return true;
    });
    // Once, after all the pushes are gone, so the delay moves in one step instead of one per push.
    s.resync();
    s.maybeIdle();
    return points;
}

std::optional<AudioPoint> SoundPlane::pointOf(AudioLink* link, int stream) const {
    const StreamKey key{link, stream};
    if (const auto pull = m_state->pulls.find(key); pull != m_state->pulls.end())
        return pull->second->point;
    if (const auto push = m_state->pushes.find(key); push != m_state->pushes.end())
        return push->second.point;
    return std::nullopt;
}

void SoundPlane::dropStream(AudioLink* link, int stream) { m_state->endStream({link, stream}, false); }

// Packets that come by the event loop. They go to a pull or to a lend on this computer's speaker;
// one that belongs to neither, such as the last packets of a stream just ended, is counted as a
// stray.
void SoundPlane::heard(AudioLink* link, const QByteArray& frame, std::int64_t arrival) {
    std::optional<AudioPacket> packet = AudioPacket::decode(frame);
    if (!packet)
        return;
    const StreamKey key{link, packet->stream};
    if (const auto pull = m_state->pulls.find(key); pull != m_state->pulls.end()) {
        pull->second->arrive(std::move(*packet), arrival);
    } else if (const auto playIn = m_state->playIns.find(key); playIn != m_state->playIns.end()) {
        playIn->second->arrive(*packet, arrival);
    } else {
        ++m_state->counters.strays;
    }
}

// Mixes one frame: gathers what the local sources and pulls have for `timeUs`, lets `frame` mix it
// by the routes, and hands the results to the players' playouts and the pushes' links. The inboxes
// are emptied first, so that what arrived up to now can still be part of this frame.
void SoundPlane::State::mixFrame(std::int64_t timeUs) {
    if (inboxes)
        inboxes->deliver(pulls);
    FrameInput input;
    input.timeUs = timeUs;
    input.speakerDelayUs = delay.delayUs();
    for (const auto& [name, source] : sources) {
        FrameSource taken;
        taken.point = localSourcePoint(name);
        taken.channels = source->stretch.channels();
        // A source with nothing ready is still listed, with its samples left unset, so the mixer
        // can tell "no sound yet" from silence.
        if (const auto samples = source->stretch.pop(timeUs))
            taken.samples.emplace(samples->begin(), samples->end());
        taken.route = view(taken.point);
        input.sources.push_back(std::move(taken));
    }
    bool lateMoved = false;
    for (const auto& [key, pull] : pulls) {
        // The host plays a fast stream itself.
        if (pull->fast)
            continue;
        FrameSource taken;
        taken.point = pull->point;
        taken.channels = pull->stretch.channels();
        // Read before `pop`, which can change both. A higher skip count, or a lateness known now
        // and not before, means the stream's lateness jumped in this frame.
        const std::uint64_t skips = pull->stretch.counters().skips;
        const bool known = pull->stretch.lateUs().has_value();
        if (const auto samples = pull->stretch.pop(timeUs))
            taken.samples.emplace(samples->begin(), samples->end());
        lateMoved = lateMoved || pull->stretch.counters().skips != skips || (pull->stretch.lateUs() && !known);
        taken.route = view(taken.point);
        taken.waitingPackets = pull->jitter.depth();
        input.sources.push_back(std::move(taken));
    }
    if (const std::optional<RouteView> virtualMic = view({QString(), kVirtualMic}))
        input.virtualMicOn = virtualMic->playing();
    for (const auto& [name, output] : outputs) {
        // The speaker plays at the delay shared with the pushed devices. Another output has nobody
        // to keep in step with and plays as soon as it can: a latency of 20,000 µs and a margin of
        // 10,000 give 30,000.
        const std::int64_t at =
            name == kSpeaker ? delay.delayUs() : output->pipe.latencyUs() + margin.us();
        input.outputs.push_back({name, view(localOutputPoint(name)), at});
    }
    std::vector<StreamKey> pushKeys;
    for (const auto& [key, push] : pushes) {
        FramePush entry;
        // The id is the push's place in `pushKeys`, which is how a result finds its way back to
        // its stream. The two lists must therefore grow together.
        entry.id = int(pushKeys.size());
        entry.point = push.point;
        entry.stream = key.stream;
        entry.sequence = push.seq;
        entry.route = view(push.point);
        // Tells the mixer which of this computer's sources the same link already gets as serves.
        for (const auto& [servedKey, serve] : serves)
            if (servedKey.link == key.link && serve->started)
                entry.served.insert(serve->source);
        pushKeys.push_back(key);
        input.pushes.push_back(std::move(entry));
    }
    FrameResult result = frame.mix(input);
    for (const FrameResult::Played& played : result.played)
        if (const auto output = outputs.find(played.output); output != outputs.end())
            output->second->playout.add(played.samples, played.atUs);
    for (const FrameResult::Sent& sent : result.sent) {
        const auto push = pushes.find(pushKeys[std::size_t(sent.push)]);
        if (push == pushes.end())
            continue;
        push->second.link->sendPacket(sent.packet);
        // Continues from the number the packet really carried, so a frame in which nothing is sent
        // for a push leaves no hole in its numbering.
        push->second.seq = sent.packet.seq + 1;
        ++push->second.sent;
    }
    if (engine)
        for (auto latency = result.latencyMs.cbegin(); latency != result.latencyMs.cend(); ++latency)
            engine->setLatency(latency.key(), latency.value());
    // A skip or a start moves how late a stream plays all at once: the device that serves
    // it plays its own copy by this report, and hears of it now rather than at the next
    // half-second step.
    if (lateMoved)
        sayHeard();
}

// One time is read for all the players, so they are fed up to the same instant. The steps hold
// plain pointers into `outputs`, `playIns` and `ownCopy`, so they have to run before any of those
// entries is erased and are not to be kept for a later tick.
std::vector<NamedStep> SoundPlane::State::feeds() {
    const std::int64_t at = now();
    std::vector<NamedStep> steps;
    for (const auto& [name, output] : outputs) {
        LocalOut* const fed = output.get();
        steps.push_back({name, [fed, at] { feedPlayer(fed->pipe, fed->playout, at); }});
    }
    for (const auto& [key, playIn] : playIns) {
        PlayIn* const fed = playIn.get();
        // No route here plays what a device plays on this speaker: its lend is metered as it
        // plays, under the speaker's own point.
        SoundLevels* const meters = &levels;
        steps.push_back({fed->pipe.id(), [fed, at, meters] {
                             const std::span<const std::int16_t> played = fed->feed(at);
                             if (!played.empty())
                                 meters->meter(AudioPoint{QString(), kSpeaker}.toString(), played);
                         }});
    }
    if (ownCopy) {
        OwnCopy* const fed = ownCopy.get();
        steps.push_back({fed->pipe.id(), [fed, at] { feedPlayer(fed->pipe, fed->playout, at); }});
    }
    return steps;
}

// What the shared delay has to cover: the speaker's latency, when there is a speaker, the margin,
// and the need of each pushed device.
SpeakerDelay::Needs SoundPlane::State::needs() const {
    SpeakerDelay::Needs wanted;
    if (const auto speaker = outputs.find(kSpeaker); speaker != outputs.end())
        wanted.speakerLatencyUs = speaker->second->pipe.latencyUs();
    wanted.outputMarginUs = margin.us();
    for (const auto& [key, push] : pushes)
        wanted.pushNeedsUs.push_back(push.needUs);
    return wanted;
}

void SoundPlane::State::resync() {
    const std::int64_t before = delay.delayUs();
    // An answer comes only when the delay moved. `before` has to be read first, since `applyDelay`
    // shifts what is already queued by the difference.
    if (const std::optional<std::int64_t> moved = delay.resync(needs(), now()))
        applyDelay(*moved, before);
}

void SoundPlane::State::relax() {
    const std::int64_t before = delay.delayUs();
    if (const std::optional<std::int64_t> moved = delay.relax(needs(), now()))
        applyDelay(*moved, before);
}

// Every device pushed to plays as late as this computer's speaker does.
void SoundPlane::State::applyDelay(std::int64_t us, std::int64_t before) {
    // What the speaker holds already moves with the delay, as the frames mixed from now on do: a
    // device that plays its own copy by how late this speaker plays hears of the new delay at
    // once, and a speaker left to steer a move under 12 ms away would take half a minute for it.
    if (const auto speaker = outputs.find(kSpeaker); speaker != outputs.end() && before > 0)
        speaker->second->playout.retime(us - before);
    const int ms = int(us / 1000);
    for (const auto& [key, push] : pushes) {
        push.link->send({{QStringLiteral("type"), QStringLiteral("delay")}, {QStringLiteral("stream"), key.stream},
                         {QStringLiteral("ms"), ms}});
        // A route still starting is left out: its latency is what the start returns at its end.
        if (engine && engine->route(push.point).state == AudioState::on)
            engine->setLatency(push.point, ms);
    }
    if (engine && engine->route({QString(), kSpeaker}).state == AudioState::on)
        engine->setLatency({QString(), kSpeaker}, ms);
    changed();
}

// Sums how often the players ran dry, both the outputs and the lends, and lets the margin decide
// by it; the own copy is not counted. A changed margin is part of the speaker's need, hence the
// `resync`.
void SoundPlane::State::adaptMargin() {
    std::uint64_t starves = 0;
    for (const auto& [name, output] : outputs)
        starves += output->playout.counters().starves;
    for (const auto& [key, playIn] : playIns)
        starves += playIn->playout.counters().starves;
    if (margin.adapt(starves, now()))
        resync();
}

// Tells each device that plays on this speaker how much delay it has to allow for. A lend with no
// figure yet sends nothing.
void SoundPlane::State::sayNeeds() {
    for (const auto& [key, playIn] : playIns)
        if (const std::optional<int> need = playIn->needMs(margin.us()))
            playIn->link->send({{QStringLiteral("type"), QStringLiteral("needs")},
                                {QStringLiteral("stream"), key.stream},
                                {QStringLiteral("ms"), *need}});
}

void SoundPlane::State::maybeIdle() {
    const SoundActivity activity{engine && engine->anyOn(), !serves.empty(), !playIns.empty()};
    // The name is qualified because the member function hides the free one of the same name. The
    // plane counts as busy while a route is on, a device is served, or a device plays here.
    if (parvolan::maybeIdle(activity, *tick, levels))
        changed();
}

void SoundPlane::State::captured(const AudioCaptured& chunk) {
    // With a wire, the same batches come off the capture thread and are cut there.
    if (plain)
        return;
    AudioPacketizer* const packetizer = capture.packetizer(chunk.source, chunk.channels);
    if (!packetizer || chunk.channels <= 0)
        return;
    const std::int64_t at = now();
    const std::int64_t frames = std::int64_t(chunk.samples.size()) / chunk.channels;
    // The batch arrives once its last frame is captured, so its start lies its own length back:
    // 960 stereo samples are 480 frames, 10,000 µs at 48 kHz, and a batch arriving at 1,000,000 is
    // stamped 990,000.
    const std::vector<AudioPacket> packets = packetizer->add(chunk.samples, at - frames * 1'000'000 / kSampleRate);
    heardPackets(chunk.source, chunk.samples, packets, at, {});
}

// The time taken here is when the owner's thread got the batch, which may be well after the
// capture; the packets keep the times the wire gave them.
void SoundPlane::State::cutOnWire(PlainSender::Cut cut) {
    heardPackets(cut.source, cut.samples, cut.packets, now(), cut.sent);
}

// Where both ways of cutting meet: the packets go to the local source, to the own copy, and to the
// serves the wire does not send to. `sentOnWire` is empty when the batch was cut on this thread.
void SoundPlane::State::heardPackets(const QString& source, const std::vector<std::int16_t>& samples,
                                     const std::vector<AudioPacket>& packets, std::int64_t at,
                                     const std::vector<std::pair<AudioLink*, int>>& sentOnWire) {
    const auto local = sources.find(source);
    const bool system = source == kSystem;
    // Silence from the host's own copy proves nothing while this computer plays none.
    if (system) {
        // Follows a loud batch at once and fades by a tenth with each quieter one: a level of 1.0
        // followed by silence reads 0.9, then 0.81.
        ownLevel = std::max(AudioMix::level(samples), 0.9 * ownLevel);
        if (lastCapturedAt)
            longestCaptureWait = std::max(longestCaptureWait, at - *lastCapturedAt);
        lastCapturedAt = at;
    }
    for (const auto& [link, stream] : sentOnWire)
        if (const auto serve = serves.find(StreamKey{link, stream});
            serve != serves.end())
            serve->second->sent += std::int64_t(packets.size());
    for (const AudioPacket& packet : packets) {
        ++counters.captured[source];
        if (local != sources.end())
            local->second->jitter.push(packet, at);
        if (system && ownCopy)
            ownCopy->playout.add(packet.samples, packet.time + ownCopy->delayUs);
        for (const auto& [key, serve] : serves) {
            // What the wire sends is never sent here too, even a batch cut before it took the serve.
            if (serve->source != source || !serve->started || serve->fast || onWire.contains(key))
                continue;
            // A copy for each serve, as the same packet goes to several devices under different
            // stream numbers.
            AudioPacket served = packet;
            served.stream = key.stream;
            serve->link->sendPacket(served);
            ++serve->sent;
        }
    }
}

// Brings the wire's view in line with the captures, serves and pulls: works out what should be cut
// and sent there, and hands it over where it differs from the last time. It can be called freely
// after any change, and does nothing when there is no wire.
void SoundPlane::State::syncPlain() {
    if (!plain)
        return;
    std::map<QString, PlainSender::Source> cutting;
    for (const auto& [source, channels] : {std::pair{kMic, 1}, std::pair{kSystem, 2}})
        if (const AudioPacketizer* packetizer = capture.packetizer(source, channels))
            cutting[source] = PlainSender::Source{channels, packetizer};
    std::vector<PlainSender::Serve> table;
    std::set<StreamKey> keys;
    for (const auto& [key, serve] : serves) {
        if (!serve->started || serve->fast || serve->link->isClosed() || !cutting.contains(serve->source))
            continue;
        const std::shared_ptr<MessageChannel> channel = serve->link->channel();
        if (!channel)
            continue;
        channel->moveNetworkTo(plain->thread());
        // A channel that cannot send from any thread stays out of the table and out of `onWire`,
        // so `heardPackets` goes on sending for it from this thread.
        if (!channel->sendsFromAnyThread())
            continue;
        table.push_back(PlainSender::Serve{serve->source, channel, key.link, key.stream});
        keys.insert(key);
    }
    // A device's sound read here is read off this event loop too.
    for (const auto& [key, pull] : pulls)
        if (!pull->fast && !key.link->isClosed())
            if (const std::shared_ptr<MessageChannel> channel = key.link->channel())
                channel->moveNetworkTo(plain->thread());
    inboxes->sync(pulls);
    // Comparing first spares the sender's lock, which the wire thread holds while it cuts and
    // sends. A copy is kept because the original is moved into the sender.
    if (cutting != wireSources) {
        wireSources = cutting;
        plain->setSources(std::move(cutting));
    }
    if (table != wireServes) {
        wireServes = table;
        plain->setServes(std::move(table));
    }
    // From here on `heardPackets` skips these streams and takes up those that left the table. Both
    // run on this thread, so no batch is handled with the old set and the new table.
    onWire = std::move(keys);
}

// The host ended a capture: the devices it was served to hear it stopped, and the route here that
// needed it is failed by the engine.
void SoundPlane::State::captureEnded(const QString& source) {
    capture.ended(source);
    // Keeps the ended serves and their links alive after they leave the table, for the "stop" sent
    // below.
    std::vector<std::pair<StreamKey, std::shared_ptr<Serve>>> ended;
    std::erase_if(serves, [&](const auto& entry) {
        if (entry.second->source != source)
            return false;
        ended.emplace_back(entry);
        return true;
    });
    // The wire lets the ended serves go before their "stop" is said: no packet follows it.
    syncPlain();
    for (const auto& [key, serve] : ended) {
        stopServeFast(key, *serve);
        serve->link->send({{QStringLiteral("type"), QStringLiteral("stop")}, {QStringLiteral("stream"), key.stream}});
    }
    sources.erase(source);
    // The use ended with the capture, so the point is forgotten here; otherwise a later stop would
    // give back a use it no longer has. The system's capture belongs to the point of kind
    // `kSound`.
    heldCaptures.remove({QString(), source == kMic ? kMic : kSound});
    if (source == kSystem)
        ownSyncLater();
    syncSteps();
    // Run after the serves, the source and the held use are gone, so the engine sees the tables as
    // they are now; `maybeIdle` then finds out whether anything is left to tick for.
    changed();
    maybeIdle();
}

} // namespace parvolan
