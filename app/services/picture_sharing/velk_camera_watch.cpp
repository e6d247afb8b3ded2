// Watching another device's picture: the start that asks for it, the frames that come, the
// settings and looks the watcher keeps, and the end.

#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"

#include <QPointer>

namespace parvolan {

// Keeps one entry per device key in m_watches and carries it from asking for a picture to showing
// it and ending it. start opens a view, reaches the device and asks for a stream; frameFor then
// hands that stream's frames to the view, and viewEvent brings the view's size, errors and
// previews back. The entry or the whole object may go during a co_await, so start looks the entry
// up again after each one and compares its generation. Settings and looks are stored by key apart
// from the watches, so they outlast stop.
CameraWatch* VelkCamera::watchOf(const QString& key) {
    const auto found = m_watches.find(key);
    return found == m_watches.end() ? nullptr : &*found;
}

const CameraWatch* VelkCamera::watching(const QString& key) const {
    const auto found = m_watches.constFind(key);
    return found == m_watches.constEnd() ? nullptr : &*found;
}

// A watch whose stream is unset cannot match, since an empty optional is unequal to any number.
CameraWatch* VelkCamera::watchOn(const AudioLink* link, int stream) {
    for (CameraWatch& watch : m_watches)
        if (watch.link.get() == link && watch.stream == stream)
            return &watch;
    return nullptr;
}

Task<void> VelkCamera::watch(QString key, std::optional<QString> name) {
    // A key already watched keeps its entry, with its name, settings and view; the name passed in
    // counts only for a new one.
    if (!m_watches.contains(key)) {
        QString shown = name.value_or(QString());
        if (shown.isEmpty())
            for (const AudioPeer& peer : devices())
                if (peer.id == key)
                    shown = peer.name;
        CameraWatch fresh;
        fresh.key = key;
        fresh.name = shown.isEmpty() ? QStringLiteral("Device") : shown;
        // Settings saved for this device win; without them the defaults depend on whether a screen
        // or a camera is watched.
        fresh.settings = m_savedSettings.contains(key) ? m_savedSettings.value(key)
                         : m_deps.kind == QLatin1String("screen") ? CameraSettings::screen()
                                                                  : CameraSettings();
        m_watches.insert(key, fresh);
    }
    const CameraWatch* watch = watching(key);
    // A live picture on an open link is left alone; anything else goes through start again.
    if (watch->state == CameraState::live && watch->link && !watch->link->isClosed())
        co_return;
    co_await start(key);
}

Task<void> VelkCamera::retry(QString key) {
    CameraWatch* watch = watchOf(key);
    if (!watch)
        co_return;
    // start writes "Connecting" only where no status stands, so the old failure text has to go
    // first.
    watch->status.reset();
    co_await start(key);
}

Task<void> VelkCamera::start(QString key) {
    const QPointer<VelkCamera> self(this);
    CameraWatch* watch = watchOf(key);
    if (!watch)
        co_return;
    // The number marks this run of start. If a second start gives the entry 6 while the run with 5
    // is suspended, the first finds 6 after its co_await and withdraws.
    const int generation = ++m_generations;
    watch->generation = generation;
    watch->state = CameraState::starting;
    if (!watch->status)
        watch->status = QStringLiteral("Connecting");
    touch();

    if (!watch->view) {
        const std::optional<int> view = co_await m_deps.io->openView();
        if (!self)
            co_return;
        // The pointer from before the co_await may dangle, as the map can change meanwhile, so the
        // entry is found anew by key.
        watch = self->watchOf(key);
        if (!watch || watch->generation != generation) {
            // Nobody will show or close it: the watch went or another start took over.
            if (view && (!watch || watch->view != view))
                self->m_deps.io->closeView(*view);
            co_return;
        }
        // The view stays with the entry even if a later step fails, so a retry skips opening one.
        watch->view = view;
        if (!view) {
            self->fail(*watch, QStringLiteral("This device cannot show a ") + self->kindWord());
            co_return;
        }
    }

    m_deps.io->setLook(*watch->view, writtenLook(key));
    SoundLinks::LinkPtr link = co_await m_links->linkTo(key);
    if (!self)
        co_return;
    watch = self->watchOf(key);
    if (!watch || watch->generation != generation)
        co_return;
    if (!link) {
        self->fail(*watch, QStringLiteral("Could not reach ") + watch->name);
        // Set after fail, which clears this flag; the other way round the mark would be lost.
        watch->unreachable = true;
        co_return;
    }

    watch->unreachable = false;
    int stream = 0;
    try {
        stream = link->newStream();
    } catch (const NoFreeStreams& e) {
        self->fail(*watch, QString::fromUtf8(e.what()));
        co_return;
    }
    // Link and stream are stored before the request goes out, so watchOn can already match this
    // watch while the answer is pending.
    watch->link = link;
    watch->stream = stream;
    // -1 means no frame seen yet, which keeps frameFor from taking the first number for a gap;
    // needsKey makes it drop frames until a key frame comes.
    watch->lastSequence = -1;
    watch->needsKey = true;
    watch->status = QStringLiteral("Asking ") + watch->name;
    touch();

    QJsonObject ask = onStream("ask", stream);
    ask.insert(QStringLiteral("settings"), watch->settings.toJson());
    ask.insert(QStringLiteral("look"), writtenLook(key));
    if (m_deps.ownKeys)
        ask.insert(QStringLiteral("keys"), true);
    const QJsonObject answer = co_await link->request(ask);
    if (!self)
        co_return;
    const bool ok = answer.value(QLatin1String("ok")).toBool(false);
    watch = self->watchOf(key);
    // The link is compared too, as the entry may have been given another one while the answer was
    // on its way.
    if (!watch || watch->generation != generation || watch->link != link) {
        // The stream was granted to a start nobody waits for any more.
        if (ok)
            link->send(onStream("stop", stream));
        link->release(stream);
        co_return;
    }
    if (!ok) {
        // A refused stream number goes back to the link, and the entry forgets both, so change and
        // setLook send nothing for it.
        link->release(stream);
        watch->link.reset();
        watch->stream.reset();
        const QJsonValue why = answer.value(QLatin1String("why"));
        self->fail(*watch, why.isString() ? why.toString() : watch->name + QStringLiteral(" said no"));
        co_return;
    }
    watch->info = CameraInfo::fromJson(answer.value(QLatin1String("info")));
    watch->state = CameraState::live;
    // The width comes from viewEvent. Where the view has already reported one the status can go;
    // otherwise it stays until the first size arrives.
    if (watch->width > 0)
        watch->status.reset();
    else
        watch->status = QStringLiteral("Starting the ") + self->kindWord();
    self->touch();
}

// The entry stays in m_watches with its text, so it can still be shown and retried.
void VelkCamera::fail(CameraWatch& watch, const QString& text) {
    watch.unreachable = false;
    watch.state = CameraState::failed;
    watch.status = text;
    watch.framesPerSecond = 0.0;
    watch.latency.reset();
    touch();
}

void VelkCamera::quieten(CameraWatch& watch) {
    if (watch.previewOn && watch.view)
        m_deps.io->preview(*watch.view, false);
    watch.previewOn = false;
    wantThumbs(watch, false);
}

void VelkCamera::stop(const QString& key) {
    const auto found = m_watches.find(key);
    if (found == m_watches.end())
        return;
    // A copy, because erasing destroys the entry while its link, stream and view are still needed
    // below.
    const CameraWatch watch = *found;
    m_watches.erase(found);
    m_retries.remove(key);
    ++m_generations;
    // The stop message goes out before the stream number is released and may be handed out again.
    if (watch.link && watch.stream) {
        watch.link->send(onStream("stop", *watch.stream));
        watch.link->release(*watch.stream);
    }
    touch();
    // Before the view closes: a recording of it is finished while it still stands.
    emit watchEnded(key, watch.view.value_or(-1));
    if (watch.view)
        m_deps.io->closeView(*watch.view);
}

void VelkCamera::stopAll() {
    // The keys are copied first, since stop erases from the map being walked.
    const QStringList keys = m_watches.keys();
    for (const QString& key : keys)
        stop(key);
}

// Stores the settings for the running watch and for the next one, and tells whether the pictures
// will differ. The comparison has to come before the old settings are overwritten.
bool VelkCamera::keepSettings(CameraWatch& watch, const CameraSettings& settings) {
    const bool changed = watch.settings.picturesDiffer(settings);
    watch.settings = settings;
    CameraSettings saved = settings;
    // Zoom, torch and focus hold for this watch alone: the saved copy gets neutral values, so a
    // later watch does not open zoomed in or with the torch lit.
    saved.zoom = 1.0;
    saved.torch = false;
    saved.focus.reset();
    m_savedSettings.insert(watch.key, saved);
    saveSettings();
    return changed;
}

void VelkCamera::change(const QString& key, const CameraSettings& settings) {
    CameraWatch* watch = watchOf(key);
    if (!watch)
        return;
    const bool changed = keepSettings(*watch, settings);
    // Without an open link nothing is sent, but the settings are kept and go out with the next ask
    // in start.
    if (watch->link && watch->stream && !watch->link->isClosed()) {
        QJsonObject message = onStream("settings", *watch->stream);
        message.insert(QStringLiteral("settings"), settings.toJson());
        watch->link->send(message);
    }
    // Frames that build on pictures made under the old settings are dropped until a key frame
    // comes.
    if (changed)
        watch->needsKey = true;
    touch();
}

// Stores and applies a look without sending it; setLook does the sending. The view gets toJson,
// while the fuller record is what is stored.
void VelkCamera::keepLook(const QString& key, const QJsonObject& look) {
    // Looks come from the other device too: only what the reader makes of one is kept.
    const CameraLook read(look);
    m_looks.insert(key, read.record());
    if (const CameraWatch* watch = watching(key); watch && watch->view)
        m_deps.io->setLook(*watch->view, read.toJson());
    touch();
    saveLooks();
}

void VelkCamera::setLook(const QString& key, const QJsonObject& look) {
    // The whole record is compared, so a photo kept aside for later is not lost.
    if (m_looks.contains(key) && m_looks.value(key) == CameraLook(look).record())
        return;
    keepLook(key, look);
    const CameraWatch* watch = watching(key);
    if (watch && watch->link && watch->stream && !watch->link->isClosed()) {
        QJsonObject message = onStream("look", *watch->stream);
        message.insert(QStringLiteral("look"), writtenLook(key));
        watch->link->send(message);
    }
}

// True means the message was handed to the link, not that the device acted on it.
bool VelkCamera::sendInput(const QString& key, const QJsonObject& map) {
    const CameraWatch* watch = watching(key);
    if (!watch || !watch->link || !watch->stream || watch->link->isClosed() || watch->state != CameraState::live)
        return false;
    // Without the device's leave only the request to look at its setting goes out.
    if (!watch->info.controls && map.value(QLatin1String("t")).toString() != QLatin1String("openControls"))
        return false;
    QJsonObject message = map;
    // These two are written over the copied map, so a "type" or "stream" already in it cannot
    // misdirect the message.
    message.insert(QStringLiteral("type"), QStringLiteral("input"));
    message.insert(QStringLiteral("stream"), *watch->stream);
    watch->link->send(message);
    return true;
}

void VelkCamera::frameFor(CameraWatch& watch, const CameraFrame& frame, std::int64_t arrival) {
    if (!watch.view)
        return;
    // After frame 7, a frame 9 that is not a key frame shows that 8 is missing and what follows
    // cannot be decoded; if 9 is a key frame the gap does no harm.
    if (watch.lastSequence != -1 && frame.seq != watch.lastSequence + 1 && !frame.key)
        watch.needsKey = true;
    // Updated for dropped frames too, so the next one is measured against its real predecessor.
    watch.lastSequence = frame.seq;
    if (watch.needsKey && !frame.key) {
        const std::int64_t at = now();
        // Each frame dropped while waiting may ask again, but not before kKeyAskEveryUs has passed
        // since the last request made here.
        if (at - watch.lastKeyRequest > kKeyAskEveryUs) {
            watch.lastKeyRequest = at;
            watch.link->send(onStream("key", frame.stream));
        }
        return;
    }
    watch.needsKey = false;
    m_deps.io->show(*watch.view, frame);
    ++watch.frameCount;
    watch.byteCount += frame.raw ? frame.raw->size() : CameraFrame::kHeaderSize + frame.payload.size();
    // The delay is counted only when the link's clock can turn the sender's time into local time.
    if (const std::optional<std::int64_t> local = watch.link->clock().toLocal(frame.time, arrival))
        watch.delays.append(arrival - *local);
    // touch runs only when the orientation or side changes, not for each frame.
    if (watch.turns != frame.turns || watch.front != frame.front) {
        watch.turns = frame.turns;
        watch.front = frame.front;
        touch();
    }
}

void VelkCamera::viewEvent(const CameraViewEvent& event) {
    // A preview goes back to the device over the watch's own link, and only while previews are on;
    // it changes no state, so touch is skipped.
    if (event.preview) {
        for (const CameraWatch& watch : std::as_const(m_watches))
            if (watch.view == event.view && watch.previewOn && watch.link && watch.stream && !watch.link->isClosed())
                watch.link->sendBytes(CameraSide{CameraSide::kPreview, *watch.stream, *event.preview}.encode());
        return;
    }
    for (CameraWatch& watch : m_watches) {
        if (watch.view != event.view)
            continue;
        if (event.error) {
            // After a decoding error the view needs a fresh start, so frames are held back until a
            // key frame and one is asked for at once.
            watch.needsKey = true;
            if (watch.link && watch.stream)
                watch.link->send(onStream("key", *watch.stream));
        } else if (event.decodeMs) {
            watch.displayDelay = *event.decodeMs;
        } else if (event.width > 0) {
            watch.width = event.width;
            watch.height = event.height;
            watch.status.reset();
        }
    }
    touch();
}

} // namespace parvolan
