// Routes, volumes and tunes of the sound engine: turning points on and off, failures that clear
// themselves, the local points a share keeps running, and the volume sliders of two devices kept
// in step.

#include "app/services/sound_engine/sound_engine.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_engine/sound_media.h"
#include "app/services/sound_sharing/audio_io.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace parvolan {

namespace {

const QString kRoutesTag = QStringLiteral("Sound routes");
// These words are both the kinds of points and, for the first three, the keys of the "tuned"
// message, so changing one changes what devices read.
const QString kMic = QStringLiteral("mic");
const QString kSound = QStringLiteral("sound");
const QString kSpeaker = QStringLiteral("speaker");
const QString kVirtualMic = QStringLiteral("virtualMic");

} // namespace

// Switches one point on or off and, when on, waits until its stream runs or fails. Another turn or
// the engine's end can come during each wait, so after it `self` is tested first, then the
// generation, and a turn that was overtaken leaves the route alone.
Task<void> SoundEngine::turn(AudioPoint point, bool on) {
    const QPointer<SoundEngine> self(this);
    AudioRoute& route = routeOf(point);
    // A failed route has `on` false, so turning it off would look like no change; letting it
    // through clears the failure. A second turn on while the first is still starting returns at
    // once.
    if (route.on == on && route.state != AudioState::failed)
        co_return;
    m_routeTimers.remove(point);
    route.on = on;
    // From here on, earlier starts and failure timers of this point no longer match and do
    // nothing.
    const int gen = ++route.gen;
    route.error.reset();
    route.fix.reset();
    if (!on) {
        route.state = AudioState::off;
        route.latencyMs.reset();
        stopRoute(point);
        touch();
        co_return;
    }
    route.state = AudioState::starting;
    // The saved volume is read at each start; with none saved the route keeps the gain it has.
    route.volume = m_settings.savedVolume(point).value_or(route.volume);
    touch();
    try {
        if (!m_deps.media)
            throw AudioIOException::unsupported();
        std::optional<int> latency;
        if (point.isHere()) {
            latency = co_await m_deps.media->startHere(point);
        } else {
            // The link is held here while startThere() is awaited, since that call gets only the
            // bare pointer.
            SoundLinks::LinkPtr link = co_await m_links->linkTo(point.device);
            if (!self || routeOf(point).gen != gen)
                co_return;
            if (!link) {
                fail(point, QStringLiteral("Could not reach ") + nameOf(point.device));
                co_return;
            }
            latency = co_await m_deps.media->startThere(link.get(), point);
        }
        if (!self || routeOf(point).gen != gen)
            co_return;
        // Looked up again, not taken from `route` above, as the waits gave other code time to
        // change the routes.
        AudioRoute& started = routeOf(point);
        started.state = AudioState::on;
        // A step message may have put waiting words here while the start was under way.
        started.error.reset();
        started.latencyMs = latency;
        touch();
    } catch (const AudioIOException& e) {
        // A point here the system refused for want of a permission keeps its failure until the
        // person opens the setting that grants it.
        if (self && routeOf(point).gen == gen)
            fail(point, e.message,
                 e.code == QLatin1String("denied") && point.isHere() ? std::optional<QString>(point.kind) : std::nullopt);
    } catch (const std::exception& e) {
        if (self && routeOf(point).gen == gen)
            fail(point, QStringLiteral("Could not start: ") + QString::fromUtf8(e.what()));
    }
}

// Leaves the point off but marked failed, with the reason to show. Both a start that threw and a
// device that stopped its stream end here. A failure without `fix` clears itself after
// kFailedShown; one with `fix` stays until the next turn.
void SoundEngine::fail(const AudioPoint& point, const QString& why, std::optional<QString> fix) {
    AudioRoute& route = routeOf(point);
    route.on = false;
    route.state = AudioState::failed;
    route.error = why;
    route.fix = fix;
    route.latencyMs.reset();
    m_routeTimers.remove(point);
    if (!fix) {
        const int gen = route.gen;
        const std::shared_ptr<DeadlineTimer> wait = timer();
        m_routeTimers.insert(point, wait);
        const QPointer<SoundEngine> self(this);
        // The generation and state are checked again when the timer fires, so a point turned on in
        // the meantime is not set to off by an old failure.
        wait->start(kFailedShown, [self, point, gen] {
            if (!self)
                return;
            AudioRoute& failed = self->routeOf(point);
            if (failed.gen != gen || failed.state != AudioState::failed)
                return;
            failed.state = AudioState::off;
            failed.error.reset();
            self->touch();
        });
    }
    stopRoute(point);
    // A device's route that failed needs the local point its share started no more than one
    // turned off does: left on, this computer's speaker would play nothing for good.
    tidySharesLater();
    touch();
}

// Does not wait for the end: a local stop runs detached, and a device's streams are ended by a
// plain call. Without a media plane there is nothing to stop.
void SoundEngine::stopRoute(const AudioPoint& point) {
    if (!m_deps.media)
        return;
    if (point.isHere())
        startDetached(m_deps.media->stopHere(point), kRoutesTag);
    else
        m_deps.media->stopThere(point);
}

// A local point a share started runs while some device's route needs it, and no longer.
void SoundEngine::tidyShares() {
    // Devices' microphones need the speaker only while the virtual microphone is off. With it on,
    // a lone "mic" route keeps the virtual microphone and lets an auto-started speaker go, unless
    // some device's "sound" is also on.
    const bool virtualMicOn = routeOf({QString(), kVirtualMic}).on;
    // A copy, because the loop removes from m_autoStarted. Points the person turned on are not in
    // that set and so are not stopped here.
    const QList<AudioPoint> started(m_autoStarted.begin(), m_autoStarted.end());
    for (const AudioPoint& point : started) {
        const bool needed = std::any_of(m_routes.begin(), m_routes.end(), [&](const AudioRoute& route) {
            if (!route.on || route.point.isHere())
                return false;
            if (point.kind == kSpeaker)
                return route.point.kind == kSound || (route.point.kind == kMic && !virtualMicOn);
            return point.kind == kVirtualMic && route.point.kind == kMic;
        });
        if (needed)
            continue;
        m_autoStarted.remove(point);
        startDetached(turn(point, false), kRoutesTag);
    }
}

// Runs once control is back in the event loop, so the caller finishes its own changes first. With
// `this` as context, the call is dropped if the engine is gone.
void SoundEngine::tidySharesLater() {
    QTimer::singleShot(0, this, [this] { tidyShares(); });
}

// The caller keeps NaN out, as handleTune() does, because the clamp would let it through.
void SoundEngine::setVolume(const AudioPoint& point, double volume) {
    AudioRoute& route = routeOf(point);
    route.volume = std::clamp(volume, 0.0, 2.0);
    // Only what is heard from a device is in the report it gets, so a change to its speaker volume
    // sends none.
    if (!point.isHere() && (point.kind == kSound || point.kind == kMic))
        tuneChanged(point.device);
    const double kept = route.volume;
    touch();
    m_settings.saveVolume(point, kept);
}

std::optional<AudioTune> SoundEngine::tuneOn(const QString& device) const {
    const auto found = m_tunes.find(device);
    if (found == m_tunes.end())
        return std::nullopt;
    return found.value();
}

// Reports after a delay, so a drag need not send every step. The link and the volumes are read
// when the timer fires, not now, so the report carries the latest values, and nothing is sent if
// the device has left.
void SoundEngine::tuneChanged(const QString& device) {
    const std::shared_ptr<DeadlineTimer> wait = timer();
    m_tuneSays.insert(device, wait);
    const QPointer<SoundEngine> self(this);
    wait->start(kTuneReport, [self, device] {
        if (!self)
            return;
        if (const SoundLinks::LinkPtr link = self->m_links->live(device))
            self->sayTune(link);
    });
}

// Sends the state that tuned() reads on the other side. "pick" tells the device whether a choice
// of speaker would be accepted, by the same test handleTune() makes.
void SoundEngine::sayTune(const SoundLinks::LinkPtr& link) {
    const QString device = link->key().value_or(QString());
    if (device.isEmpty() || link->isClosed())
        return;
    link->send({{QStringLiteral("type"), QStringLiteral("tuned")},
                {kSound, routeOf({device, kSound}).volume},
                {kMic, routeOf({device, kMic}).volume},
                {kSpeaker, micToSpeaker()},
                {QStringLiteral("pick"), canPickMicPlace()}});
}

// Merges a device's report into the copy kept for its sliders; the first report is taken whole.
void SoundEngine::tuned(const QString& device, const QJsonObject& report) {
    const AudioTune reported = AudioTune::fromReport(report);
    const auto found = m_tunes.find(device);
    if (found == m_tunes.end()) {
        m_tunes.insert(device, reported);
        touch();
        return;
    }
    const std::int64_t now = m_options.clock();
    // A report may have been sent before the device got an edit made here. If sound was just set
    // to 0.5 and a report still says 1.0, 0.5 stays, while the fields not edited lately are
    // updated.
    const auto recent = [&](const QString& field) {
        const auto edit = m_tuneEdits.find(lendKey(device, field));
        return edit != m_tuneEdits.end() && now - edit.value() < kTuneEditGuardUs;
    };
    AudioTune& kept = found.value();
    if (!recent(kSound))
        kept.sound = reported.sound;
    if (!recent(kMic))
        kept.mic = reported.mic;
    if (!recent(kSpeaker))
        kept.speaker = reported.speaker;
    kept.pick = reported.pick;
    touch();
}

// Moves the slider's copy at once without waiting for the device to confirm. A device that has not
// reported yet is skipped, and any `what` other than "mic" counts as sound.
void SoundEngine::tuneVolumeOn(const QString& device, const QString& what, double volume) {
    const auto found = m_tunes.find(device);
    if (found == m_tunes.end())
        return;
    const double clamped = std::clamp(volume, 0.0, 2.0);
    const QString field = what == kMic ? kMic : kSound;
    (field == kMic ? found->mic : found->sound) = clamped;
    // This time is what lets tuned() hold back a report older than the edit.
    m_tuneEdits.insert(lendKey(device, field), m_options.clock());
    sendTune(device, field,
             {{QStringLiteral("type"), QStringLiteral("tune")}, {QStringLiteral("what"), field},
              {QStringLiteral("volume"), clamped}});
    touch();
}

// A drag sends at most one change a window per device and volume, and the last value always goes.
void SoundEngine::sendTune(const QString& device, const QString& what, const QJsonObject& message) {
    const QString key = lendKey(device, what);
    // Each new value replaces the one waiting. With 0.3, 0.4 and 0.5 in one window, 0.3 goes now,
    // 0.4 is dropped and 0.5 goes when the window closes.
    if (m_tuneWindows.contains(key)) {
        m_tunePending.insert(key, message);
        return;
    }
    if (const SoundLinks::LinkPtr link = m_links->live(device))
        link->send(message);
    const std::shared_ptr<DeadlineTimer> window = timer();
    m_tuneWindows.insert(key, window);
    const QPointer<SoundEngine> self(this);
    window->start(kTuneWindow, [self, device, what, key] {
        if (!self)
            return;
        // Must come before the sendTune() below, which would otherwise find the window still open
        // and queue the value again. That call opens a new window, so a long drag stays limited.
        self->m_tuneWindows.remove(key);
        const auto pending = self->m_tunePending.find(key);
        if (pending == self->m_tunePending.end())
            return;
        const QJsonObject next = pending.value();
        self->m_tunePending.erase(pending);
        self->sendTune(device, what, next);
    });
}

void SoundEngine::setSoundHere(bool on) {
    // A repeated "here" message ends here, without a new announcement or save.
    if (m_soundHere == on)
        return;
    m_soundHere = on;
    sayHas();
    touch();
    emit soundHereChanged(on);
    m_settings.saveSoundHere(on);
}

// No value means the device is not linked or does not announce "hush", which differs from false,
// where its sound is kept off its speakers.
std::optional<bool> SoundEngine::soundHereOn(const QString& device) const {
    const SoundLinks::LinkPtr link = m_links->live(device);
    if (!link || !link->has().contains(QStringLiteral("hush")))
        return std::nullopt;
    return !link->has().contains(QStringLiteral("away"));
}

// Only asks; the answer of soundHereOn() changes when the device's announced words do.
void SoundEngine::askSoundHere(const QString& device, bool on) {
    if (const SoundLinks::LinkPtr link = m_links->live(device))
        link->send({{QStringLiteral("type"), QStringLiteral("here")}, {QStringLiteral("on"), on}});
}

// Where there is no choice, microphones go to the speaker; the stored choice is kept and counts
// again once the choice is back.
bool SoundEngine::micToSpeaker() const {
    return canPickMicPlace() ? m_micToSpeakerChoice : true;
}

AudioPoint SoundEngine::micPlace() const { return {QString(), micToSpeaker() ? kSpeaker : kVirtualMic}; }

Task<void> SoundEngine::setMicToSpeaker(bool on) {
    const QPointer<SoundEngine> self(this);
    if (m_micToSpeakerChoice == on)
        co_return;
    // Must be read before the choice changes, or both places would be the same and nothing would
    // move.
    const AudioPoint before = micPlace();
    m_micToSpeakerChoice = on;
    co_await moveHeardMics(before, micPlace());
    if (!self)
        co_return;
    for (const SoundLinks::LinkPtr& link : m_links->all())
        sayTune(link);
    touch();
    m_settings.saveMicToSpeaker(on);
}

// Devices' microphones that play here follow the place they play at: the person's choice, and
// the virtual microphone coming or going, both move it.
Task<void> SoundEngine::moveHeardMics(AudioPoint before, AudioPoint after) {
    const QPointer<SoundEngine> self(this);
    const bool micHeard = std::any_of(m_routes.begin(), m_routes.end(), [](const AudioRoute& route) {
        return route.on && !route.point.isHere() && route.point.kind == kMic;
    });
    if (!micHeard || before == after)
        co_return;
    // Marked only if it was off, so that a point the person turned on is not stopped later by
    // tidyShares().
    if (!routeOf(after).on)
        m_autoStarted.insert(after);
    // The new place is started before the old one is let go.
    co_await turn(after, true);
    if (!self)
        co_return;
    // The virtual microphone is turned off outright, as only microphones play there. The speaker
    // may still carry a device's sound, so tidyShares() decides about it.
    if (before.kind == kVirtualMic) {
        m_autoStarted.remove(before);
        co_await turn(before, false);
    } else {
        tidyShares();
    }
}

// The device's point comes first, this computer's second.
QPair<AudioPoint, AudioPoint> SoundEngine::sharePoints(const QString& device, SoundShare share) const {
    switch (share) {
    case SoundShare::hearIt:
        return {{device, kSound}, {QString(), kSpeaker}};
    case SoundShare::playOnIt:
        return {{device, kSpeaker}, {QString(), kSound}};
    case SoundShare::itsMic:
        return {{device, kMic}, {QString(), micToSpeaker() ? kSpeaker : kVirtualMic}};
    case SoundShare::myMic:
        break;
    }
    return {{device, kSpeaker}, {QString(), kMic}};
}

// The shares that give this computer's sound to the device need the device to take it: it is
// invited. The other two the engine starts itself.
Task<void> SoundEngine::share(QString device, SoundShare share, bool on) {
    const QPointer<SoundEngine> self(this);
    if (share == SoundShare::playOnIt || share == SoundShare::myMic) {
        co_await invite(device, share == SoundShare::playOnIt ? kSound : kMic, on);
        co_return;
    }
    const auto [there, here] = sharePoints(device, share);
    if (!on) {
        // The device's route goes off first, so that tidyShares() no longer counts it as needing
        // the local point.
        co_await turn(there, false);
        if (self)
            tidyShares();
        co_return;
    }
    if (!routeOf(here).on)
        m_autoStarted.insert(here);
    // Both start now, neither waiting for the other: the device's owner may take a while to
    // answer, and the speaker here is ready when the sound comes.
    Task<void> hereOn = turn(here, true);
    Task<void> thereOn = turn(there, true);
    co_await std::move(hereOn);
    co_await std::move(thereOn);
    // If the device's route did not stay on, the local point started for it is released, unless
    // another route needs it.
    if (self && !routeOf(there).on)
        tidyShares();
}

// Joins the two routes of a share into the one state a page shows, the device's side before the
// local one at each step.
SoundShareState SoundEngine::shareState(const QString& device, SoundShare share) {
    if (share == SoundShare::playOnIt || share == SoundShare::myMic)
        return lendState(device, share == SoundShare::playOnIt ? kSound : kMic);
    const auto [there, here] = sharePoints(device, share);
    const AudioRoute far = routeOf(there);
    const AudioRoute near = routeOf(here);
    // Tested before `on`, since a failed route is also off and its reason would be hidden.
    if (far.state == AudioState::failed)
        return {AudioState::failed, far.error, {}, {}};
    if (!far.on)
        return SoundShareState::off();
    if (near.state == AudioState::failed)
        return {AudioState::failed, near.error, near.fix, {}};
    // The device's route is looked at first, so words such as "Tap Allow on" its name win over a
    // local point that is merely starting.
    for (const AudioRoute* route : {&far, &near})
        if (route->state == AudioState::starting || route->state == AudioState::waiting)
            return {route->state, route->error, {}, {}};
    if (!near.on)
        return SoundShareState::starting();
    if (m_deps.media && m_deps.media->playsFast(there))
        return {AudioState::on, {}, {}, far.latencyMs.value_or(0)};
    // Both legs add up: 40 ms from the device and 15 ms here show as 55. An unknown delay counts
    // as 0.
    return {AudioState::on, {}, {}, far.latencyMs.value_or(0) + near.latencyMs.value_or(0)};
}

} // namespace parvolan
