// The picture link's messages and frames as the engine reads them, and what a lost link does to
// the watches and lends on it.

#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// Sorts what arrives on a picture link. handle takes the JSON messages and bytes the binary ones;
// both use link and stream to find either the lend this computer serves or the watch it shows, and
// pass the work on. A closed link ends its lends for good but keeps its watches, which retryLost
// and retryLostNow start again with growing delays. Each restart gives a watch a new generation,
// and work that waited compares it to notice that its result is out of date.
const QString kMessagesTag = QStringLiteral("Picture engine");

// A stream or sequence number: a whole number. The link's JSON reader keeps no difference
// between 7 and 7.0, so neither does this.
std::optional<std::int64_t> integerOf(const QJsonValue& value) {
    // Anything that is not a number turns into NaN and fails the test below. 7.0 gives 7, while
    // 7.5 and the text "7" give nothing. The limit stays under 2^53, up to which a double holds
    // every whole number exactly.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || std::abs(number) > 9.0e15)
        return std::nullopt;
    return std::int64_t(number);
}

// The device tapped its own picture: the camera it lends is asked to focus there.
Task<void> focusAtTap(QPointer<VelkCamera> engine, QString key, double x, double y) {
    if (!engine)
        co_return;
    // The device is not told whether the focus was asked for, so the result is dropped.
    const bool asked = co_await engine->focusAt(std::move(key), x, y);
    Q_UNUSED(asked);
}

} // namespace

void VelkCamera::linkAdopted(const SoundLinks::LinkPtr&) { touch(); }

// The key a link has proven, or an empty string. Empty means the device is asked about each time,
// is left out of the lent list and has its previews ignored. A second link that claims a key
// already held by another live link gets an empty string too.
QString VelkCamera::trustedKey(const SoundLinks::LinkPtr& link) const {
    const std::optional<QString>& key = link->key();
    // Until the engine kept the link under the key its channel came with, the key is the hello's
    // "id": the other device's own word, which grants nothing.
    if (!key || m_links->live(*key) != link)
        return QString();
    return *key;
}

// False once the watch was removed or started anew since the generation was noted.
bool VelkCamera::current(const CameraWatch& watch, int generation) const {
    const auto found = m_watches.constFind(watch.key);
    return found != m_watches.constEnd() && found->generation == generation;
}

// Lends on the link end without a "stop" message, as nobody is left to read it. Watches stay in
// place, lose their link and stream, and are scheduled to start again.
void VelkCamera::linkClosed(const SoundLinks::LinkPtr& link) {
    if (m_gone)
        return;
    // Gathered first, since endServe erases from m_serves.
    std::vector<ServeKey> ended;
    for (const auto& [key, serve] : m_serves)
        if (serve.link == link)
            ended.push_back(key);
    for (const ServeKey& key : ended)
        endServe(key, false);
    m_followed.remove(link.get());
    for (CameraWatch& watch : m_watches) {
        if (watch.link != link)
            continue;
        quieten(watch);
        watch.link.reset();
        watch.stream.reset();
        watch.state = CameraState::starting;
        watch.status = QStringLiteral("Reconnecting");
        // Outdates whatever still waits on behalf of the old link. It must come before retryLost,
        // which hands this number to the alarm.
        watch.generation = ++m_generations;
        retryLost(watch.key, watch.generation, -1);
    }
    touch();
}

// Attempt -1 is the first start after the loss; 0 to 5 follow failed starts, each a second
// later than the one before.
void VelkCamera::retryLost(const QString& key, int generation, int attempt) {
    // Attempt 0 waits 1 second and attempt 2 waits 1,000 * 3 = 3 seconds.
    const std::chrono::milliseconds delay = attempt < 0 ? kFirstRetry : std::chrono::milliseconds(1'000 * (attempt + 1));
    const std::shared_ptr<DeadlineTimer> alarm = timer();
    // The map keeps the alarm alive after this method returns, one per watch.
    m_retries.insert(key, alarm);
    const QPointer<VelkCamera> self(this);
    alarm->start(delay, [self, key, generation, attempt] {
        if (!self)
            return;
        // The watch may have been closed or restarted by other means while the alarm ran. Then
        // this retry is no longer wanted.
        const CameraWatch* watch = self->watching(key);
        if (watch && self->current(*watch, generation))
            startDetached(self->retryLostNow(key, attempt + 1), kMessagesTag);
    });
}

// Starts the watch again and, if that leaves it unreachable, schedules the next try until
// kLastRetry is reached. Any other outcome is left as start set it.
Task<void> VelkCamera::retryLostNow(QString key, int attempt) {
    const QPointer<VelkCamera> self(this);
    co_await start(key);
    if (!self)
        co_return;
    CameraWatch* watch = self->watchOf(key);
    if (!watch || !watch->unreachable || attempt >= kLastRetry)
        co_return;
    // Puts the failure out of sight between tries, so the person sees "Reconnecting" until the
    // last one.
    watch->state = CameraState::starting;
    watch->status = QStringLiteral("Reconnecting");
    watch->generation = ++self->m_generations;
    self->touch();
    self->retryLost(key, watch->generation, attempt);
}

// Acts on one message by its type. Without a whole stream number both serve and watch are null, so
// the branches that need one do nothing. Types that only call touch() carry nothing that is kept
// here.
void VelkCamera::handle(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const QString type = message.value(QLatin1String("type")).toString();
    const std::optional<std::int64_t> streamNumber = integerOf(message.value(QLatin1String("stream")));
    const int stream = streamNumber ? int(*streamNumber) : -1;
    Serve* serve = streamNumber ? serveOf(link.get(), stream) : nullptr;
    CameraWatch* watch = streamNumber ? watchOn(link.get(), stream) : nullptr;

    if (type == QLatin1String("ask")) {
        if (streamNumber)
            startDetached(lend(link, stream, message.value(QLatin1String("settings")).toObject(),
                               message.value(QLatin1String("keys")).toBool(false) && message.value(QLatin1String("keys")).isBool()),
                          kMessagesTag);
    } else if (type == QLatin1String("settings")) {
        if (serve)
            startDetached(serveSettings({link.get(), stream}, CameraSettings::fromJson(message.value(QLatin1String("settings")))),
                          kMessagesTag);
        touch();
    } else if (type == QLatin1String("look")) {
        touch();
    } else if (type == QLatin1String("changed")) {
        // The lending device sends only what changed: each part that is missing leaves the kept
        // one alone. Settings that keepSettings reports as changed make the watch wait for a key
        // frame.
        for (CameraWatch& each : m_watches) {
            if (each.link != link || each.stream != stream)
                continue;
            if (message.contains(QLatin1String("info")))
                each.info = CameraInfo::fromJson(message.value(QLatin1String("info")));
            if (message.contains(QLatin1String("settings")) &&
                keepSettings(each, CameraSettings::fromJson(message.value(QLatin1String("settings")))))
                each.needsKey = true;
            if (message.value(QLatin1String("look")).isObject())
                keepLook(each.key, message.value(QLatin1String("look")).toObject());
        }
        touch();
    } else if (type == QLatin1String("typing")) {
        touch();
    } else if (type == QLatin1String("focused")) {
        const QJsonValue state = message.value(QLatin1String("state"));
        // The text comes from the other device and is kept, so its length is limited.
        if (watch && state.isString() && state.toString().size() <= kLongestFocusState) {
            watch->focusState = state.toString();
            touch();
        }
    } else if (type == QLatin1String("tap")) {
        const QJsonValue x = message.value(QLatin1String("x"));
        const QJsonValue y = message.value(QLatin1String("y"));
        // Only checked for being numbers here. focusAt limits them to the picture, so 1.4 becomes
        // 1.0.
        if (watch && x.isDouble() && y.isDouble() && std::isfinite(x.toDouble()) && std::isfinite(y.toDouble()))
            startDetached(focusAtTap(this, watch->key, x.toDouble(), y.toDouble()), kMessagesTag);
    } else if (type == QLatin1String("preview")) {
        if (watch) {
            // Remembered even when no view is open yet; an open view is told at once.
            watch->previewOn = message.value(QLatin1String("on")).toBool(false);
            if (watch->view)
                m_deps.io->preview(*watch->view, watch->previewOn);
            touch();
        }
    } else if (type == QLatin1String("thumbs")) {
        if (watch)
            wantThumbs(*watch, message.value(QLatin1String("on")).toBool(false));
    } else if (type == QLatin1String("snap")) {
        // The generation goes along so that a still finished after a restart is not sent.
        if (watch)
            startDetached(sendStill(watch->key, watch->generation), kMessagesTag);
    } else if (type == QLatin1String("key")) {
        if (serve) {
            // Until the key frame comes this lend is sent nothing else. askKey may put the request
            // off if the last one was very recent.
            serve->needsKey = true;
            askKey();
        }
    } else if (type == QLatin1String("input")) {
        if (serve && m_deps.input) {
            QJsonObject map = message;
            map.remove(QStringLiteral("type"));
            map.remove(QStringLiteral("stream"));
            m_deps.input(map);
        }
    } else if (type == QLatin1String("got")) {
        const std::optional<std::int64_t> seq = integerOf(message.value(QLatin1String("seq")));
        // An acknowledgement lifts the hold only if the pace accepts it and no other lend is
        // behind.
        if (serve && seq && serve->pace.acknowledge(*seq, now()))
            releaseIfRoom();
    } else if (type == QLatin1String("stop")) {
        // The message can end a lend or a watch, depending on which side sends it, so both are
        // tried. The sender knows already and gets no "stop" back.
        if (serve)
            endServe({link.get(), stream}, false);
        if (streamNumber)
            watchStopped(link, stream, message.value(QLatin1String("why")));
    } else if (type == QLatin1String("step")) {
        const QJsonValue step = message.value(QLatin1String("step"));
        if (streamNumber && step.isString()) {
            for (CameraWatch& each : m_watches)
                if (each.link == link && each.stream == stream)
                    each.status = stepText(step.toString(), each.name, m_deps.kind);
            touch();
        }
    } else if (type == QLatin1String("hello") || type == QLatin1String("has")) {
        touch();
    } else if (type == QLatin1String("focus")) {
        if (serve)
            focusFor(message);
    }
}

// The watcher's tap on the picture it sees: the camera lent focuses there, or automatically when
// it asks for that or gives no numbers; numbers that are no point change nothing.
void VelkCamera::focusFor(const QJsonObject& message) {
    const QJsonValue x = message.value(QLatin1String("x"));
    const QJsonValue y = message.value(QLatin1String("y"));
    if (message.value(QLatin1String("auto")).toBool(false) || !x.isDouble() || !y.isDouble()) {
        m_deps.io->focus(std::nullopt);
        return;
    }
    if (!std::isfinite(x.toDouble()) || !std::isfinite(y.toDouble()))
        return;
    // A point outside the picture moves to its nearest edge: (1.2, 0.5) becomes (1.0, 0.5).
    m_deps.io->focus(QPointF(std::clamp(x.toDouble(), 0.0, 1.0), std::clamp(y.toDouble(), 0.0, 1.0)));
}

// Side data is tried first, and whatever decodes as such is never read as a video frame. On a
// stream lent from here it is the watcher's preview or thumbnails; on a watched stream it can be a
// background photo.
void VelkCamera::bytes(const SoundLinks::LinkPtr& link, const QByteArray& data, std::int64_t arrival) {
    if (const std::optional<CameraSide> side = CameraSide::decode(data)) {
        if (Serve* serve = serveOf(link.get(), side->stream)) {
            const QString key = trustedKey(serve->link);
            // Previews and thumbnails are filed by device key, so without a trusted one there is
            // no place for them.
            if (key.isEmpty())
                return;
            if (side->kind == CameraSide::kPreview)
                m_previews.insert(key, side->payload);
            else if (side->kind == CameraSide::kThumbs)
                m_thumbs.insert(key, side->payload);
            else
                return;
            emit lentChanged();
            return;
        }
        // From a device lending its picture here: a photo for the background of its look.
        if (side->kind == CameraSide::kBackground)
            for (const CameraWatch& watch : std::as_const(m_watches))
                if (watch.link == link && watch.stream == side->stream)
                    startDetached(keepBackground(watch.key, watch.generation, side->payload), kMessagesTag);
        return;
    }
    const std::optional<CameraFrame> frame = CameraFrame::decode(data);
    if (!frame)
        return;
    CameraWatch* watch = watchOn(link.get(), frame->stream);
    // A frame for a stream nobody watches is dropped without an acknowledgement.
    if (!watch)
        return;
    QJsonObject got = onStream("got", frame->stream);
    got.insert(QStringLiteral("seq"), qint64(frame->seq));
    // Sent before the frame is handled, so the lender's pace measures the way here and not the
    // time spent on decoding.
    link->send(got);
    frameFor(*watch, *frame, arrival);
}

// The device ended the sharing itself. Unlike after a lost link, no retry follows: the watch fails
// with a reason and stays in the list.
void VelkCamera::watchStopped(const SoundLinks::LinkPtr& link, int stream, const QJsonValue& why) {
    bool any = false;
    for (CameraWatch& watch : m_watches) {
        if (watch.link != link || watch.stream != stream)
            continue;
        quieten(watch);
        link->release(stream);
        watch.link.reset();
        watch.stream.reset();
        // The device's own reason is shown if it is a text, shorter than kLongestWhy and not the
        // plain word "stopped". Otherwise a sentence made from the watch's name takes its place.
        const bool said = why.isString() && why.toString() != QLatin1String("stopped") && why.toString().size() < kLongestWhy;
        fail(watch, said ? why.toString() : watch.name + QStringLiteral(" stopped sharing its ") + kindWord());
        any = true;
    }
    if (any)
        touch();
}

} // namespace parvolan
