/*
 * Opens the screen page of a device, either in a floating window of its own or, when that cannot
 * be shown, by asking the current page to push it through pushWanted. Opening starts the watch,
 * picks the computer or the phone page from the device's kind, sizes the window for it and leaves
 * the rest to a detached coroutine. A ViewerHold is carried through each of these steps and
 * released only at the end. The second class here gives QML the remote control setting.
 */
#include "app/presentation/screen/velk_screen_requests.h"

#include "app/core/async/detached.h"
#include "app/presentation/context/desktop_registry.h"
#include "app/presentation/live/device_preset.h"
#include "app/presentation/screen/floating_page.h"
#include "app/presentation/screen/screen_context.h"
#include "app/presentation/screen/screen_window_size.h"
#include "app/presentation/screen/velk_screen_watch.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QQmlEngine>

#include <QCoroSignal>

#include <chrono>
#include <memory>

namespace parvolan {

namespace {

const QString kScreenPageTag = QStringLiteral("Screen page");

// The requests object, the windows and the engine may go while the window is being opened, so they
// come as guarded pointers and the signal is raised only if its sender still exists. Strings and
// options are taken by value, as the caller has returned by then.
Task<void> openOrPush(QPointer<VelkScreenRequests> requests, QPointer<VelkWindows> windows, QPointer<QQmlEngine> engine,
                      std::shared_ptr<ViewerHold> hold, QUrl page, QString device, QString name,
                      VelkWindows::Options options) {
    const QVariantMap properties{{QStringLiteral("device"), device}, {QStringLiteral("name"), name}};
    const bool shown = co_await openFloatingPage(windows, engine, page, properties, VelkScreenWindow::keyFor(device),
                                                 std::move(options));
    if (!shown && requests)
        emit requests->pushWanted(device, name);
    // Let go only after the signal, so the handlers connected directly to it run while the device
    // is still held.
    hold.reset();
}

// The phone page's window is gone before the computer's opens under the same key, so the two pages
// never hold the same watch's picture at once. The page asking may go with its window, so nothing
// here leans on it.
Task<void> reopen(VelkScreenRequests::Opening opening, std::shared_ptr<ViewerHold> hold, QString device, QString name,
                  QSizeF display) {
    const QString key = VelkScreenWindow::keyFor(device);
    const std::optional<VelkFloat> old = opening.windows->of(key);
    // Stays null when no window has this key, and the wait below is then skipped.
    const QPointer<QQuickWindow> leaving = old ? old->window : QPointer<QQuickWindow>();
    opening.windows->close(key);
    // openChanged tells of a change but not of which window, so each wake checks again whether the
    // old one still exists. The guarded pointer turns null when that window is destroyed. Five
    // seconds without a change end the wait, and the new page is then opened anyway.
    while (opening.windows && leaving) {
        const auto changed = co_await qCoro(opening.windows.data(), &VelkWindows::openChanged, std::chrono::seconds(5));
        if (!changed)
            break;
    }
    // open() takes a hold of its own before this one is released, so the two overlap and the
    // device is not left without one in between.
    VelkScreenRequests::open(std::move(opening), device, name, display);
    hold.reset();
}

} // namespace

VelkScreenRequests::VelkScreenRequests(QObject* parent)
    : VelkScreenRequests(ScreenContext::current().requests, ScreenContext::current().remoteControl,
                         ScreenContext::current().engine, parent) {}

VelkScreenRequests::VelkScreenRequests(ScreenPageRequests* requests, RemoteControlSetting* control, VelkCamera* engine,
                                       QObject* parent)
    : QObject(parent), m_engine(engine), m_windows(ScreenContext::current().windows) {
    if (requests)
        connect(requests, &ScreenPageRequests::opened, this, &VelkScreenRequests::openRequested);
    if (control)
        connect(control, &RemoteControlSetting::shownAsked, this, &VelkScreenRequests::controlsAsked);
}

bool VelkScreenRequests::isComputer(const QString& device) const { return isComputer(m_engine, device); }

// The watch's own device details decide when they are there; otherwise the engine's device list is
// searched. A device found in neither, or a missing engine, counts as not a computer.
bool VelkScreenRequests::isComputer(const VelkCamera* engine, const QString& device) {
    if (!engine)
        return false;
    if (const CameraWatch* watch = engine->watching(device); watch && watch->info.device)
        return watch->info.device->kind == QLatin1String("computer");
    for (const AudioPeer& peer : engine->devices())
        if (peer.id == device)
            return peer.kind == QLatin1String("computer");
    return false;
}

// Gathers what an opening needs in guarded pointers, so that the static open() can run on after
// this object has gone.
VelkScreenRequests::Opening VelkScreenRequests::opening() {
    return {m_engine, m_windows, QPointer<QQmlEngine>(qmlEngine(this)), QPointer<VelkScreenRequests>(this)};
}

void VelkScreenRequests::openWindow(const QString& device, const QString& name, double displayWidth, double displayHeight) {
    open(opening(), device, name, QSizeF(displayWidth, displayHeight));
}

void VelkScreenRequests::open(Opening opening, const QString& device, const QString& name, QSizeF display) {
    // The watch first: what makes a device a computer, and its screen's shape, come with it.
    auto hold = std::make_shared<ViewerHold>(opening.engine, device);
    VelkScreenWatch::startWatch(opening.engine, device, name);
    const QString module = QStringLiteral("Parvolan.Screen");
    VelkWindows::Options options;
    QUrl page;
    // A computer's window gets no fixed aspect ratio; a phone's or tablet's does.
    if (isComputer(opening.engine, device)) {
        page = moduleFile(module, QStringLiteral("VelkComputerScreenPage.qml"));
        options.title = name;
        options.preferredSize = VelkScreenWindow::computerSizeFor(display).toSize();
        options.minimumSize = VelkScreenWindow::kComputerMin.toSize();
    } else {
        page = moduleFile(module, QStringLiteral("VelkScreenViewerPage.qml"));
        const CameraWatch* watch = opening.engine ? opening.engine->watching(device) : nullptr;
        const std::optional<DeviceLook> look = watch ? watch->info.device : std::nullopt;
        const DevicePreset preset = DevicePreset::from(look, name);
        // The best known shape wins: the size of the watched picture, then the screen size the
        // device reported, then the preset's. A picture of 1080 by 2400 gives 0.45.
        double aspect = preset.aspect;
        if (watch && watch->width > 0 && watch->height > 0)
            aspect = double(watch->width) / watch->height;
        else if (look && look->screenW > 0 && look->screenH > 0)
            aspect = double(look->screenW) / look->screenH;
        const double f = DevicePreset::frameAspect(preset, aspect);
        const QSizeF size = VelkScreenWindow::sizeFor(f, display);
        options.title = look && look->model && !look->model->isEmpty() ? *look->model : name;
        options.preferredSize = size.toSize();
        options.minimumSize = VelkScreenWindow::minSizeFor(f).toSize();
        // The ratio is that of the whole window, rail and padding included, not of the picture:
        // 506 by 825 gives about 0.61.
        options.aspectRatio = size.width() / size.height();
    }
    startDetached(openOrPush(opening.requests, opening.windows, opening.qml, std::move(hold), page, device, name,
                             std::move(options)),
                  kScreenPageTag);
}

// Moves a device's screen to the page that suits it. If a window is open under the device's key it
// is closed and opened again; otherwise the page is asked to push, and the hold ends when this
// method returns.
void VelkScreenRequests::handOver(const QString& device, const QString& name, double displayWidth, double displayHeight) {
    auto hold = std::make_shared<ViewerHold>(m_engine, device);
    if (m_windows && m_windows->isOpen(VelkScreenWindow::keyFor(device))) {
        startDetached(reopen(opening(), std::move(hold), device, name, QSizeF(displayWidth, displayHeight)), kScreenPageTag);
        return;
    }
    emit pushWanted(device, name);
}

VelkRemoteControl::VelkRemoteControl(QObject* parent) : VelkRemoteControl(ScreenContext::current().remoteControl, parent) {}

// Works without a setting too: on() and available() are then false and setOn() does nothing.
VelkRemoteControl::VelkRemoteControl(RemoteControlSetting* control, QObject* parent) : QObject(parent), m_control(control) {
    if (m_control)
        connect(m_control, &RemoteControlSetting::changed, this, &VelkRemoteControl::changed);
}

bool VelkRemoteControl::on() const { return m_control && m_control->on(); }

// No signal is raised here; changed comes from the setting itself, through the connection made in
// the constructor.
void VelkRemoteControl::setOn(bool on) {
    if (m_control)
        m_control->setOn(on);
}

bool VelkRemoteControl::available() const { return !m_control.isNull(); }

QString VelkRemoteControl::label() const { return RemoteControlSetting::kLabel; }

} // namespace parvolan
