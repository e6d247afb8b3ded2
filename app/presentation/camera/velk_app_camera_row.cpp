/*
 * Derives the row's texts and flags on each read from two sources: the engine's watch of the
 * device, and the actions' record of which device feeds other programs. Only the device and its
 * name are kept here, and a change in either source is passed on as the row's one signal. While
 * this device feeds, it is either failed, starting or live.
 */
#include "app/presentation/camera/velk_app_camera_row.h"

#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

namespace parvolan {

namespace {

const QString kAppRowTag = QStringLiteral("Camera for other apps");

// The coroutine owns its copy of the QPointer, so actions destroyed before the body runs are seen
// as null.
Task<void> askAppCamera(QPointer<CameraActions> actions) {
    if (actions)
        co_await actions->refreshAppCamera();
}

Task<void> feedNow(QPointer<CameraActions> actions, QString key, bool on) {
    if (actions)
        co_await actions->feedApps(std::move(key), on);
}

} // namespace

VelkAppCameraRow::VelkAppCameraRow(QObject* parent)
    : VelkAppCameraRow(CameraContext::current().engine, CameraContext::current().actions, parent) {}

VelkAppCameraRow::VelkAppCameraRow(VelkCamera* engine, CameraActions* actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_actions(actions) {
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkAppCameraRow::changed);
    if (m_actions)
        connect(m_actions, &CameraActions::changed, this, &VelkAppCameraRow::changed);
}

// The QML engine calls this once the initial properties are set; a row built directly in C++ asks
// nothing until its owner calls it.
void VelkAppCameraRow::componentComplete() {
    if (m_actions && !m_actions->appCamera())
        startDetached(askAppCamera(m_actions), kAppRowTag);
}

void VelkAppCameraRow::setDevice(const QString& device) {
    if (device == m_device)
        return;
    m_device = device;
    emit changed();
}

// The key is looked up once, at this call, and reading the property back gives that key, not the
// page's id.
void VelkAppCameraRow::setPageId(const QString& pageId) {
    const auto& keyOf = CameraContext::current().keyOf;
    setDevice(keyOf ? keyOf(pageId) : pageId);
}

void VelkAppCameraRow::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

bool VelkAppCameraRow::feeding() const { return m_actions && !m_device.isEmpty() && m_actions->feeding() == m_device; }

// A failed watch counts only while this device feeds other programs; otherwise the row reads as
// off.
bool VelkAppCameraRow::failed() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return feeding() && watch && watch->state == CameraState::failed;
}

// Covers feeding with no watch yet, and a live watch whose width is still 0: the row turns on only
// once a picture size is known.
bool VelkAppCameraRow::starting() const {
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    return feeding() && !failed() && !(watch && watch->state == CameraState::live && watch->width > 0);
}

QString VelkAppCameraRow::title() const { return m_name + QStringLiteral("'s camera  →  Other apps"); }

QString VelkAppCameraRow::status() const {
    const std::optional<QString> camera = m_actions ? m_actions->appCamera() : std::nullopt;
    if (!camera)
        return QStringLiteral("Install OBS (free) to use it in Zoom, Meet and other apps");
    const CameraWatch* watch = m_engine ? m_engine->watching(m_device) : nullptr;
    // The watch's own text, when it has one, replaces the plain "Stopped" or "Starting" below.
    const std::optional<QString> error = watch ? watch->status : std::nullopt;
    if (failed())
        return error.value_or(QStringLiteral("Stopped"));
    if (starting())
        return error.value_or(QStringLiteral("Starting"));
    if (feeding())
        return QStringLiteral("Live  ·  Pick ") + *camera + QStringLiteral(" in any app");
    // The actions need no null check here: the camera name above could only have come from them.
    if (const std::optional<QString> note = m_actions->appsNoteOf(m_device))
        return *note;
    return QStringLiteral("Off  ·  Any app can use it as ") + *camera;
}

QString VelkAppCameraRow::tone() const {
    if (!m_actions || !m_actions->appCamera())
        return QStringLiteral("secondary");
    if (failed())
        return QStringLiteral("warning");
    if (starting())
        return QStringLiteral("primary");
    if (feeding())
        return QStringLiteral("accent");
    return m_actions->appsNoteOf(m_device) ? QStringLiteral("warning") : QStringLiteral("secondary");
}

bool VelkAppCameraRow::on() const { return feeding() && !starting() && !failed(); }

bool VelkAppCameraRow::busy() const { return starting(); }

// A note left for the device counts only while it is not feeding, so it cannot mark a running feed
// as a warning.
bool VelkAppCameraRow::warning() const { return failed() || (!feeding() && m_actions && m_actions->appsNoteOf(m_device)); }

bool VelkAppCameraRow::switchable() const { return m_actions && m_actions->appCamera().has_value(); }

// Changes no state of its own: the switch moves when the actions report a different feeding
// device.
void VelkAppCameraRow::toggle(bool on) {
    if (!switchable() || m_device.isEmpty())
        return;
    startDetached(feedNow(m_actions, m_device, on), kAppRowTag);
}

} // namespace parvolan
