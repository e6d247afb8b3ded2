/*
 * Opens a device's camera viewer in a floating window and, where that is not possible, signals
 * that the page should be pushed instead. Opening starts the watch at once and hands a hold on it
 * to a detached task, which waits for the window and then lets go. Requests from elsewhere in the
 * program arrive through the context's request object.
 */
#include "app/presentation/camera/velk_camera_requests.h"

#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/context/desktop_registry.h"
#include "app/presentation/screen/floating_page.h"
#include "app/presentation/screen/screen_context.h"
#include "app/presentation/screen/screen_window_size.h"
#include "app/presentation/screen/velk_screen_watch.h"

#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parvolan {

namespace {

Task<void> openOrPush(QPointer<VelkCameraRequests> requests, QPointer<VelkWindows> windows, QPointer<QQmlEngine> engine,
                      std::shared_ptr<ViewerHold> hold, QString device, QString name, VelkWindows::Options options) {
    const QVariantMap properties{{QStringLiteral("device"), device}, {QStringLiteral("name"), name}};
    const QUrl page = moduleFile(QStringLiteral("Parvolan.Camera"), QStringLiteral("VelkCameraViewerPage.qml"));
    const bool shown = co_await openFloatingPage(windows, engine, page, properties, VelkCameraRequests::windowKeyFor(device),
                                                 std::move(options));
    // The wait may outlast this object, so it is checked again before the signal is emitted.
    if (!shown && requests)
        emit requests->pushWanted(device, name);
    // Released only after the signal, so a page pushed in direct answer to it can count itself
    // before this hold ends.
    hold.reset();
}

} // namespace

VelkCameraRequests::VelkCameraRequests(QObject* parent) : VelkCameraRequests(CameraContext::current().requests, parent) {}

VelkCameraRequests::VelkCameraRequests(CameraPageRequests* requests, QObject* parent)
    : QObject(parent), m_windows(ScreenContext::current().windows) {
    if (requests)
        connect(requests, &CameraPageRequests::opened, this, &VelkCameraRequests::openRequested);
}

// The width is 56% of the display, at most 1120, and the height is that of a 16:9 picture plus 36.
// A 1920 wide display gives 1075 x 641; from 2000 upwards it stays 1120 x 666. An empty display
// size falls back to a default one.
QSize VelkCameraRequests::windowSizeFor(QSizeF display) {
    if (display.width() <= 0 || display.height() <= 0)
        display = VelkScreenWindow::kDisplay;
    const double width = std::round(std::min(0.56 * display.width(), 1120.0));
    return {int(width), int(std::lround(width * 9 / 16 + 36))};
}

void VelkCameraRequests::openWindow(const QString& device, const QString& name, double displayWidth, double displayHeight) {
    // The picture starts coming while the window is made; until the page counts itself, this
    // opening holds the watch.
    VelkCamera* const engine = CameraContext::current().engine;
    // Taken before the watch starts, so there is no moment at which the watch runs without a
    // holder.
    auto hold = std::make_shared<ViewerHold>(engine, device);
    VelkScreenWatch::startWatch(engine, device, name);
    VelkWindows::Options options;
    options.title = name + QStringLiteral(" camera");
    options.preferredSize = windowSizeFor(QSizeF(displayWidth, displayHeight));
    options.minimumSize = QSize(520, 360);
    // The task gets guarded pointers and its own copies of the texts, since it can still be
    // running after this call returns.
    startDetached(openOrPush(QPointer<VelkCameraRequests>(this), m_windows, QPointer<QQmlEngine>(qmlEngine(this)),
                             std::move(hold), device, name, std::move(options)),
                  QStringLiteral("Camera page"));
}

} // namespace parvolan
