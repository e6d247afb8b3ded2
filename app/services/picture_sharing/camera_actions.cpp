/*
 * Turns requests about a device's watched camera into calls on the native bridge, with `viewOf`
 * mapping the device key to the engine's current view number. The shared state is the start time
 * of each recording, the one device fed to other programs, the last note about feeding and the
 * cached camera name. Coroutines that go on after a wait hold this object or the bridge by
 * QPointer and test it again, as either may be gone by then. `watchEnded` undoes the recording and
 * the feed when a watch ends, and `changed` tells listeners to read the state again.
 */
#include "app/services/picture_sharing/camera_actions.h"

#include "app/core/async/detached.h"

#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>

namespace parvolan {

namespace {

const QString kNothingToRecord = QStringLiteral("Nothing to record yet");
const QString kNoAppCamera = QStringLiteral("This computer cannot show a camera");
const QString kActionsTag = QStringLiteral("Camera actions");

// The host keeps what it recorded of a view that goes; the answer (the movie's path) is not waited for.
Task<void> finishRecording(QPointer<NativeCameraIO> io, int view) {
    // The pointer is this coroutine's own copy: it runs detached and may outlive the object that
    // started it.
    if (!io)
        co_return;
    const std::optional<QString> path = co_await io->stopRecording(view);
    Q_UNUSED(path);
}

} // namespace

CameraActions::CameraActions(VelkCamera& engine, NativeCameraIO& io, std::function<std::int64_t()> now, QObject* parent)
    : QObject(parent), m_engine(&engine), m_io(&io),
      m_now(now ? std::move(now) : std::function<std::int64_t()>([] { return QDateTime::currentMSecsSinceEpoch(); })) {
    connect(&engine, &VelkCamera::watchEnded, this, &CameraActions::watchEnded);
}

// A watch can exist before it has a view. Both cases give none, so callers need a single test.
std::optional<int> CameraActions::viewOf(const QString& key) const {
    const CameraWatch* watch = m_engine ? m_engine->watching(key) : nullptr;
    if (!watch || !watch->view)
        return std::nullopt;
    return watch->view;
}

// Takes the picture first and stores it second; the bridge is tested again in between. The key is
// passed by value, as in the other coroutines here, so it lives in the coroutine and not with the
// caller.
Task<std::optional<QString>> CameraActions::snapshot(QString key) {
    const QPointer<CameraActions> self(this);
    const std::optional<int> view = viewOf(key);
    if (!view || !m_io)
        co_return std::nullopt;
    const QPointer<NativeCameraIO> io = m_io;
    const std::optional<QByteArray> jpeg = co_await io->snapshot(*view);
    if (!jpeg || !io)
        co_return std::nullopt;
    std::optional<QString> path = co_await io->keepPhoto(*jpeg);
    co_return path;
}

Task<std::optional<QString>> CameraActions::startRecording(QString key) {
    const QPointer<CameraActions> self(this);
    const CameraWatch* watch = m_engine ? m_engine->watching(key) : nullptr;
    // A view whose picture has no width yet counts as nothing to record.
    if (!watch || !watch->view || watch->width <= 0 || !m_io)
        co_return kNothingToRecord;
    // A second start for the same device is answered like a success and keeps the first start
    // time.
    if (m_recording.contains(key))
        co_return std::nullopt;
    const int view = *watch->view;
    const QPointer<NativeCameraIO> io = m_io;
    const std::optional<QString> why = co_await io->startRecording(view);
    // The start time is noted only after the host agreed, so a refused start leaves no entry
    // behind.
    if (why || !self)
        co_return why;
    self->m_recording.insert(key, self->now());
    emit self->changed();
    co_return std::nullopt;
}

Task<std::optional<QString>> CameraActions::stopRecording(QString key) {
    const QPointer<CameraActions> self(this);
    // Read before `changed` goes out, so nothing a listener does can alter which view is stopped.
    const std::optional<int> view = viewOf(key);
    // The start time goes first: the pill stops at once, whatever the host answers.
    if (m_recording.remove(key) > 0)
        emit changed();
    if (!view || !m_io)
        co_return std::nullopt;
    const QPointer<NativeCameraIO> io = m_io;
    std::optional<QString> path = co_await io->stopRecording(*view);
    co_return path;
}

std::optional<std::int64_t> CameraActions::recordingSince(const QString& key) const {
    const auto found = m_recording.constFind(key);
    if (found == m_recording.constEnd())
        return std::nullopt;
    return *found;
}

Task<void> CameraActions::focusAt(QString key, double x, double y) {
    if (!m_engine)
        co_return;
    const QPointer<VelkCamera> engine = m_engine;
    const bool asked = co_await engine->focusAt(std::move(key), x, y);
    Q_UNUSED(asked);
}

void CameraActions::focusAuto(const QString& key) {
    if (m_engine)
        m_engine->focusAuto(key);
}

// The view number comes with the signal, so the movie can be finished without asking for a watch
// that has ended. A negative number means there is no view to stop, and then just the start time
// is dropped.
void CameraActions::watchEnded(const QString& key, int view) {
    bool ended = false;
    if (m_recording.remove(key) > 0) {
        ended = true;
        if (view >= 0 && m_io)
            startDetached(finishRecording(m_io, view), kActionsTag);
    }
    // Fed to other programs, the watch was held open as a viewer; it is gone now.
    if (m_feeding == key) {
        // Cleared before `viewerClosed`, so a `watchEnded` raised from within that call would find
        // no feed left to undo.
        m_feeding.clear();
        ended = true;
        if (m_engine)
            m_engine->viewerClosed(key);
    }
    if (ended)
        emit changed();
}

Task<std::optional<QByteArray>> CameraActions::thumbsOf(QString key) {
    const std::optional<int> view = viewOf(key);
    if (!view || !m_io)
        co_return std::nullopt;
    const QPointer<NativeCameraIO> io = m_io;
    std::optional<QByteArray> strip = co_await io->thumbs(*view);
    co_return strip;
}

Task<std::optional<QString>> CameraActions::keepBackground(QByteArray jpeg) {
    if (!m_io)
        co_return std::nullopt;
    const QPointer<NativeCameraIO> io = m_io;
    std::optional<QString> reference = co_await io->keepBackground(std::move(jpeg));
    co_return reference;
}

Task<void> CameraActions::refreshAppCamera() {
    const QPointer<CameraActions> self(this);
    const std::int64_t at = now();
    if (!m_io || (m_appCameraAskedAt && at - *m_appCameraAskedAt < kAppCameraEvery.count()))
        co_return;
    // Noted before the wait, so a call that comes while the host is still answering is held off
    // too. Asked at 10000, a call at 13999 returns at once and one at 14000 asks again.
    m_appCameraAskedAt = at;
    const QPointer<NativeCameraIO> io = m_io;
    const std::optional<QString> name = co_await io->appCamera();
    // An unchanged name stays silent, so regular asking does not make the pages redraw.
    if (!self || self->m_appCamera == name)
        co_return;
    self->m_appCamera = name;
    emit self->changed();
}

std::optional<QString> CameraActions::appsNoteOf(const QString& key) const {
    if (key != m_noteKey)
        return std::nullopt;
    return m_note;
}

Task<void> CameraActions::stopFeeding() {
    const QPointer<CameraActions> self(this);
    // Taken out before the first wait, so a second call or a `watchEnded` in the meantime finds no
    // feed and does not close the viewer again.
    const QString was = std::exchange(m_feeding, QString());
    if (was.isEmpty())
        co_return;
    const std::optional<int> view = viewOf(was);
    emit changed();
    if (view && m_io) {
        const QPointer<NativeCameraIO> io = m_io;
        const bool off = false;
        const std::optional<QString> why = co_await io->feedApps(*view, off);
        Q_UNUSED(why);
    }
    // The watch was held open for the other programs; nobody else may be looking.
    if (self && self->m_engine)
        self->m_engine->viewerClosed(was);
}

Task<void> CameraActions::feedApps(QString key, bool on) {
    const QPointer<CameraActions> self(this);
    // Each request, on or off, drops the former note and ties the next one to this key.
    m_note.reset();
    m_noteKey = key;
    if (!on) {
        // Switching off a device that is not being fed leaves the current feed alone.
        if (m_feeding == key)
            co_await stopFeeding();
        co_return;
    }
    if (m_feeding == key)
        co_return;
    co_await stopFeeding();
    if (!self || !self->m_engine || !self->m_io)
        co_return;
    // Looked up only now, because the watch may have ended while the former feed was being
    // stopped.
    const std::optional<int> view = self->viewOf(key);
    if (!view) {
        self->m_note = QStringLiteral("Stopped");
        emit self->changed();
        co_return;
    }
    // Counted as an open viewer, so closing the viewer page keeps the picture going to them.
    self->m_engine->viewerOpened(key);
    // Set before the host answers, so `feeding` names the device at once; a refusal takes it back
    // below.
    self->m_feeding = key;
    emit self->changed();
    const QPointer<NativeCameraIO> io = self->m_io;
    const bool feed = true;
    const std::optional<QString> why = co_await io->feedApps(*view, feed);
    if (!self || !why)
        co_return;
    self->m_note = why->isEmpty() ? kNoAppCamera : *why;
    // During the wait the feed may have been stopped or moved to another device, and that path
    // closes this viewer itself. The test keeps one `viewerOpened` from being matched by two
    // `viewerClosed` calls.
    if (self->m_feeding == key) {
        self->m_feeding.clear();
        if (self->m_engine)
            self->m_engine->viewerClosed(key);
    }
    emit self->changed();
}

} // namespace parvolan
