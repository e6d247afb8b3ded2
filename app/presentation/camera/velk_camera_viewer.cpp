/*
 * Drives a viewer of one device's live camera: what it shows is read from the current watch, and
 * its controls act on that watch. Lens, light and zoom copy the watch's settings, alter the copy
 * and hand it to the engine. Photo, tap focus and recording go to the camera actions as detached
 * tasks, which hold the page only by QPointer because it may close before they end. While a
 * recording runs, a timer renews its elapsed time each second.
 */
#include "app/presentation/camera/velk_camera_viewer.h"

#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kCameraPageTag = QStringLiteral("Camera page");

// Whole numbers without decimals, others with one: 0.5, 1, 1.3, 2.
QString zoomWord(double zoom) {
    // Rounded to tenths before the test for a whole number, so 1.96 reads "2" and not "2.0", while
    // 1.26 reads "1.3".
    const double tenths = std::round(zoom * 10) / 10;
    return std::abs(tenths - std::round(tenths)) < 1e-9 ? QString::number(qlonglong(std::llround(tenths)))
                                                          : QString::number(tenths, 'f', 1);
}

Task<void> photoNow(QPointer<CameraActions> actions, QPointer<VelkCameraViewer> page, QString key,
                    std::function<void(bool)> flash) {
    // Stays empty without actions as well as after a failed snapshot, so both end in the warning.
    std::optional<QString> path;
    if (actions)
        path = co_await actions->snapshot(key);
    if (!page)
        co_return;
    // Runs on success and failure alike; takePhoto() switched the flash on and nothing else here
    // switches it off.
    flash(false);
    if (path)
        VelkToasts::showInRun(QStringLiteral("Photo saved in Downloads"), VelkToasts::Tone::Success);
    else
        VelkToasts::showInRun(QStringLiteral("Could not take the photo"), VelkToasts::Tone::Warning);
}

Task<void> focusNow(QPointer<CameraActions> actions, QString key, double x, double y) {
    if (actions)
        co_await actions->focusAt(std::move(key), x, y);
}

} // namespace

VelkCameraViewer::VelkCameraViewer(QObject* parent)
    : VelkCameraViewer(CameraContext::current().engine, CameraContext::current().actions, parent) {}

VelkCameraViewer::VelkCameraViewer(VelkCamera* engine, CameraActions* actions, QObject* parent)
    : VelkScreenWatch(engine, nullptr, parent), m_actions(actions) {
    m_recordTicker.setInterval(1000);
    // The tick changes no state: it only has the page read recordText() again, which works out the
    // time anew.
    connect(&m_recordTicker, &QTimer::timeout, this, &VelkCameraViewer::recordingChanged);
    if (m_actions)
        connect(m_actions, &CameraActions::changed, this, [this] {
            // The ticker follows what the actions report, so it also stops when a recording ends
            // without toggleRecording().
            if (recording())
                m_recordTicker.start();
            else
                m_recordTicker.stop();
            emit recordingChanged();
        });
}

VelkCameraViewer::~VelkCameraViewer() {
    *m_alive = false;
    close();
}

// Values not known yet are left out, so the text grows from "Live" to, say, "Live  ·  120 ms  ·
// 30 fps  ·  1080p". The shorter side gives the last part, so 1920 x 1080 and 1080 x 1920 both
// read 1080p.
QString VelkCameraViewer::cameraNumbers(const CameraWatch& watch) {
    QStringList parts{QStringLiteral("Live")};
    if (const std::optional<int> shown = watch.shownMs())
        parts.append(QStringLiteral("%1 ms").arg(*shown));
    if (watch.framesPerSecond > 0)
        parts.append(QStringLiteral("%1 fps").arg(std::lround(watch.framesPerSecond)));
    if (watch.height > 0)
        parts.append(QStringLiteral("%1p").arg(std::min(watch.width, watch.height)));
    return parts.join(QStringLiteral("  ·  "));
}

// Steps come in rising order, which zoomSteps() relies on. The lowest is rounded up to a tenth so
// that it stays within reach: a range of 0.52 to 8 gives 0.6, 1, 2 and 5.
QList<double> VelkCameraViewer::zoomStepsOf(double minZoom, double maxZoom) {
    QList<double> steps;
    if (minZoom < 0.95)
        steps.append(std::ceil(minZoom * 10) / 10);
    steps.append(1.0);
    if (maxZoom >= 2)
        steps.append(2.0);
    if (maxZoom >= 5)
        steps.append(5.0);
    return steps;
}

QString VelkCameraViewer::recordTextOf(std::int64_t elapsedMs) {
    // A negative time counts as 0. 65400 ms gives 65 seconds and "REC  01:05"; minutes run on past
    // 59, so an hour reads 60:00.
    const std::int64_t seconds = std::max<std::int64_t>(elapsedMs, 0) / 1000;
    return QStringLiteral("REC  %1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool VelkCameraViewer::hasPicture() const { return live() && pictureWidth() > 0; }

QString VelkCameraViewer::cameraLine() const {
    const CameraWatch* shown = watch();
    if (!shown)
        return {};
    QString line = cameraNumbers(*shown);
    // Must match the first part and separator of cameraNumbers(). When nothing but "Live" is known
    // there is no separator, and the word stays.
    const QString lead = QStringLiteral("Live  ·  ");
    if (line.startsWith(lead))
        line.remove(0, lead.size());
    return line;
}

bool VelkCameraViewer::recording() const { return m_actions && m_actions->recordingSince(device()).has_value(); }

QString VelkCameraViewer::recordText() const {
    if (!m_actions)
        return {};
    const std::optional<std::int64_t> since = m_actions->recordingSince(device());
    return since ? recordTextOf(m_actions->now() - *since) : QString();
}

QVariantList VelkCameraViewer::zoomSteps() const {
    const CameraWatch* shown = watch();
    if (!shown)
        return {};
    const QList<double> steps = zoomStepsOf(shown->info.minZoom, shown->info.maxZoom);
    // With a single step there is nothing to choose, so no chips are shown.
    if (steps.size() < 2)
        return {};
    const double current = shown->settings.zoom;
    // The active step is the largest one the zoom has reached (within 3 %).
    int active = 0;
    for (int i = 0; i < steps.size(); ++i)
        if (current >= 0.97 * steps[i])
            active = i;
    QVariantList chips;
    for (int i = 0; i < steps.size(); ++i) {
        const bool on = i == active;
        // The active chip shows the real zoom once it is more than 0.05 off its step. At 3.4 the
        // active step is 2: its text reads "3.4×", while its tip and the zoom it sets stay at 2.
        const double shownZoom = on && std::abs(current - steps[i]) > 0.05 ? current : steps[i];
        chips.append(QVariantMap{{QStringLiteral("zoom"), steps[i]},
                                 {QStringLiteral("text"), zoomWord(shownZoom) + QStringLiteral("×")},
                                 {QStringLiteral("tip"), QStringLiteral("Zoom ") + zoomWord(steps[i]) + QStringLiteral("×")},
                                 {QStringLiteral("active"), on}});
    }
    return chips;
}

double VelkCameraViewer::zoom() const {
    const CameraWatch* shown = watch();
    return shown ? shown->settings.zoom : 1.0;
}

bool VelkCameraViewer::tapFocus() const {
    const CameraWatch* shown = watch();
    return shown && shown->info.tapFocus;
}

QString VelkCameraViewer::focusState() const {
    const CameraWatch* shown = watch();
    return shown ? shown->focusState.value_or(QString()) : QString();
}

bool VelkCameraViewer::lenses() const {
    const CameraWatch* shown = watch();
    return shown && shown->info.lenses.size() > 1;
}

bool VelkCameraViewer::front() const {
    const CameraWatch* shown = watch();
    return shown && shown->settings.lens == CameraLens::front;
}

bool VelkCameraViewer::lightAvailable() const {
    const CameraWatch* shown = watch();
    // The light is offered with the back lens only, even when the device reports a torch.
    return shown && shown->info.torch && shown->settings.lens == CameraLens::back;
}

bool VelkCameraViewer::lightOn() const {
    const CameraWatch* shown = watch();
    return shown && shown->settings.torch;
}

void VelkCameraViewer::switchLens() {
    const CameraWatch* shown = watch();
    if (!shown || !engine() || !lenses())
        return;
    // A copy, as the watch itself is read-only here. Zoom, light and focus were set for the lens
    // being left and start afresh; exposure and white balance carry over.
    CameraSettings settings = shown->settings;
    settings.lens = settings.lens == CameraLens::back ? CameraLens::front : CameraLens::back;
    settings.zoom = 1.0;
    settings.torch = false;
    settings.focus.reset();
    engine()->change(device(), settings);
}

void VelkCameraViewer::toggleLight() {
    const CameraWatch* shown = watch();
    if (!shown || !engine() || !lightAvailable())
        return;
    CameraSettings settings = shown->settings;
    settings.torch = !settings.torch;
    engine()->change(device(), settings);
}

void VelkCameraViewer::zoomTo(double wanted, bool atOnce) {
    const CameraWatch* shown = watch();
    if (!shown || !engine())
        return;
    // std::clamp needs an upper bound no lower than the lower one, so the inner max covers a range
    // reported the wrong way round.
    const double zoom = std::clamp(wanted, shown->info.minZoom, std::max(shown->info.minZoom, shown->info.maxZoom));
    if (std::abs(zoom - shown->settings.zoom) < 0.01)
        return;
    const std::int64_t now = m_actions ? m_actions->now() : 0;
    // Steps that follow too fast are dropped, not queued. A value that must arrive, such as the
    // last of a gesture, has to come with atOnce.
    if (!atOnce && now - m_lastZoomAt < kZoomEveryMs)
        return;
    m_lastZoomAt = now;
    CameraSettings settings = shown->settings;
    settings.zoom = zoom;
    engine()->change(device(), settings);
}

// The exponential makes equal turns equal ratios, and opposite turns cancel out: a dy of -120
// multiplies the zoom by about 1.27, and +120 divides it by the same.
void VelkCameraViewer::wheelZoom(double dy) { zoomTo(zoom() * std::exp(-dy / 500)); }

void VelkCameraViewer::doubleClickZoom() { zoomTo(zoom() >= 1.5 ? 1.0 : 2.0, true); }

void VelkCameraViewer::pinchStarted() { m_pinchFrom = zoom(); }

// The scale counts from the start of the pinch, so it multiplies the zoom held then. From 1.5,
// scales of 1.2 and 1.4 give 1.8 and 2.1; applied to the current zoom they would pile up to 2.52.
void VelkCameraViewer::pinchChanged(double scale) { zoomTo(m_pinchFrom.value_or(zoom()) * scale); }

void VelkCameraViewer::pinchFinished(double scale) {
    // Sent at once, because the last step of the pinch may have been dropped by the rate limit.
    zoomTo(m_pinchFrom.value_or(zoom()) * scale, true);
    m_pinchFrom.reset();
}

void VelkCameraViewer::clickAt(double x, double y, double w, double h) {
    if (w <= 0 || h <= 0 || !tapFocus() || !m_actions)
        return;
    // The point goes out as a share of the picture's size, whatever size it is drawn at: a click
    // at 480, 270 in 960 x 540 is 0.5, 0.5. Clicks just outside count as the edge.
    startDetached(focusNow(m_actions, device(), std::clamp(x / w, 0.0, 1.0), std::clamp(y / h, 0.0, 1.0)), kCameraPageTag);
}

void VelkCameraViewer::setFlashing(bool on) {
    if (on == m_flashing)
        return;
    m_flashing = on;
    emit flashingChanged();
}

void VelkCameraViewer::takePhoto() {
    if (!hasPicture())
        return;
    // Switched on before the task starts, since photoNow() ends by switching it off.
    setFlashing(true);
    const QPointer<VelkCameraViewer> self(this);
    auto flash = [self](bool on) {
        if (self)
            self->setFlashing(on);
    };
    startDetached(photoNow(m_actions, self, device(), std::move(flash)), kCameraPageTag);
}

void VelkCameraViewer::toggleRecording() {
    const bool stop = recording();
    // Stops the clock at the click instead of waiting for the actions; if the recording still runs
    // at their next change, the ticker starts again.
    if (stop)
        m_recordTicker.stop();
    startDetached(record(m_actions, QPointer<QObject>(this), device(), stop), kCameraPageTag);
}

} // namespace parvolan
