// Keeping several speakers in step: the pulling side reports how late it plays a device's sound,
// the serving side gives two or more devices that play its capture one common delay, and this
// computer's own copy of its sound is played as late as the devices play it, with the host's
// direct output hushed.

#include "app/services/sound_media/sound_plane_state.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_io.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parvolan {

using namespace plane_words;

namespace {

const QString kInStepTag = QStringLiteral("Sound in step");
// A copy no longer needed lives this long, so a short gap in serving does not unhush the output.
constexpr std::int64_t kOwnLingerUs = 3'000'000;
// A common delay falls only after this long of a surplus above 3 ms.
constexpr std::int64_t kStepRelaxUs = 8'000'000;
constexpr std::int64_t kTellPlainUs = 5'000'000;

QString bufferNumbers(const JitterBuffer& jitter, const SourceStretch& stretch) {
    const JitterBuffer::Counters& c = jitter.counters();
    const std::optional<std::int64_t> late = stretch.lateUs();
    return QStringLiteral("played %1 lost %2 late %3 dry %4 skipped %5 restarts %6 target %7 depth %8 jitter %9ms,"
                          " stretch restarts %10 skips %11 %12ppm late %13")
        .arg(c.played)
        .arg(c.lost)
        .arg(c.late)
        .arg(c.underruns)
        .arg(c.skipped)
        .arg(c.restarts)
        .arg(jitter.target())
        .arg(jitter.depth())
        .arg(jitter.jitter() / 1000.0, 0, 'f', 1)
        .arg(stretch.counters().restarts)
        .arg(stretch.counters().skips)
        .arg((stretch.rate() - 1.0) * 1e6, 0, 'f', 0)
        .arg(late ? QStringLiteral("%1ms").arg(double(*late) / 1000.0, 0, 'f', 1) : QStringLiteral("none"));
}

// The link's clock as this side maps the device's onto its own: an error in it is an offset
// between the device's own copy and this computer's speaker.
QString clockNumbers(const ClockSync& clock) {
    const std::optional<double> offset = clock.offset();
    const std::optional<double> way = clock.oneWayMs();
    if (!offset || !way)
        return QStringLiteral("none");
    return QStringLiteral("offset %1ms way %2ms over %3 pongs")
        .arg(*offset / 1000.0, 0, 'f', 2)
        .arg(*way, 0, 'f', 2)
        .arg(clock.sampleCount());
}

Task<void> hush(QPointer<AudioIO> io, bool on) {
    if (io)
        co_await io->hushSound(on);
}

} // namespace

bool SoundPlane::State::liveRoute(const AudioPoint& point) const {
    if (!engine)
        return false;
    const AudioRoute& route = engine->route(point);
    return route.on && route.state == AudioState::on;
}

// Whether what this computer plays of `point` is delayed with the speakers it plays on.
bool SoundPlane::State::inStep(const AudioPoint& point) const {
    if (!liveRoute(point))
        return false;
    if (outputs.contains(kSpeaker) && liveRoute({QString(), kSpeaker}))
        return true;
    return std::any_of(pushes.begin(), pushes.end(), [&](const auto& entry) {
        return entry.second.point.device != point.device && liveRoute(entry.second.point);
    });
}

bool SoundPlane::State::inStepElsewhere() const {
    if (!liveRoute({QString(), kSound}))
        return false;
    return std::any_of(pushes.begin(), pushes.end(), [&](const auto& entry) {
        return !entry.second.point.isHere() && liveRoute(entry.second.point);
    });
}

bool SoundPlane::State::serving() const {
    return std::any_of(serves.begin(), serves.end(),
                       [](const auto& entry) { return entry.second->started && entry.second->source == kSystem; });
}

std::int64_t SoundPlane::State::speakerErrorUs() const {
    const auto speaker = outputs.find(kSpeaker);
    if (speaker == outputs.end() || !speaker->second->playout.playing())
        return 0;
    return std::llround(speaker->second->playout.errorUs());
}

void SoundPlane::State::sayHeard() {
    for (auto& [key, pull] : pulls) {
        if (pull->point.kind != kSound)
            continue;
        std::optional<std::int64_t> heard;
        std::optional<std::int64_t> need;
        if (pull->fast) {
            if (!pull->stats)
                continue;
            // From capture there to sound here: the packets' age when they left, their way here,
            // what the player holds and the output's own delay. The own copy there is played that
            // late, so none of it may be left out, nor cut to whole milliseconds. Where the
            // device says when it captured what, that is measured instead: the way is then known
            // rather than guessed.
            // The need is kept as finely: the common delay of several devices is made from it.
            const FastStats& read = *pull->stats;
            const double after = read.age + wayMs(*pull) + std::max(read.out, 0.0);
            heard = pull->measuredUs.value_or(std::llround((read.held + after) * 1000.0));
            if (read.jitterTarget)
                need = std::llround((*read.jitterTarget + after) * 1000.0);
        } else if (inStep(pull->point)) {
            const std::optional<std::int64_t> late = pull->stretch.lateUs();
            if (!late)
                continue;
            // The speaker plays each frame at its time plus the delay, but for the timing error
            // its playout has not steered away yet: that is heard too, so it is said too.
            heard = *late + delay.delayUs() + speakerErrorUs();
        }
        // The report is what the own copy there is played by, on either road: a change held back
        // for being small would stay as an offset between the two for as long as the stream lasts.
        constexpr std::int64_t tolerance = 250;
        const bool needMoved = need && (!pull->lastNeedUs || std::abs(*need - *pull->lastNeedUs) >= 2'000);
        const bool heardMoved = heard != pull->lastHeardUs &&
                                (!heard || !pull->lastHeardUs || std::abs(*heard - *pull->lastHeardUs) >= tolerance);
        if (!needMoved && !heardMoved)
            continue;
        pull->lastHeardUs = heard;
        if (need)
            pull->lastNeedUs = need;
        QJsonObject report{{QStringLiteral("type"), QStringLiteral("heard")},
                           {QStringLiteral("stream"), key.stream},
                           {QStringLiteral("us"), heard ? QJsonValue(qint64(*heard)) : QJsonValue()}};
        if (pull->fast)
            report.insert(QStringLiteral("fast"), true);
        if (need)
            report.insert(QStringLiteral("need"), qint64(*need));
        pull->link->send(report);
    }
}

double SoundPlane::State::wayMs(const Pull& pull) const {
    return pull.wayMs.value_or(options.roadMs(*pull.link));
}

std::optional<std::int64_t> SoundPlane::State::heardByClock(Pull& pull, const FastStats& read) {
    if (!pull.anchor || !read.playedPosition || !read.playedAtUs)
        return std::nullopt;
    constexpr double kFramesPerUs = 48000.0 / 1e6;
    const double whole = std::floor(*read.playedPosition);
    // Positions wrap at 2^32: the nearer way round from the anchor is the one meant.
    const auto ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(whole) - pull.anchor->position);
    const double theirs = double(pull.anchor->capturedUs) + (double(ahead) + *read.playedPosition - whole) / kFramesPerUs;
    const std::optional<std::int64_t> captured = pull.link->clock().toLocal(std::llround(theirs), now());
    if (!captured)
        return std::nullopt;
    // Every fast player, the own copy there too, keeps its delay from the end of the newest
    // packet due rather than from its first frame: the report counts the same way, so that the
    // copy played by it sounds with this one.
    const std::int64_t heard =
        std::llround(*read.playedAtUs + (std::max(read.out, 0.0) + std::max(read.packetMs, 0.0)) * 1000.0) - *captured;
    // A player that has not yet played what the anchor counts from, or an anchor of another
    // start of the stream, says nothing true: the estimate stands then.
    if (heard <= 0 || heard > 2'000'000)
        return std::nullopt;
    return heard;
}

namespace {

Task<void> sendAnchors(std::shared_ptr<SoundPlane::State> s) {
    if (!s->io)
        co_return;
    const QHash<FastStatsKey, FastAnchor> anchors = co_await s->io->fastAnchors();
    for (const auto& [key, serve] : s->serves) {
        if (!serve->fast || !serve->started)
            continue;
        const auto anchor = anchors.find(FastStatsKey{peerOf(key), key.stream});
        if (anchor == anchors.end())
            continue;
        serve->link->send({{QStringLiteral("type"), QStringLiteral("captured")},
                           {QStringLiteral("stream"), key.stream},
                           {QStringLiteral("position"), qint64(anchor->position)},
                           {QStringLiteral("us"), qint64(anchor->capturedUs)}});
    }
}

} // namespace

// Every half second: the device extrapolates from the last anchor it was given, and the sound
// card's clock and this computer's drift apart by up to a tenth of a millisecond a second; a
// capture that lost frames moves every later frame's time, which the next anchor brings.
void SoundPlane::State::tellAnchors() {
    constexpr std::int64_t kTellAnchorsUs = 400'000; // each half-second step, even one that comes early
    const std::int64_t at = now();
    if (at - anchorsToldAt < kTellAnchorsUs)
        return;
    const bool anyFast =
        std::any_of(serves.begin(), serves.end(), [](const auto& entry) { return entry.second->fast && entry.second->started; });
    if (!anyFast)
        return;
    anchorsToldAt = at;
    if (const std::shared_ptr<State> held = self.lock())
        startDetached(sendAnchors(held), kInStepTag);
}

// Every five seconds, what the plain streams did: whoever reads why two speakers drift apart
// sees whether the sender sent short or the receiver's buffer ran dry.
void SoundPlane::State::tellPlain() {
    const std::int64_t at = now();
    if (at - plainToldAt < kTellPlainUs)
        return;
    plainToldAt = at;
    for (const auto& [key, pull] : pulls) {
        if (pull->fast)
            continue;
        LoggingService::info(QStringLiteral("Plain stream %1 from %2: received %3 longest wait %4ms (%5 over 20ms) ")
                                     .arg(key.stream)
                                     .arg(pull->point.device)
                                     .arg(pull->received)
                                     .arg(double(pull->longestWait) / 1000.0, 0, 'f', 1)
                                     .arg(pull->longWaits) +
                                 bufferNumbers(pull->jitter, pull->stretch) +
                                 QStringLiteral(" heard %1 (speaker off by %3ms), clock %2")
                                     .arg(pull->lastHeardUs ? QString::number(double(*pull->lastHeardUs) / 1000.0, 'f', 2)
                                                            : QStringLiteral("none"))
                                     .arg(clockNumbers(pull->link->clock()))
                                     .arg(double(speakerErrorUs()) / 1000.0, 0, 'f', 2),
                             kInStepTag);
        pull->longestWait = 0;
        pull->longWaits = 0;
    }
    // Sent from the wire: the times between two of its sends; else between two batches here.
    const PlainSender::Gaps gaps = plain ? plain->takeGaps() : PlainSender::Gaps{longestCaptureWait, -1};
    for (const auto& [key, serve] : serves) {
        if (serve->fast || !serve->started)
            continue;
        LoggingService::info(QStringLiteral("Plain serve %1 of %2: sent %3 of %4 captured (longest wait %5ms%6), heard %7")
                                 .arg(key.stream)
                                 .arg(serve->source)
                                 .arg(serve->sent)
                                 .arg(counters.captured.value(serve->source))
                                 .arg(double(gaps.longestUs) / 1000.0, 0, 'f', 1)
                                 .arg(onWire.contains(key) ? QStringLiteral(", %1 over 20ms, from the wire").arg(gaps.longer)
                                                           : QString())
                                 .arg(serve->heardUs ? QString::number(double(*serve->heardUs) / 1000.0, 'f', 1)
                                                     : QStringLiteral("none")),
                             kInStepTag);
    }
    if (const auto local = sources.find(kSystem); local != sources.end() && serving())
        LoggingService::info(QStringLiteral("Own capture: ") + bufferNumbers(local->second->jitter, local->second->stretch) +
                                 QStringLiteral(", own copy delay %1")
                                     .arg(ownCopy ? QString::number(double(ownCopy->delayUs) / 1000.0, 'f', 1)
                                                  : QStringLiteral("none")),
                             kInStepTag);
    longestCaptureWait = 0;
}

// Two or more devices that play the same capture of this computer on their own fast players are
// given one delay, the largest any of them needs.
void SoundPlane::State::syncSteps() {
    for (const QString& source : {kSystem, kMic}) {
        std::vector<std::pair<StreamKey, Serve*>> members;
        std::vector<std::int64_t> needs;
        for (const auto& [key, serve] : serves)
            if (serve->source == source && serve->started && (serve->heardFast || serve->fast)) {
                members.emplace_back(key, serve.get());
                if (serve->heardNeed)
                    needs.push_back(*serve->heardNeed);
            }
        const std::optional<std::int64_t> current =
            steps.contains(source) ? std::optional<std::int64_t>(steps.value(source)) : std::nullopt;
        std::optional<std::int64_t> next;
        if (members.size() >= 2 && needs.size() == members.size()) {
            const std::int64_t target = *std::max_element(needs.begin(), needs.end()) + 2'000;
            if (!current || target > *current) {
                stepLowSince.remove(source);
                next = target;
            } else if (*current - target > 3'000) {
                if (!stepLowSince.contains(source))
                    stepLowSince.insert(source, now());
                if (now() - stepLowSince.value(source) >= kStepRelaxUs) {
                    stepLowSince.remove(source);
                    next = target;
                } else {
                    next = current;
                }
            } else {
                stepLowSince.remove(source);
                next = current;
            }
        }
        if (next == current)
            continue;
        if (next)
            steps.insert(source, *next);
        else
            steps.remove(source);
        // "ms" for a device that counts in whole milliseconds; "us" is the same delay as this
        // computer's own copy keeps it.
        const QJsonValue ms = next ? QJsonValue(qint64(std::llround(double(*next) / 1000.0))) : QJsonValue();
        for (const auto& [key, serve] : members) {
            QJsonObject told{{QStringLiteral("type"), QStringLiteral("inStep")}, {QStringLiteral("stream"), key.stream},
                             {QStringLiteral("ms"), ms}};
            if (next)
                told.insert(QStringLiteral("us"), qint64(*next));
            serve->link->send(told);
        }
        if (source == kSystem)
            ownSyncLater();
    }
}

std::optional<std::int64_t> SoundPlane::State::ownLate() const {
    for (const auto& [key, serve] : serves)
        if (serve->source == kSystem && serve->started && !serve->fast && !serve->heardFast && serve->heardUs)
            return serve->heardUs;
    const auto local = sources.find(kSystem);
    if (local != sources.end() && inStepElsewhere())
        if (const std::optional<std::int64_t> late = local->second->stretch.lateUs())
            return *late + delay.delayUs();
    return std::nullopt;
}

std::optional<std::int64_t> SoundPlane::State::ownFastLate() const {
    if (steps.contains(kSystem))
        return steps.value(kSystem);
    std::optional<std::int64_t> largest;
    for (const auto& [key, serve] : serves)
        if (serve->source == kSystem && serve->started && (serve->fast || serve->heardFast) && serve->heardUs)
            largest = std::max(largest.value_or(*serve->heardUs), *serve->heardUs);
    return largest;
}

void SoundPlane::State::ownSyncLater() {
    if (const std::shared_ptr<State> held = self.lock())
        startDetached(ownSync(held), kInStepTag);
}

namespace {

// The person does not want this computer's sound here while it is shared: the direct output is
// hushed while it is served and there is no copy. False when the person does want it.
Task<bool> ownAwaySync(std::shared_ptr<SoundPlane::State> s, bool capturing) {
    if (!s->engine || s->engine->soundHere())
        co_return false;
    if (s->fastOwnMs) {
        s->fastOwnMs.reset();
        if (s->io)
            (void)co_await s->io->ownCopy(std::nullopt);
    }
    if (s->ownCopy) {
        const QString id = s->ownCopy->pipe.id();
        s->ownCopy.reset();
        s->closePlayer(id);
    }
    const bool wanted = capturing && (s->serving() || s->inStepElsewhere());
    if (wanted && !s->hushed) {
        co_await hush(s->io, true);
        s->hushed = true;
    } else if (!wanted && s->hushed) {
        // Told even with no capture running: the next capture would start hushed otherwise.
        co_await hush(s->io, false);
        s->hushed = false;
    }
    co_return true;
}

// The host's own copy, when the devices play this computer's sound on their fast players.
Task<bool> ownFastSync(std::shared_ptr<SoundPlane::State> s, bool capturing) {
    const std::optional<std::int64_t> late = capturing && !s->ownCopySilent ? s->ownFastLate() : std::nullopt;
    if (late) {
        s->ownUnneededSince.reset();
        const double ms = double(*late) / 1000.0;
        if (s->fastOwnMs == ms)
            co_return true;
        if (!s->hushed) {
            co_await hush(s->io, true);
            s->hushed = true;
        }
        const bool first = !s->fastOwnMs;
        bool ok = false;
        if (s->io)
            ok = co_await s->io->ownCopy(ms);
        if (!ok) {
            if (first) {
                co_await hush(s->io, false);
                s->hushed = false;
            }
            co_return false;
        }
        s->fastOwnMs = ms;
        if (s->ownCopy) {
            const QString id = s->ownCopy->pipe.id();
            s->ownCopy.reset();
            s->closePlayer(id);
        }
        if (first)
            s->watchOwnCopy();
        co_return true;
    }
    if (!s->fastOwnMs)
        co_return false;
    if (!s->ownUnneededSince)
        s->ownUnneededSince = s->now();
    const std::int64_t since = *s->ownUnneededSince;
    if (capturing && s->serving() && !s->ownCopySilent && s->now() - since < kOwnLingerUs) {
        if (!s->fastOwnRetry) {
            s->fastOwnRetry = std::make_unique<QTimer>();
            s->fastOwnRetry->setSingleShot(true);
            SoundPlane::State* const self = s.get();
            QObject::connect(s->fastOwnRetry.get(), &QTimer::timeout, s->fastOwnRetry.get(), [self] { self->ownSyncLater(); });
        }
        s->fastOwnRetry->start(int((kOwnLingerUs - (s->now() - since)) / 1000 + 1));
        co_return true;
    }
    s->ownUnneededSince.reset();
    s->fastOwnMs.reset();
    if (s->io)
        (void)co_await s->io->ownCopy(std::nullopt);
    // The devices hear the serve plainly now: the plain copy takes over from the host's at once,
    // and the direct output, hushed for both, is not heard in between.
    if (capturing && s->ownLate())
        co_return false;
    if (s->hushed)
        co_await hush(s->io, false);
    s->hushed = false;
    co_return true;
}

Task<void> ownSyncSteps(std::shared_ptr<SoundPlane::State> s) {
    const bool capturing = s->capture.users(kSystem) > 0;
    if (!capturing || !s->serving())
        s->ownCopySilent = false;
    if (co_await ownAwaySync(s, capturing))
        co_return;
    if (co_await ownFastSync(s, capturing))
        co_return;
    // A host copy found silent proves only that the host's player was not heard: this copy is
    // played from the captured packets the silence check itself heard as sound, so it still
    // keeps this computer in step once the devices hear the serve plainly.
    const std::optional<std::int64_t> late = capturing ? s->ownLate() : std::nullopt;
    if (late) {
        s->ownUnneededSince.reset();
        if (s->ownCopy) {
            // What is queued moves with the packets still to come: the devices changed how late
            // they play, and the copy must change with them now, not over the seconds a steering
            // within 300 ppm would take.
            s->ownCopy->playout.retime(*late - s->ownCopy->delayUs);
            s->ownCopy->delayUs = *late;
            co_return;
        }
        if (!s->hushed) {
            co_await hush(s->io, true);
            s->hushed = true;
        }
        if (!s->io || !s->alive)
            co_return;
        const QString id = QStringLiteral("own_%1").arg(s->ownPlayers++);
        const int latencyMs = co_await s->io->openPlayer(id, 2);
        if (!s->alive || !s->io) {
            s->closePlayer(id);
            co_return;
        }
        if (s->ownCopy)
            s->closePlayer(s->ownCopy->pipe.id());
        s->ownCopy = std::make_unique<OwnCopy>(PlayerPipe(*s->io, id, 2, std::int64_t(latencyMs) * 1000, s->options.clock),
                                               *late);
        s->tick->startTicking();
        co_return;
    }
    if (!s->ownCopy && !s->hushed)
        co_return;
    if (!s->ownUnneededSince)
        s->ownUnneededSince = s->now();
    const bool wanted = s->serving() || s->inStepElsewhere();
    if (capturing && wanted && s->now() - *s->ownUnneededSince < kOwnLingerUs)
        co_return;
    s->ownUnneededSince.reset();
    const std::optional<QString> old = s->ownCopy ? std::optional<QString>(s->ownCopy->pipe.id()) : std::nullopt;
    s->ownCopy.reset();
    if (s->hushed)
        co_await hush(s->io, false);
    s->hushed = false;
    if (old)
        s->closePlayer(*old);
}

} // namespace

// One run at a time, as each waits on the host. A call that comes during a run is kept and run
// once that one ends: what changed meanwhile (a new delay, the end of the serving) may have no
// later housekeeping to bring it, when nothing is left to serve.
Task<void> ownSync(std::shared_ptr<SoundPlane::State> s) {
    if (!s->alive)
        co_return;
    if (s->ownSyncing) {
        s->ownSyncAgain = true;
        co_return;
    }
    s->ownSyncing = true;
    do {
        s->ownSyncAgain = false;
        try {
            co_await ownSyncSteps(s);
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("The own copy did not follow: ") + QString::fromUtf8(e.what()), kInStepTag);
        }
    } while (s->ownSyncAgain && s->alive);
    s->ownSyncing = false;
}

// A host copy that stays silent while this computer plays sound is not heard: it is given up
// for the rest of the serving, and the direct output plays again.
void SoundPlane::State::watchOwnCopy() {
    silentCount = 0;
    ownLevel = 0.0;
    if (!ownWatch) {
        ownWatch = std::make_unique<QTimer>();
        ownWatch->setInterval(1000);
        State* const plane = this;
        QObject::connect(ownWatch.get(), &QTimer::timeout, ownWatch.get(), [plane] {
            if (!plane->fastOwnMs || !plane->io) {
                plane->ownWatch->stop();
                return;
            }
            startDetached(
                [](std::shared_ptr<State> s) -> Task<void> {
                    if (!s)
                        co_return;
                    const std::optional<FastStats> stats = co_await s->io->ownCopyStats();
                    if (!s->alive || !s->fastOwnMs)
                        co_return;
                    if (!stats || s->ownLevel < 0.02)
                        s->silentCount = 0;
                    else
                        s->silentCount = stats->peak < 0.002 ? s->silentCount + 1 : 0;
                    if (s->silentCount >= 3) {
                        s->ownWatch->stop();
                        s->ownCopySilent = true;
                        co_await ownSync(s);
                    }
                }(plane->self.lock()),
                kInStepTag);
        });
    }
    ownWatch->start();
}

} // namespace parvolan
