/*
 * Ties one page to the engine's watch of one device. open() counts the page in and starts the
 * watch, close() or the destructor counts it out, and two flags keep that to one pair per page.
 * The getters cache nothing: they look the watch up in the engine at each read, and the engine's
 * change signal is relayed so that QML reads again. Screenshots, recordings and retries run as
 * detached coroutines holding QPointers, because the page or the engine may go while they wait.
 */
#include "app/presentation/screen/velk_screen_watch.h"

#include "app/core/async/detached.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/screen/screen_context.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kScreenWatchTag = QStringLiteral("Screen page");

// The strings are taken by value because the coroutine can outlive its caller, whose references
// would then dangle. The same holds for the other coroutines here.
Task<void> watchScreen(QPointer<VelkCamera> engine, QString key, QString name) {
    if (engine)
        co_await engine->watch(std::move(key), std::move(name));
}

Task<void> retryScreen(QPointer<VelkCamera> engine, QString key) {
    if (engine)
        co_await engine->retry(std::move(key));
}

Task<void> keepShot(QPointer<CameraActions> actions, QPointer<VelkScreenWatch> page, QString key, QString saved) {
    std::optional<QString> path;
    if (actions)
        path = co_await actions->snapshot(std::move(key));
    // The picture is kept even if the page went meanwhile; only the toast is dropped.
    if (!page)
        co_return;
    if (path)
        VelkToasts::showInRun(saved, VelkToasts::Tone::Success);
    else
        VelkToasts::showInRun(QStringLiteral("Could not take the picture"), VelkToasts::Tone::Warning);
}

} // namespace

// The two directions report differently: a stop gives a path or nothing and shows a toast either
// way, while a start gives text only when there is something to warn of, so a good start stays
// silent.
Task<void> VelkScreenWatch::record(QPointer<CameraActions> actions, QPointer<QObject> page, QString key, bool stop) {
    if (!actions)
        co_return;
    if (stop) {
        const std::optional<QString> path = co_await actions->stopRecording(std::move(key));
        if (!page)
            co_return;
        if (path)
            VelkToasts::showInRun(QStringLiteral("Video saved in Downloads"), VelkToasts::Tone::Success);
        else
            VelkToasts::showInRun(QStringLiteral("Nothing was recorded"), VelkToasts::Tone::Warning);
        co_return;
    }
    const std::optional<QString> why = co_await actions->startRecording(std::move(key));
    if (page && why)
        VelkToasts::showInRun(*why, VelkToasts::Tone::Warning);
}

VelkScreenWatch::VelkScreenWatch(VelkCamera* engine, SettingsStore* settings, QObject* parent)
    : QObject(parent), m_engine(engine), m_settings(settings) {
    // Passed on for whatever the engine changed, without checking that it concerns this device.
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkScreenWatch::changed);
    // The tick changes no state; it makes QML read recordElapsed again each second.
    m_recordTick.setInterval(1000);
    connect(&m_recordTick, &QTimer::timeout, this, &VelkScreenWatch::recordingChanged);
}

void VelkScreenWatch::setActions(CameraActions* actions) {
    // The first non-null actions stay for the page's life, so the connection below is made once.
    if (m_actions || !actions)
        return;
    m_actions = actions;
    connect(actions, &CameraActions::changed, this, [this] {
        if (recording())
            m_recordTick.start();
        else
            m_recordTick.stop();
        emit recordingChanged();
    });
}

// The mapping is an optional function in the context, so it is tested before the call.
QString VelkScreenWatch::pageId() const {
    const auto& pageIdOf = ScreenContext::current().pageIdOf;
    return pageIdOf && !m_device.isEmpty() ? pageIdOf(m_device) : QString();
}

bool VelkScreenWatch::recording() const { return m_actions && m_actions->recordingSince(m_device).has_value(); }

QString VelkScreenWatch::recordElapsed() const {
    const std::optional<std::int64_t> since = m_actions ? m_actions->recordingSince(m_device) : std::nullopt;
    return since ? elapsedText(m_actions->now() - *since) : QString();
}

// Part seconds are cut off, not rounded: 187999 ms is 187 s, shown as "3:07". Minutes run past 59,
// so an hour reads "60:00", and a negative time, as when the clock was set back, reads "0:00".
QString VelkScreenWatch::elapsedText(std::int64_t elapsedMs) {
    const std::int64_t seconds = std::max<std::int64_t>(elapsedMs, 0) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void VelkScreenWatch::screenshot() {
    if (!m_actions || m_closed)
        return;
    startDetached(keepShot(m_actions, QPointer<VelkScreenWatch>(this), m_device, shotSavedText()), kScreenWatchTag);
}

void VelkScreenWatch::toggleRecording() {
    if (!m_actions || m_closed)
        return;
    // The direction is settled at the click and passed along, so the coroutine does not decide it
    // again later.
    const bool stop = recording();
    if (stop)
        m_recordTick.stop();
    startDetached(record(m_actions, QPointer<QObject>(this), m_device, stop), kScreenWatchTag);
}

// The derived page ends its own input in its destructor; here only the count is left.
VelkScreenWatch::~VelkScreenWatch() {
    // Skipped when close() already counted this viewer out, or when open() never counted it in.
    if (!m_closed && m_opened && m_engine)
        m_engine->viewerClosed(m_device);
}

void VelkScreenWatch::componentComplete() { open(); }

// Ignored once open: viewerClosed() must name the same device that viewerOpened() did, or the
// counts of both would be off.
void VelkScreenWatch::setDevice(const QString& device) {
    if (device == m_device || m_opened)
        return;
    m_device = device;
    emit changed();
}

void VelkScreenWatch::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void VelkScreenWatch::open() {
    if (m_opened || m_closed || !m_engine || m_device.isEmpty())
        return;
    // Set before the engine is called, so a signal that leads back into open() or setDevice()
    // finds the page already opened. The viewer is counted in before the watch starts, so the
    // watch has a viewer from its beginning.
    m_opened = true;
    m_engine->viewerOpened(m_device);
    startWatch(m_engine, m_device, m_name);
}

void VelkScreenWatch::startWatch(VelkCamera* engine, const QString& key, const QString& name) {
    if (!engine || key.isEmpty())
        return;
    if (const CameraWatch* watch = engine->watching(key); watch && watch->state == CameraState::starting)
        return;
    startDetached(watchScreen(engine, key, name), kScreenWatchTag);
}

// Runs once and is final: open() refuses a closed page.
void VelkScreenWatch::close() {
    if (m_closed)
        return;
    // Must come before m_closed is set, since send() drops everything after that and the releases
    // of held input would be lost.
    endInput();
    m_closed = true;
    if (m_opened && m_engine)
        m_engine->viewerClosed(m_device);
}

QString VelkScreenWatch::state() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    // An engine without a watch of this device reads as starting, so a page not yet opened already
    // shows as connecting.
    if (!watch)
        return m_engine ? QStringLiteral("starting") : QStringLiteral("none");
    switch (watch->state) {
    case CameraState::live:
        return QStringLiteral("live");
    case CameraState::failed:
        return QStringLiteral("failed");
    case CameraState::starting:
        break;
    }
    return QStringLiteral("starting");
}

bool VelkScreenWatch::live() const { return state() == QLatin1String("live"); }

QString VelkScreenWatch::statusText() const { return statusTextOf(m_engine ? m_engine->watching(m_device) : nullptr, m_name); }

// A failure without a status reads "Stopped". A plain "Connecting", or no watch at all, becomes
// "Connecting to " and the name.
QString VelkScreenWatch::statusTextOf(const CameraWatch* watch, const QString& name) {
    if (watch && watch->state == CameraState::failed)
        return watch->status.value_or(QStringLiteral("Stopped"));
    // A step of the other side (waiting for its owner) says more than the plain connecting.
    if (watch && watch->status && *watch->status != QLatin1String("Connecting"))
        return *watch->status;
    return QStringLiteral("Connecting to ") + name;
}

int VelkScreenWatch::view() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    // -1 stands for no view.
    return watch && watch->view ? *watch->view : -1;
}

int VelkScreenWatch::pictureWidth() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch ? watch->width : 0;
}

int VelkScreenWatch::pictureHeight() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch ? watch->height : 0;
}

bool VelkScreenWatch::controls() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch && watch->info.controls;
}

// A delay of 42 ms and a rate of 59.6 give "42 ms" and "60 fps". A delay of 0 is still listed, as
// it is known; a rate of 0 is left out.
QStringList VelkScreenWatch::numbers() const {
    QStringList parts;
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    if (!watch)
        return parts;
    if (const std::optional<int> shown = watch->shownMs())
        parts.append(QStringLiteral("%1 ms").arg(*shown));
    if (watch->framesPerSecond > 0)
        parts.append(QStringLiteral("%1 fps").arg(std::lround(watch->framesPerSecond)));
    return parts;
}

bool VelkScreenWatch::fullHd() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return watch && watch->settings.quality == CameraQuality::fullHd;
}

VelkCamera* VelkScreenWatch::engine() const { return m_engine; }

// The engine owns the watch, so callers look it up again for each question and do not store the
// pointer.
const CameraWatch* VelkScreenWatch::watched() const { return m_engine ? m_engine->watching(m_device) : nullptr; }

void VelkScreenWatch::send(const QJsonObject& map) {
    // The engine drops input while the watch is not live or the other side does not allow it.
    if (m_engine && !m_closed)
        m_engine->sendInput(m_device, map);
}

void VelkScreenWatch::switchQuality() {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    if (!watch)
        return;
    // Works on a copy, so the other settings go back unchanged. Any quality other than full HD
    // switches to full HD.
    CameraSettings settings = watch->settings;
    settings.quality = settings.quality == CameraQuality::fullHd ? CameraQuality::hd : CameraQuality::fullHd;
    m_engine->change(m_device, settings);
}

// Leaves the viewer count alone: the page stayed counted in through the failure.
void VelkScreenWatch::retry() {
    if (m_engine && !m_closed)
        startDetached(retryScreen(m_engine, m_device), kScreenWatchTag);
}

void VelkScreenWatch::openControls() {
    if (m_engine && !m_closed)
        m_engine->sendInput(m_device, QJsonObject{{QStringLiteral("t"), QStringLiteral("openControls")}});
}

// Uses the members, as the parameters have been moved from. With the hold the count is 1, a page
// that opens makes it 2, and the hold's end leaves 1; without a page it falls back to 0.
ViewerHold::ViewerHold(QPointer<VelkCamera> engine, QString device) : m_engine(std::move(engine)), m_device(std::move(device)) {
    if (m_engine)
        m_engine->viewerOpened(m_device);
}

ViewerHold::~ViewerHold() {
    if (m_engine)
        m_engine->viewerClosed(m_device);
}

} // namespace parvolan
