// The fast road: a device's source played by the host itself, straight off the cable or from
// sealed datagrams, and this computer's capture sent by the host to a device that asked for it.
// The plane only agrees the road with the device, keeps the host's output and gain in line with
// the routes, moves running streams when the cable comes or goes, and falls back to the plain
// stream when the datagrams stop coming.

#include "app/services/sound_media/sound_plane_state.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_io.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace parvolan {

using namespace plane_words;

namespace {

const QString kFastTag = QStringLiteral("Sound fast road");
// Datagrams that carry nothing for this long are given up for the stream...
constexpr std::int64_t kStallUs = 3'000'000;
// ...and not offered to that device again for this long.
constexpr std::int64_t kBanUs = 60'000'000;
constexpr std::chrono::milliseconds kWatchEvery{200};
// The host's numbers of a fast stream go into the log this often, so a stream that sounds wrong
// can be read back afterwards without a line per reading.
constexpr std::int64_t kTellEveryUs = 5'000'000;

Task<void> quietly(Task<void> call) {
    try {
        co_await std::move(call);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A fast-road call failed: ") + QString::fromUtf8(e.what()), kFastTag);
    }
}

Task<void> readFastIn(std::shared_ptr<SoundPlane::State> s) {
    if (s->readingFast || !s->io)
        co_return;
    s->readingFast = true;
    QHash<FastStatsKey, FastStats> stats;
    try {
        stats = co_await s->io->fastStats();
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("No fast-road numbers: ") + QString::fromUtf8(e.what()), kFastTag);
    }
    s->readingFast = false;
    if (s->alive)
        s->fastRead(stats);
}

} // namespace

bool SoundPlane::playsFast(const AudioPoint& point) const {
    return std::any_of(m_state->pulls.begin(), m_state->pulls.end(),
                       [&](const auto& entry) { return entry.second->fast && entry.second->point == point; });
}

bool SoundPlane::State::onCable(const QString& device) const { return engine && engine->onCable(device); }

std::optional<QString> SoundPlane::State::fastRoad(const QString& device) const {
    if (!engine)
        return std::nullopt;
    const AudioHardware& hardware = engine->hardware();
    // A browser page has no host of its own to take datagrams: it never gets the road.
    if (!hardware.fastPlay || isBrowserKey(device))
        return std::nullopt;
    if (onCable(device))
        return kCable;
    if (!hardware.fastUdp)
        return std::nullopt;
    const auto failed = udpFailures.find(device);
    if (failed != udpFailures.end() && now() - failed.value() < kBanUs)
        return std::nullopt;
    return kUdp;
}

QString SoundPlane::State::fastTo(const AudioPoint& point) const {
    if (point.kind == kMic && engine && engine->route({QString(), kVirtualMic}).on)
        return kVirtualMic;
    return kSpeaker;
}

double SoundPlane::State::fastGain(const AudioPoint& point) const {
    if (!engine)
        return 0.0;
    const AudioRoute& destination = engine->route({QString(), fastTo(point)});
    if (!destination.on)
        return 0.0;
    return std::clamp(engine->route(point).volume * destination.volume, 0.0, 2.0);
}

Task<bool> playFast(std::shared_ptr<SoundPlane::State> s, StreamKey key, std::optional<FastUdpPlace> place) {
    const auto found = s->pulls.find(key);
    if (found == s->pulls.end() || !s->io)
        co_return false;
    Pull* const pull = found->second.get();
    const QString to = s->fastTo(pull->point);
    const double gain = s->fastGain(pull->point);
    const std::shared_ptr<AudioLink> link = pull->link;
    bool ok = false;
    try {
        ok = co_await s->io->fastPlay(pull->jitter.channels(), peerOf(key), key.stream, to, pull->udp, gain);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("The host did not play fast: ") + QString::fromUtf8(e.what()), kFastTag);
    }
    const auto current = s->pulls.find(key);
    if (!s->alive || current == s->pulls.end() || current->second.get() != pull) {
        if (ok && s->alive)
            startDetached(quietly(s->io->fastStop(peerOf(key), false, key.stream,
                                                  pull->udp ? std::optional<std::int64_t>(pull->udp->tag) : std::nullopt)),
                          kFastTag);
        co_return false;
    }
    pull->to = to;
    if (!ok) {
        s->stopPullFast(key, *pull);
        current->second = pull->fresh();
        link->send({{QStringLiteral("type"), QStringLiteral("slow")}, {QStringLiteral("stream"), key.stream}});
        co_return false;
    }
    if (pull->udp && place)
        startDetached(quietly(s->io->fastUdpHello(pull->udp->tag, *place)), kFastTag);
    pull->fast = true;
    pull->gain = gain;
    pull->fastSince = s->now();
    pull->lastMoved = pull->fastSince;
    // A step the serving device gave while the stream was plain is the host's to keep now.
    pull->keptStepMs.reset();
    s->keepStep(key, *pull);
    s->watchFast();
    co_return true;
}

namespace {

// What the host is told to send a stream by: the device's datagram parameters and this
// computer's place to send them from, or neither for the cable.
struct SendRoad {
    std::optional<FastUdp> udp;
    std::optional<FastUdpPlace> place;
};

// The datagram road, when the device gave usable parameters and the host has a place to send
// from.
Task<std::optional<SendRoad>> datagramRoad(std::shared_ptr<SoundPlane::State> s, bool hostSendsDatagrams, QJsonValue wire) {
    SendRoad road;
    road.udp = FastUdp::fromWire(wire);
    if (!hostSendsDatagrams || !road.udp || road.udp->ips.isEmpty())
        co_return std::nullopt;
    try {
        road.place = co_await s->io->fastUdpPlace();
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("No datagram place here: ") + QString::fromUtf8(e.what()), kFastTag);
    }
    if (!road.place || !s->alive || !s->io)
        co_return std::nullopt;
    co_return road;
}

// The cable road: only a device this computer's cable reaches is sent to over it.
std::optional<SendRoad> cableRoad(const SoundPlane::State& s, const QString& peer) {
    if (!s.onCable(peer))
        return std::nullopt;
    return SendRoad();
}

// Has the host send the stream by `road` and, while the serve is still the one asked for, marks
// it fast; a send the host started for a serve that went meanwhile is stopped again.
Task<bool> hostSends(std::shared_ptr<SoundPlane::State> s, StreamKey key, std::shared_ptr<Serve> serve, QString peer,
                     SendRoad road) {
    bool ok = false;
    try {
        ok = co_await s->io->fastSend(peer, serve->source, key.stream, road.udp);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("The host did not send fast: ") + QString::fromUtf8(e.what()), kFastTag);
    }
    const auto current = s->serves.find(key);
    if (!s->alive || current == s->serves.end() || current->second != serve) {
        if (ok && s->io)
            startDetached(quietly(s->io->fastStop(peer, true, key.stream,
                                                  road.udp ? std::optional<std::int64_t>(road.udp->tag) : std::nullopt)),
                          kFastTag);
        co_return false;
    }
    serve->fast = ok;
    serve->udp = ok ? road.udp : std::nullopt;
    serve->place = ok ? road.place : std::nullopt;
    s->syncPlain();
    co_return ok;
}

} // namespace

Task<bool> sendFast(std::shared_ptr<SoundPlane::State> s, StreamKey key, std::shared_ptr<Serve> serve, QString road,
                    QJsonValue wire) {
    if (!s->engine || !s->io)
        co_return false;
    const AudioHardware hardware = s->engine->hardware();
    const QString peer = peerOf(key);
    // A browser page cannot point this computer's datagrams anywhere: it never sends by the road.
    if (!hardware.fastSend || isBrowserKey(peer))
        co_return false;
    std::optional<SendRoad> way;
    if (road == kUdp)
        way = co_await datagramRoad(s, hardware.fastUdp, std::move(wire));
    else
        way = cableRoad(*s, peer);
    if (!way)
        co_return false;
    const bool ok = co_await hostSends(std::move(s), std::move(key), std::move(serve), peer, std::move(*way));
    co_return ok;
}

QJsonObject roadSaid(const Serve& serve) {
    if (!serve.fast)
        return {};
    QJsonObject said{{QStringLiteral("fast"), serve.udp ? kUdp : kCable}};
    if (serve.place)
        said.insert(QStringLiteral("udp"), serve.place->toWire());
    return said;
}

// The serving device's common delay runs from its capture to the sound here; the host's player
// counts from the packets' age, which leaves out their way here. Every device that plays the
// stream therefore holds the step less its own way, so all of them, and the server's own copy
// of the same delay, sound together.
std::optional<double> SoundPlane::State::stepHeldMs(const Pull& pull) const {
    if (!pull.stepUs)
        return std::nullopt;
    return std::max(double(*pull.stepUs) / 1000.0 - wayMs(pull), 0.0);
}

void SoundPlane::State::keepStep(const StreamKey& key, Pull& pull) {
    const std::optional<double> held = stepHeldMs(pull);
    if (!held || !io || !pull.fast)
        return;
    // A quarter of a millisecond, as the reports: the measured way moves a little every reading.
    if (pull.keptStepMs && std::abs(*pull.keptStepMs - *held) < 0.25)
        return;
    pull.keptStepMs = held;
    startDetached(quietly(io->fastStep(*held, peerOf(key), key.stream)), kFastTag);
}

void SoundPlane::State::dropStep(const StreamKey& key, Pull& pull) {
    if (!io || !pull.fast)
        return;
    pull.keptStepMs.reset();
    startDetached(quietly(io->fastStep(0.0, peerOf(key), key.stream)), kFastTag);
}

void SoundPlane::State::stopPullFast(const StreamKey& key, const Pull& pull) {
    if (!io)
        return;
    startDetached(quietly(io->fastStop(peerOf(key), false, key.stream,
                                       pull.udp ? std::optional<std::int64_t>(pull.udp->tag) : std::nullopt)),
                  kFastTag);
}

void SoundPlane::State::stopServeFast(const StreamKey& key, Serve& serve) {
    if (!serve.fast)
        return;
    serve.fast = false;
    if (io)
        startDetached(quietly(io->fastStop(peerOf(key), true, key.stream,
                                           serve.udp ? std::optional<std::int64_t>(serve.udp->tag) : std::nullopt)),
                      kFastTag);
    serve.udp.reset();
    serve.place.reset();
    syncPlain();
}

// The datagrams stopped: the device sends plain packets again, and is not offered the road for a while.
void SoundPlane::State::udpFailed(const StreamKey& key) {
    const auto found = pulls.find(key);
    if (found == pulls.end())
        return;
    udpFailures.insert(found->second->point.device, now());
    // Said once per stall: whoever hears the sound change can read why, and for how long.
    LoggingService::info(QStringLiteral("Fast stream %1 from %2: no datagrams for %3 s, plain packets again;"
                                        " no datagram road to it for %4 s")
                             .arg(key.stream)
                             .arg(found->second->point.device)
                             .arg(kStallUs / 1'000'000)
                             .arg(kBanUs / 1'000'000),
                         kFastTag);
    stopPullFast(key, *found->second);
    const std::shared_ptr<AudioLink> link = found->second->link;
    found->second = found->second->fresh();
    // The plain packets are read off this event loop from now on too, where the link's network
    // works: left to the event loop, they wait behind the window's work and come in bunches.
    syncPlain();
    link->send({{QStringLiteral("type"), QStringLiteral("slow")}, {QStringLiteral("stream"), key.stream}});
}

void SoundPlane::State::watchFast() {
    if (fastWatch && fastWatch->isActive())
        return;
    if (!fastWatch) {
        fastWatch = std::make_unique<QTimer>();
        fastWatch->setInterval(kWatchEvery);
        State* const self = this;
        QObject::connect(fastWatch.get(), &QTimer::timeout, fastWatch.get(), [self] {
            const bool anyFast = std::any_of(self->pulls.begin(), self->pulls.end(),
                                             [](const auto& entry) { return entry.second->fast; });
            if (!anyFast) {
                self->fastWatch->stop();
                return;
            }
            if (self->self.expired())
                return;
            startDetached(readFastIn(self->self.lock()), kFastTag);
        });
    }
    fastWatch->start();
}

void SoundPlane::State::fastRead(const QHash<FastStatsKey, FastStats>& stats) {
    const std::int64_t at = now();
    std::vector<StreamKey> stalled;
    bool jumped = false;
    for (const auto& [key, pull] : pulls) {
        if (!pull->fast)
            continue;
        const auto entry = stats.find(FastStatsKey{peerOf(key), key.stream});
        if (entry == stats.end())
            continue;
        const FastStats& read = entry.value();
        if (pull->udp) {
            if (read.pieces != pull->lastPieces) {
                pull->lastPieces = read.pieces;
                pull->lastMoved = at;
            } else if (at - std::max(pull->lastMoved, pull->fastSince) > kStallUs) {
                stalled.push_back(key);
                continue;
            }
        }
        pull->stats = read;
        pull->measuredUs = heardByClock(*pull, read);
        // The way is what the device's capture times leave of the lateness once the player's own
        // part is taken off; slowly, for what the player holds moves with every packet.
        if (const std::optional<std::int64_t> heard = pull->measuredUs) {
            const double way = std::max(double(*heard) / 1000.0 - read.age - read.held - std::max(read.out, 0.0), 0.0);
            pull->wayMs = pull->wayMs ? *pull->wayMs + (way - *pull->wayMs) * 0.25 : way;
            // The player restarted later after running dry, or spliced: the server's own copy
            // hears of it now, not at the next half-second step.
            jumped = jumped || (pull->lastHeardUs && std::abs(*heard - *pull->lastHeardUs) > 2'000);
        }
        // The way is learnt as it comes: the hold follows it.
        keepStep(key, *pull);
        if (at - pull->statsToldAt >= kTellEveryUs) {
            pull->statsToldAt = at;
            LoggingService::info(QStringLiteral("Fast stream %1 from %2: %3 spread %4ms gap %5ms step %6 way %7 heard %8")
                                     .arg(key.stream)
                                     .arg(pull->point.device, read.toString())
                                     .arg(read.spread, 0, 'f', 1)
                                     .arg(read.maxGap, 0, 'f', 1)
                                     .arg(pull->keptStepMs ? QString::number(*pull->keptStepMs, 'f', 2) : QStringLiteral("none"))
                                     .arg(QString::number(wayMs(*pull), 'f', 2) +
                                          (pull->wayMs ? QStringLiteral("ms measured") : QStringLiteral("ms guessed")))
                                     .arg(pull->lastHeardUs ? QString::number(double(*pull->lastHeardUs) / 1000.0, 'f', 2)
                                                            : QStringLiteral("none")),
                                 kFastTag);
        }
        levels.raise(pull->point.toString(), read.peak);
        if (engine && engine->route(pull->point).state == AudioState::on)
            engine->setLatency(pull->point, int(std::lround(read.age + wayMs(*pull) + read.held +
                                                            std::max(read.out, 0.0))));
    }
    for (const StreamKey& key : stalled)
        udpFailed(key);
    if (jumped)
        sayHeard();
    fastVolumes();
}

namespace {

// A running pull moves to `road`: the host gets its player first, then the device is asked to
// send there; its "fasted" finishes the move.
Task<void> moveToRoad(std::shared_ptr<SoundPlane::State> s, StreamKey key, QString road) {
    const auto found = s->pulls.find(key);
    if (found == s->pulls.end() || !s->io)
        co_return;
    Pull* const pull = found->second.get();
    const std::shared_ptr<AudioLink> link = pull->link;
    pull->upgrading = true;
    const auto stillHere = [&s, &key, pull] {
        const auto current = s->pulls.find(key);
        return s->alive && s->io && current != s->pulls.end() && current->second.get() == pull;
    };
    std::optional<FastUdpPlace> place;
    if (road == kUdp) {
        try {
            place = co_await s->io->fastUdpPlace();
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("No datagram place here: ") + QString::fromUtf8(e.what()), kFastTag);
        }
        if (!place || !stillHere()) {
            if (stillHere())
                pull->upgrading = false;
            co_return;
        }
        pull->udp = FastUdp::fresh(*QRandomGenerator::system());
    } else {
        pull->udp.reset();
    }
    const QString to = s->fastTo(pull->point);
    const double gain = s->fastGain(pull->point);
    const std::optional<FastUdp> udp = pull->udp;
    bool ok = false;
    try {
        ok = co_await s->io->fastPlay(pull->jitter.channels(), peerOf(key), key.stream, to, udp, gain);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("The host did not play fast: ") + QString::fromUtf8(e.what()), kFastTag);
    }
    if (!stillHere() || !ok) {
        if ((ok || udp) && s->alive && s->io)
            startDetached(quietly(s->io->fastStop(peerOf(key), false, key.stream,
                                                  udp ? std::optional<std::int64_t>(udp->tag) : std::nullopt)),
                          kFastTag);
        if (stillHere()) {
            pull->upgrading = false;
            pull->udp.reset();
        }
        co_return;
    }
    pull->to = to;
    pull->gain = gain;
    QJsonObject ask{{QStringLiteral("type"), QStringLiteral("fast")}, {QStringLiteral("stream"), key.stream},
                    {QStringLiteral("road"), road}};
    if (udp)
        ask.insert(QStringLiteral("udp"), udp->toWire(place));
    link->send(ask);
}

} // namespace

void SoundPlane::State::fasted(const StreamKey& key, const QJsonObject& answer) {
    const auto found = pulls.find(key);
    const bool ok = answer.value(QLatin1String("ok")) == QJsonValue(true);
    if (found == pulls.end() || !found->second->upgrading) {
        // The move was given up here meanwhile (the cable changed again): a device that went
        // fast anyway is asked back to the plain stream, which is all this side plays now.
        if (ok && found != pulls.end())
            found->second->link->send({{QStringLiteral("type"), QStringLiteral("slow")}, {QStringLiteral("stream"), key.stream}});
        return;
    }
    Pull& pull = *found->second;
    pull.upgrading = false;
    const QString road = answer.value(QLatin1String("fast")).toString();
    const bool sameRoad = pull.udp ? road == kUdp : road == kCable;
    if (!ok || !sameRoad) {
        stopPullFast(key, pull);
        pull.udp.reset();
        if (ok)
            pull.link->send({{QStringLiteral("type"), QStringLiteral("slow")}, {QStringLiteral("stream"), key.stream}});
        return;
    }
    if (pull.udp && io)
        if (const std::optional<FastUdpPlace> place = FastUdpPlace::fromWire(answer.value(QLatin1String("udp"))))
            startDetached(quietly(io->fastUdpHello(pull.udp->tag, *place)), kFastTag);
    pull.fast = true;
    pull.fastSince = now();
    pull.lastMoved = pull.fastSince;
    pull.keptStepMs.reset();
    keepStep(key, pull);
    watchFast();
    changed();
}

// The devices on the cable changed. A serve sent over the cable to a device it no longer reaches
// goes on plainly; a pull whose road is no longer the one it runs on goes plain and, where a
// road is left and its route is on, moves to that road.
void SoundPlane::State::cablesChanged() {
    for (auto& [key, serve] : serves)
        if (serve->fast && !serve->udp && !onCable(peerOf(key)))
            stopServeFast(key, *serve);
    std::vector<StreamKey> keys;
    for (const auto& [key, pull] : pulls)
        keys.push_back(key);
    for (const StreamKey& key : keys) {
        const auto found = pulls.find(key);
        if (found == pulls.end())
            continue;
        const std::optional<QString> road = fastRoad(found->second->point.device);
        Pull* pull = found->second.get();
        const bool onHost = pull->fast || pull->upgrading;
        if (onHost && (!pull->udp) != (road == kCable)) {
            stopPullFast(key, *pull);
            const std::shared_ptr<AudioLink> link = pull->link;
            found->second = pull->fresh();
            pull = found->second.get();
            // The device sends plain packets again until the move below is agreed, so the
            // stream is heard meanwhile.
            link->send({{QStringLiteral("type"), QStringLiteral("slow")}, {QStringLiteral("stream"), key.stream}});
        }
        if (!pull->fast && !pull->upgrading && road && engine && engine->route(pull->point).on && !self.expired())
            startDetached(moveToRoad(self.lock(), key, *road), kFastTag);
    }
}

void SoundPlane::cablesChanged() { m_state->cablesChanged(); }

void SoundPlane::touched() {
    m_state->fastVolumes();
}

// The routes' volumes and the virtual microphone's state change without telling the host: every
// change the engine shows, and every reading, brings the fast players in line.
void SoundPlane::State::fastVolumes() {
    if (!io)
        return;
    for (const auto& [key, pull] : pulls) {
        if (!pull->fast)
            continue;
        const QString to = fastTo(pull->point);
        const double gain = fastGain(pull->point);
        if (to != pull->to) {
            pull->to = to;
            pull->gain = gain;
            // The player the host makes for the new output starts without the step the old one
            // kept.
            startDetached(
                [](QPointer<AudioIO> host, int channels, QString peer, int stream, QString output,
                   std::optional<FastUdp> udp, double level, std::optional<double> step) -> Task<void> {
                    if (!host)
                        co_return;
                    const bool played = co_await host->fastPlay(channels, peer, stream, output, udp, level);
                    if (played && step && host)
                        co_await host->fastStep(*step, peer, stream);
                }(io, pull->jitter.channels(), peerOf(key), key.stream, to, pull->udp, gain, stepHeldMs(*pull)),
                kFastTag);
        } else if (gain != pull->gain) {
            LoggingService::info(QStringLiteral("Fast stream %1 from %2: gain %3 (was %4)")
                                     .arg(key.stream)
                                     .arg(pull->point.device)
                                     .arg(gain)
                                     .arg(pull->gain),
                                 kFastTag);
            pull->gain = gain;
            startDetached(quietly(io->fastVolume(peerOf(key), key.stream, gain)), kFastTag);
        }
    }
}

} // namespace parvolan
