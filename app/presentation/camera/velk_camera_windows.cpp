/*
 * Opens, closes and reports the studio window of one camera, keeping no open flag of its own. Each
 * query or action builds the window's key from the current device and asks the window host. The
 * host's openChanged is passed on as changed, the signal the device and name setters emit too, so
 * bindings read studioOpen again. Opening runs as a detached task, while closing is a direct call.
 */
#include "app/presentation/camera/velk_camera_windows.h"

#include "app/core/async/detached.h"
#include "app/presentation/context/desktop_registry.h"
#include "app/presentation/screen/floating_page.h"
#include "app/presentation/screen/screen_context.h"

#include <QColor>
#include <QQmlEngine>

namespace parvolan {

namespace {

// Where no window can be made the studio stays shut: the viewer's own studio button then does
// nothing more than a poke.
Task<void> openStudio(QPointer<VelkWindows> windows, QPointer<QQmlEngine> engine, QVariantMap properties, QString key,
                      VelkWindows::Options options) {
    const QUrl page = moduleFile(QStringLiteral("Parvolan.Camera"), QStringLiteral("VelkCameraStudioWindow.qml"));
    // By-value parameters live in the coroutine's frame, so the strings and options outlast
    // toggleStudio(), and the guarded pointers turn null if the windows or the engine are
    // destroyed meanwhile.
    co_await openFloatingPage(windows, engine, page, std::move(properties), std::move(key), std::move(options));
}

} // namespace

VelkCameraWindows::VelkCameraWindows(QObject* parent) : VelkCameraWindows(ScreenContext::current().windows, parent) {}

VelkCameraWindows::VelkCameraWindows(VelkWindows* windows, QObject* parent) : QObject(parent), m_windows(windows) {
    if (m_windows)
        connect(m_windows, &VelkWindows::openChanged, this, &VelkCameraWindows::changed);
}

VelkWindows::Options VelkCameraWindows::studioOptions(const QString& device, const QString& name) {
    VelkWindows::Options options;
    options.title = name + QStringLiteral(" studio");
    options.preferredSize = QSize(760, 620);
    options.minimumSize = QSize(560, 440);
    options.chrome = VelkFloatChrome::Window;
    options.background = QColor(0x15, 0x15, 0x18);
    options.place = VelkFloatPlace::BesideFloat;
    // Device "cam1" gives "camera:cam1" here, while the studio itself opens under "studio:cam1".
    options.beside = cameraKey(device);
    return options;
}

void VelkCameraWindows::setDevice(const QString& device) {
    if (device == m_device)
        return;
    // A studio open for the device before is not closed; from here on the state, toggle and close
    // look only at the new device's key.
    m_device = device;
    emit changed();
}

void VelkCameraWindows::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

bool VelkCameraWindows::studioOpen() const { return m_windows && !m_device.isEmpty() && m_windows->isOpen(studioKey(m_device)); }

void VelkCameraWindows::toggleStudio() {
    if (!m_windows || m_device.isEmpty())
        return;
    if (studioOpen()) {
        closeStudio();
        return;
    }
    const QVariantMap properties{{QStringLiteral("device"), m_device}, {QStringLiteral("name"), m_name}};
    startDetached(openStudio(m_windows, QPointer<QQmlEngine>(qmlEngine(this)), properties, studioKey(m_device),
                             studioOptions(m_device, m_name)),
                  QStringLiteral("Camera studio"));
}

void VelkCameraWindows::closeStudio() {
    if (m_windows && !m_device.isEmpty())
        m_windows->close(studioKey(m_device));
}

} // namespace parvolan
