// What the media plane does for other devices: serves this computer's capture to a device that
// asks for it, plays a device's stream on this computer's speaker, and the stream messages that
// go with both. Every request is another device's word: each key is checked where it is read,
// and nothing runs before the engine's owner allowed it.

#include "app/services/sound_media/sound_plane_state.h"

#include "app/core/async/detached.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_io.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parvolan {

using namespace plane_words;

namespace {

const QString kServingTag = QStringLiteral("Sound serving");

// A whole number within [least, most], or nothing.
std::optional<std::int64_t> wholeIn(const QJsonValue& value, double least, double most) {
    // A missing field reads as undefined, so it ends here like a string does: "7" in quotes gives
    // nothing, 7 gives a value.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // NaN differs from its own floor and infinity lies past `most`, so both end here. The range is
    // checked before the cast, since casting a double that does not fit an integer is undefined.
    if (number != std::floor(number) || number < least || number > most)
        return std::nullopt;
    return std::int64_t(number);
}

// The upper bound of 1e9 fits an int, so the narrowing loses nothing. Negative, fractional or
// missing numbers give no stream.
std::optional<int> streamOf(const QJsonObject& message) {
    const std::optional<std::int64_t> stream = wholeIn(message.value(QLatin1String("stream")), 0, 1e9);
    return stream ? std::optional<int>(int(*stream)) : std::nullopt;
}

// Another device's number, held within what the sound can use.
std::optional<std::int64_t> clampedWhole(const QJsonValue& value, std::int64_t least, std::int64_t most) {
    // NaN has to go before the clamp, whose comparisons would let it through to the cast.
    if (!value.isDouble() || std::isnan(value.toDouble()))
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number))
        return std::nullopt;
    // Out of range is pulled to the nearest end, not refused: with 0 to 2000, 5000 gives 2000 and
    // -3 gives 0, while 12.5 was already turned away above.
    return std::int64_t(std::clamp(number, double(least), double(most)));
}

void refuse(AudioLink& link, int stream, const QString& why) { link.answer(stream, false, {}, why); }

// Runs one "ask" from first check to answer: permission, the person coming forward, the capture,
// then an optional fast road. The arguments are taken by value because the caller is gone by the
// first wait. Plane, link and serve can all change during a wait, so they are looked at again
// after each one.
Task<void> lendIn(std::shared_ptr<SoundPlane::State> s, std::shared_ptr<AudioLink> link, int stream, QString what,
                  QJsonObject asked) {
    const QString me = s->selfName();
    if (what != kMic && what != kSound) {
        refuse(*link, stream, QStringLiteral("Unknown sound"));
        co_return;
    }
    const QPointer<SoundEngine> engine = s->engine;
    if (!engine || !engine->has().contains(what)) {
        refuse(*link, stream,
               what == kMic ? me + QStringLiteral(" has no microphone here") : me + QStringLiteral(" cannot share its sound"));
        co_return;
    }
    const bool allowed = co_await engine->allowed(link, what, stream);
    // `s` keeps the state's memory through the wait, but not the plane: `alive` tells whether it
    // may still be used.
    if (!s->alive)
        co_return;
    if (!allowed) {
        refuse(*link, stream, me + QStringLiteral(" did not allow it"));
        co_return;
    }
    if (link->isClosed())
        co_return;
    // The person here is asked to come to the program before it shares anything.
    const QString name = link->name().value_or(QString());
    const AudioAsk ask{link->key().value_or(QString()), name.isEmpty() ? kUnnamedDevice : name, what};
    // With no audio host there is nobody to bring forward, which counts as not having come.
    const bool came = s->io ? co_await s->io->comeForward(ask.call() + QStringLiteral(". Tap to share it.")) : false;
    if (!s->alive)
        co_return;
    if (!came) {
        refuse(*link, stream, QStringLiteral("Open Parvolan on ") + me + QStringLiteral(", then try again"));
        co_return;
    }
    if (link->isClosed())
        co_return;
    const StreamKey key{link.get(), stream};
    // The asker says "sound" while the capture is named "system". The serve stores the capture's
    // name, so lookups by source must use that one.
    const QString source = what == kMic ? kMic : QStringLiteral("system");
    // A fresh object for each ask: comparing this pointer after a wait tells whether the entry
    // under the key is still this ask's or a newer one's.
    const auto serve = std::make_shared<Serve>();
    serve->source = source;
    serve->link = link;
    // A repeated ask on the same stream ends the old serve first. Merely overwriting the entry
    // would lose the old serve's use of its capture.
    if (const auto old = s->serves.find(key); old != s->serves.end())
        s->endServing(key, false, false);
    // Entered before the capture opens, with `started` still false, so a "stop" that comes during
    // the wait finds the serve and can remove it.
    s->serves[key] = serve;
    link->send({{QStringLiteral("type"), QStringLiteral("step")}, {QStringLiteral("stream"), stream},
                {QStringLiteral("step"), QStringLiteral("start")}});
    // Erases the entry only while it is still this serve; a newer ask under the same key stays.
    const auto forget = [&s, &key, &serve] {
        const auto found = s->serves.find(key);
        if (found != s->serves.end() && found->second == serve)
            s->serves.erase(found);
    };
    std::optional<QString> failed;
    try {
        co_await s->capture.use(source);
    } catch (const AudioIOException& e) {
        failed = e.message;
    } catch (const std::exception& e) {
        failed = QString::fromUtf8(e.what());
    }
    // The use did not succeed, so no drop follows it here, unlike in the branch below.
    if (failed) {
        forget();
        refuse(*link, stream, *failed);
        // An invitation this computer sent for it would otherwise read "Starting on" for ever.
        if (s->engine)
            s->engine->lendFailed(link->key().value_or(QString()), what, *failed);
        co_return;
    }
    // The capture is in use now, but the serve may have been ended during the wait. `endServing`
    // saw `started` false then and dropped nothing, so the use is given back here.
    const auto current = s->serves.find(key);
    if (!s->alive || current == s->serves.end() || current->second != serve || link->isClosed()) {
        forget();
        startDetached(s->capture.drop(source), kServingTag);
        co_return;
    }
    // From here on `endServing` gives the capture back. Setting this earlier would let a stop
    // during the opening drop a use that was not yet held.
    serve->started = true;
    s->syncPlain();
    // The half-second steps keep the own copy and the common delay in line while this computer
    // only serves, with no route of its own on.
    s->tick->startTicking();
    if (engine)
        engine->lendStarted(link->key().value_or(QString()), what);
    // The asker's host takes the stream itself on the road it named, when this host can send it
    // there; else the answer names no road and the stream goes plain.
    const QString road = asked.value(QLatin1String("fast")).toString();
    if (road == kUdp || road == kCable) {
        co_await sendFast(s, key, serve, road, asked.value(QLatin1String("udp")));
        // If the serve was ended while the fast road was set up, `endServing` has already dropped
        // the capture, so a second drop here would be one too many.
        const auto still = s->serves.find(key);
        if (!s->alive || still == s->serves.end() || still->second != serve || link->isClosed())
            co_return;
    }
    QJsonObject more = roadSaid(*serve);
    more.insert(QStringLiteral("channels"), source == kMic ? 1 : 2);
    link->answer(stream, true, more);
    s->changed();
}

// A device that hears a running stream asks to move it to a fast road: the cable came, or went
// and the datagrams are the road left.
Task<void> upgradeIn(std::shared_ptr<SoundPlane::State> s, StreamKey key, QJsonObject asked) {
    const auto found = s->serves.find(key);
    if (found == s->serves.end() || !found->second->started)
        co_return;
    const std::shared_ptr<Serve> serve = found->second;
    const std::shared_ptr<AudioLink> link = serve->link;
    // Any word other than "udp", a missing one included, is taken as the cable.
    const QString road = asked.value(QLatin1String("road")).toString() == kUdp ? kUdp : kCable;
    bool ok = false;
    // Only cable to cable is left as it is. A "udp" request starts the sending anew even when
    // datagrams already flow, with the place this message names.
    if (serve->fast && !serve->udp && road == kCable) {
        // Already sent over the cable: the host has nothing to change.
        ok = true;
    } else {
        // The old fast sending stops before the new one is tried, so a failed move leaves the
        // stream on the plain road.
        s->stopServeFast(key, *serve);
        ok = co_await sendFast(s, key, serve, road, asked.value(QLatin1String("udp")));
    }
    if (!s->alive || link->isClosed())
        co_return;
    QJsonObject fasted = ok ? roadSaid(*serve) : QJsonObject();
    fasted.insert(QStringLiteral("type"), QStringLiteral("fasted"));
    fasted.insert(QStringLiteral("stream"), key.stream);
    fasted.insert(QStringLiteral("ok"), ok);
    fasted.insert(QStringLiteral("road"), road);
    link->send(fasted);
}

// Opens a player for a device's stream and files it under the link and stream. Like `lendIn`, it
// takes its arguments by value and checks plane and link again after each wait.
Task<void> playHereIn(std::shared_ptr<SoundPlane::State> s, std::shared_ptr<AudioLink> link, int stream,
                      QJsonObject message) {
    // Only an exact 1 means mono; 2, 6, text or no field at all gives stereo.
    const int channels = wholeIn(message.value(QLatin1String("channels")), 1, 1) ? 1 : 2;
    const QString me = s->selfName();
    const QPointer<SoundEngine> engine = s->engine;
    if (!engine || !engine->has().contains(kSpeaker)) {
        refuse(*link, stream, QStringLiteral("No speaker here"));
        co_return;
    }
    const bool allowed = co_await engine->allowed(link, kSpeaker, stream);
    if (!s->alive)
        co_return;
    if (!allowed) {
        refuse(*link, stream, me + QStringLiteral(" did not allow it"));
        co_return;
    }
    if (link->isClosed() || !s->io)
        co_return;
    // The link's address in hex and the stream number, so equal stream numbers on two live links
    // get different players.
    const QString id = QStringLiteral("in_%1_%2").arg(quintptr(link.get()), 0, 16).arg(stream);
    int latencyMs = 0;
    std::optional<QString> failed;
    try {
        latencyMs = co_await s->io->openPlayer(id, channels);
    } catch (const AudioIOException& e) {
        failed = e.message;
    }
    if (failed) {
        refuse(*link, stream, *failed);
        co_return;
    }
    // The player is open but not yet in `playIns`, where `endServing` would find it, so it has to
    // be closed here.
    if (!s->alive || !s->io || link->isClosed()) {
        s->closePlayer(id);
        co_return;
    }
    const StreamKey key{link.get(), stream};
    if (const auto old = s->playIns.find(key); old != s->playIns.end())
        s->endServing(key, false, false);
    // Milliseconds on the wire, microseconds inside: no usable "delay" gives 120 and so 120000,
    // and 5000 is held to 2000 and so 2000000.
    const std::int64_t delayUs = clampedWhole(message.value(QLatin1String("delay")), 0, 2000).value_or(120) * 1000;
    s->playIns[key] = std::make_unique<PlayIn>(
        link, PlayerPipe(*s->io, id, channels, std::int64_t(latencyMs) * 1000, s->options.clock), delayUs);
    link->answer(stream, true, {{QStringLiteral("latencyMs"), latencyMs}});
    s->tick->startTicking();
    s->changed();
}

} // namespace

// Sorts a stream message by its type. True means it was dealt with, even if it was ignored for a
// bad field or an unknown stream; false leaves it to the caller. Work that waits runs detached on
// a shared `m_state`, so it does not depend on this object staying.
bool SoundPlane::take(AudioLink* raw, const QJsonObject& message) {
    State& s = *m_state;
    const QString type = message.value(QLatin1String("type")).toString();
    const std::optional<int> stream = streamOf(message);
    // -1 lies outside what `streamOf` accepts, so a message without a valid stream matches no
    // entry made from an ask or a play.
    const StreamKey key{raw, stream.value_or(-1)};
    if (type == QLatin1String("ask") || type == QLatin1String("play")) {
        std::shared_ptr<AudioLink> link = s.linkPtr(raw);
        // Without a stream number there is nothing to address an answer to, so the message is
        // consumed in silence.
        if (!stream || !link)
            return true;
        if (type == QLatin1String("ask"))
            startDetached(
                lendIn(m_state, std::move(link), *stream, message.value(QLatin1String("what")).toString(), message),
                kServingTag);
        else
            startDetached(playHereIn(m_state, std::move(link), *stream, message), kServingTag);
        return true;
    }
    if (type == QLatin1String("stop")) {
        const auto serve = s.serves.find(key);
        // A stop for a stream that is neither served nor played here is handed back to the caller.
        if (serve == s.serves.end() && !s.playIns.contains(key))
            return false;
        // The person there turned it off: this computer does not invite the device again.
        const bool off = message.value(QLatin1String("why")).toString() == QLatin1String("off");
        // Read before `endServing` erases the entry. The capture "system" turns back into "sound",
        // the word the device asked with.
        const std::optional<QString> lent =
            serve != s.serves.end() ? std::optional<QString>(serve->second->source == kMic ? kMic : kSound) : std::nullopt;
        const QString device = raw->key().value_or(QString());
        // The device itself said stop, so it is not told again.
        s.endServing(key, false, false);
        if (off && lent && s.engine && !device.isEmpty())
            startDetached(s.engine->invite(device, *lent, false), kServingTag);
        return true;
    }
    if (type == QLatin1String("needs")) {
        const auto push = s.pushes.find(key);
        const std::optional<std::int64_t> ms = clampedWhole(message.value(QLatin1String("ms")), 0, 2000);
        if (push != s.pushes.end() && ms) {
            // Milliseconds to microseconds: 150 is stored as 150000, then the common delay is
            // worked out again.
            push->second.needUs = *ms * 1000;
            s.resync();
        }
        return true;
    }
    if (type == QLatin1String("delay")) {
        const auto playIn = s.playIns.find(key);
        const std::optional<std::int64_t> ms = clampedWhole(message.value(QLatin1String("ms")), 0, 2000);
        if (playIn != s.playIns.end() && ms)
            playIn->second->delayUs = *ms * 1000;
        return true;
    }
    if (type == QLatin1String("heard")) {
        const auto serve = s.serves.find(key);
        if (serve == s.serves.end())
            return true;
        Serve& served = *serve->second;
        const std::optional<std::int64_t> before = served.heardUs;
        // A report without a usable "us" clears the earlier value instead of keeping it.
        served.heardUs = clampedWhole(message.value(QLatin1String("us")), 0, 2'000'000);
        // Only the JSON value true counts; 1 or "true" reads as false.
        served.heardFast = message.value(QLatin1String("fast")) == QJsonValue(true);
        served.heardNeed = clampedWhole(message.value(QLatin1String("need")), 0, 2'000'000);
        // Views are refreshed only when the heard delay differs, while the steps below are synced
        // on each report.
        if (served.heardUs != before)
            s.changed();
        s.syncSteps();
        s.ownSyncLater();
        return true;
    }
    if (type == QLatin1String("inStep")) {
        const auto pull = s.pulls.find(key);
        if (pull == s.pulls.end())
            return true;
        // The clamp lifts 0 and negative numbers to 1, so `ms` alone cannot show "no step"; the
        // raw number is tested again below for that.
        const std::optional<std::int64_t> ms = clampedWhole(message.value(QLatin1String("ms")), 1, 2000);
        // "us" is the same delay to the microsecond, taken when it agrees with "ms": whole
        // milliseconds would leave each device up to half of one from the others.
        const std::optional<std::int64_t> us = clampedWhole(message.value(QLatin1String("us")), 1'000, 2'000'000);
        std::optional<std::int64_t> step;
        // With ms 42, us 42310 is 310 off and is used as it is; us 43000 is 1000 off, so 42000 is
        // used instead.
        if (ms && message.value(QLatin1String("ms")).toDouble() > 0)
            step = us && std::llabs(*us - *ms * 1000) <= 500 ? *us : *ms * 1000;
        // No step (the server's other devices went): a step the host holds would keep this one
        // later than it needs, so it goes too.
        const bool held = pull->second->keptStepMs.has_value();
        pull->second->stepUs = step;
        pull->second->keptStepMs.reset();
        // A fast pull with a step hands it on to be kept. Otherwise a step is dropped only if one
        // was held, which had to be noted before the reset above.
        if (pull->second->fast && step)
            s.keepStep(key, *pull->second);
        else if (held)
            s.dropStep(key, *pull->second);
        return true;
    }
    if (type == QLatin1String("captured")) {
        const auto pull = s.pulls.find(key);
        // The upper bound is the largest 32-bit number, so the cast below loses nothing.
        const std::optional<std::int64_t> position = clampedWhole(message.value(QLatin1String("position")), 0, 0xFFFFFFFFLL);
        // JSON numbers are doubles, which hold every whole number exactly up to 2^53.
        const std::optional<std::int64_t> us = clampedWhole(message.value(QLatin1String("us")), 1, std::int64_t(1) << 53);
        // Position and time only mean something as a pair, so the old anchor stays unless both
        // came.
        if (pull != s.pulls.end() && position && us)
            pull->second->anchor = FastAnchor{std::uint32_t(*position), *us};
        return true;
    }
    if (type == QLatin1String("slow")) {
        if (const auto serve = s.serves.find(key); serve != s.serves.end())
            s.stopServeFast(key, *serve->second);
        return true;
    }
    if (type == QLatin1String("fast")) {
        if (stream)
            startDetached(upgradeIn(m_state, key, message), kServingTag);
        return true;
    }
    if (type == QLatin1String("fasted")) {
        if (stream)
            s.fasted(key, message);
        return true;
    }
    return false;
}

// Ends whatever runs under the key, a serve or a playback, and brings the rest in line. `tell`
// sends the device a "stop", and `off` adds that the person turned it off. Callers pass `tell`
// false when the device spoke first or a new stream takes over the key.
void SoundPlane::State::endServing(const StreamKey& key, bool tell, bool off) {
    // Holds the link past the erase, since the entry may have been its last owner and the "stop"
    // is still to be sent.
    std::shared_ptr<AudioLink> link;
    bool served = false;
    if (const auto serve = serves.find(key); serve != serves.end()) {
        link = serve->second->link;
        served = true;
        // Needs the serve itself, so it comes before the erase.
        stopServeFast(key, *serve->second);
        // A serve still waiting for its capture holds no use yet; `lendIn` gives that one back
        // when its wait ends.
        if (serve->second->started)
            startDetached(capture.drop(serve->second->source), kServingTag);
        serves.erase(serve);
    }
    if (const auto playIn = playIns.find(key); playIn != playIns.end()) {
        link = playIn->second->link;
        // The id lives in the entry's pipe, so the player is closed before the entry goes.
        closePlayer(playIn->second->pipe.id());
        playIns.erase(playIn);
    }
    // The wire lets the serve go before its "stop" is said: no packet follows it.
    syncPlain();
    if (tell && link) {
        QJsonObject stop{{QStringLiteral("type"), QStringLiteral("stop")}, {QStringLiteral("stream"), key.stream}};
        if (off)
            stop.insert(QStringLiteral("why"), QStringLiteral("off"));
        link->send(stop);
    }
    // Only a lost serve changes who plays in step; the end of a playback here does not.
    if (served)
        syncSteps();
    ownSyncLater();
    changed();
    maybeIdle();
}

// Ends each serve and playback and tells the devices. The keys are copied first, because
// `endServing` erases from the very maps being walked. A key found in both maps is visited twice,
// but the second visit finds no link and sends nothing.
void SoundPlane::endLends() {
    std::vector<StreamKey> keys;
    for (const auto& [key, serve] : m_state->serves)
        keys.push_back(key);
    for (const auto& [key, playIn] : m_state->playIns)
        keys.push_back(key);
    for (const StreamKey& key : keys)
        m_state->endServing(key, true, false);
}

// Answers for the first stream of this link that matches. `source` is the capture's name, so
// "system" and not "sound". A serve may still be starting, and its delay is empty until the device
// has reported one.
std::optional<SoundMedia::Serving> SoundPlane::serving(AudioLink* link, const QString& source) const {
    if (source == kSpeaker) {
        // A playback is entered only once its player is open, so it is reported as started.
        for (const auto& [key, playIn] : m_state->playIns)
            if (key.link == link)
                return Serving{true, playIn->delayUs};
        return std::nullopt;
    }
    for (const auto& [key, serve] : m_state->serves)
        if (key.link == link && serve->source == source)
            return Serving{serve->started, serve->heardUs};
    return std::nullopt;
}

// Ends by link and source what the other overload ends by key, telling the device each time. Keys
// are gathered before anything is erased, as in `endLends`.
void SoundPlane::endServing(AudioLink* link, const QString& source, bool off) {
    std::vector<StreamKey> keys;
    if (source == kSpeaker)
        for (const auto& [key, playIn] : m_state->playIns)
            if (key.link == link)
                keys.push_back(key);
    for (const auto& [key, serve] : m_state->serves)
        if (key.link == link && serve->source == source)
            keys.push_back(key);
    for (const StreamKey& key : keys)
        m_state->endServing(key, true, off);
}

std::vector<SoundMedia::Lent> SoundPlane::lent(AudioLink* link) const {
    std::vector<Lent> streams;
    for (const auto& [key, serve] : m_state->serves)
        if (key.link == link)
            streams.push_back({key.stream, serve->source, serve->started});
    // "speaker" stands for a device's stream played here, next to the capture names of the serves.
    for (const auto& [key, playIn] : m_state->playIns)
        if (key.link == link)
            streams.push_back({key.stream, kSpeaker, true});
    return streams;
}

void SoundPlane::endLent(AudioLink* link, int stream) {
    const StreamKey key{link, stream};
    // Without this check an unknown stream would still set off the syncs and the change notice in
    // `endServing`.
    if (m_state->serves.contains(key) || m_state->playIns.contains(key))
        m_state->endServing(key, true, false);
}

} // namespace parvolan
