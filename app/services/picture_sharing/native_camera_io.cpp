/*
 * Lends this device's camera by calling the host over a method channel and checking the type of
 * each answer before using it. Calls that need an answer are coroutines and share cameraCall; the
 * others are sent without waiting. Permission, start, change and stop let a failure reach the
 * awaiting caller, while the remaining awaited calls log a CameraIOException and mostly answer
 * nothing. Events come through CameraViews, the single listener on the event channel, and become
 * signals here.
 */
#include "app/services/picture_sharing/native_camera_io.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/picture_sharing/picture_host_call.h"
#include "app/services/picture_sharing/screen_io.h"
#include "app/services/sound_sharing/audio_clock.h"

namespace parvolan {

namespace {

// The same channel name that CameraViews uses, so method names and event keys are shared between
// the two classes.
const QString kCameraChannel = QStringLiteral("parvolan/camera");
const QString kCameraTag = QStringLiteral("Camera");
const QString kNoCamera = QStringLiteral("No camera here");

// The parameters are taken by value so that the coroutine owns them while it is suspended; a
// reference to a caller's temporary could dangle.
Task<QVariant> cameraCall(toolkit::MethodChannel channel, QString method, QVariant arguments) {
    QVariant answer = co_await callPictureHost(std::move(channel), std::move(method), std::move(arguments), kNoCamera);
    co_return answer;
}

QVariantMap viewArguments(int view) { return {{QStringLiteral("view"), view}}; }

bool isCameraNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

// An empty `now` falls back to AudioClock::now; passing another function replaces the clock that
// event() reads for encoded frames.
NativeCameraIO::NativeCameraIO(toolkit::BinaryMessenger* messenger, CameraViews& views, std::function<std::int64_t()> now,
                               QObject* parent)
    : VelkCameraIO(parent),
      m_channel(messenger ? toolkit::MethodChannel(*messenger, kCameraChannel) : PlatformChannels::method(kCameraChannel)),
      m_views(views), m_now(now ? std::move(now) : std::function<std::int64_t()>(&AudioClock::now)) {
    // View reports are relayed unchanged, signal to signal; the raw maps go to event(), which
    // picks out what concerns the camera.
    connect(&m_views, &CameraViews::viewEvent, this, &VelkCameraIO::viewEvent);
    connect(&m_views, &CameraViews::hostEvent, this, &NativeCameraIO::event);
}

NativeCameraIO::~NativeCameraIO() = default;

// Absent covers a failed call, an answer of the wrong shape and a device without a usable lens
// alike; only the failed call is logged.
Task<std::optional<CameraInfo>> NativeCameraIO::info() {
    QVariant answer;
    try {
        answer = co_await cameraCall(m_channel, QStringLiteral("info"), QVariant());
    } catch (const CameraIOException& e) {
        LoggingService::debug(QStringLiteral("info: ") + e.message(), kCameraTag);
        co_return std::nullopt;
    }
    // Only a map with lenses is a camera to lend.
    if (answer.typeId() != QMetaType::QVariantMap || answer.toMap().value(QStringLiteral("lenses")).toList().isEmpty())
        co_return std::nullopt;
    const CameraInfo info = CameraInfo::fromJson(QJsonValue::fromVariant(answer));
    // The check above sees only that the list has entries. If none is a known name, as with a lone
    // "wide", fromJson leaves no lens and there is still nothing to lend.
    if (info.lenses.isEmpty())
        co_return std::nullopt;
    co_return info;
}

// An answer that is not text counts as "denied", but a failed call throws to the awaiting caller.
Task<QString> NativeCameraIO::permission() {
    const QVariant answer = co_await cameraCall(m_channel, QStringLiteral("permission"), QVariant());
    co_return answer.typeId() == QMetaType::QString ? answer.toString() : QStringLiteral("denied");
}

Task<bool> NativeCameraIO::requestPermission() {
    const QVariant answer = co_await cameraCall(m_channel, QStringLiteral("requestPermission"), QVariant());
    // Only a real bool counts as granted; toBool() alone would also accept a non-zero number or
    // many strings.
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

Task<void> NativeCameraIO::startCapture(CameraSettings settings, std::int64_t bitrate) {
    // The bitrate travels in the same flat map as the settings, so no settings key may be called
    // "bitrate".
    QVariantMap arguments = settings.toJson().toVariantMap();
    arguments.insert(QStringLiteral("bitrate"), qlonglong(bitrate));
    co_await cameraCall(m_channel, QStringLiteral("start"), arguments);
}

// Sends the settings in full, not the difference from the last ones. toJson leaves out zero
// exposure, automatic white balance and absent focus, so a return to one of these reaches the host
// as a missing key. The bitrate is not included; setBitrate sends it separately.
Task<void> NativeCameraIO::changeCapture(CameraSettings settings) {
    co_await cameraCall(m_channel, QStringLiteral("change"), settings.toJson().toVariantMap());
}

// Completes only when the host has answered, and a failure is thrown to the caller.
Task<void> NativeCameraIO::stopCapture() { co_await cameraCall(m_channel, QStringLiteral("stop"), QVariant()); }

// Sent without waiting, so a failure is not reported to the caller; the same holds for holdFrames,
// setBitrate and focus.
void NativeCameraIO::keyFrame() { m_channel.invokeMethodDetached(QStringLiteral("key")); }

void NativeCameraIO::holdFrames(bool hold) {
    m_channel.invokeMethodDetached(QStringLiteral("hold"), QVariantMap{{QStringLiteral("hold"), hold}});
}

void NativeCameraIO::setBitrate(std::int64_t bps) {
    m_channel.invokeMethodDetached(QStringLiteral("bitrate"), QVariantMap{{QStringLiteral("bps"), qlonglong(bps)}});
}

// Automatic focus goes as a point of nothing: both coordinates null.
void NativeCameraIO::focus(std::optional<QPointF> point) {
    m_channel.invokeMethodDetached(QStringLiteral("focus"),
                                   QVariantMap{{QStringLiteral("x"), point ? QVariant(point->x()) : QVariant()},
                                               {QStringLiteral("y"), point ? QVariant(point->y()) : QVariant()}});
}

// Shared by the calls whose answer is a text. What the text means depends on the method: a path
// for stopRecording, but the reason for a failure for startRecording.
Task<std::optional<QString>> NativeCameraIO::textCall(QString method, QVariantMap arguments) {
    QVariant answer;
    try {
        // The method name is copied, not moved, because the catch block still needs it for the log
        // and for the comparison.
        answer = co_await cameraCall(m_channel, method, arguments);
    } catch (const CameraIOException& e) {
        // A recording that cannot start says why; other calls just have no answer.
        LoggingService::debug(method + QStringLiteral(": ") + e.message(), kCameraTag);
        if (method == QLatin1String("startRecording"))
            co_return e.message();
        co_return std::nullopt;
    }
    // An answer without text, such as null, becomes absent rather than an empty string.
    if (answer.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return answer.toString();
}

// Like textCall but for bytes, and no method gets its error message back: each failure is only
// logged.
Task<std::optional<QByteArray>> NativeCameraIO::bytesCall(QString method, QVariantMap arguments) {
    QVariant answer;
    try {
        answer = co_await cameraCall(m_channel, method, arguments);
    } catch (const CameraIOException& e) {
        LoggingService::debug(method + QStringLiteral(": ") + e.message(), kCameraTag);
        co_return std::nullopt;
    }
    // Empty bytes count as no answer, so a caller that gets a value has at least one byte.
    if (answer.typeId() != QMetaType::QByteArray || answer.toByteArray().isEmpty())
        co_return std::nullopt;
    co_return answer.toByteArray();
}

Task<std::optional<QByteArray>> NativeCameraIO::snapshot(int view) {
    const QVariantMap arguments = viewArguments(view);
    std::optional<QByteArray> bytes = co_await bytesCall(QStringLiteral("snapshot"), arguments);
    co_return bytes;
}

Task<std::optional<QByteArray>> NativeCameraIO::thumbs(int view) {
    const QVariantMap arguments = viewArguments(view);
    std::optional<QByteArray> bytes = co_await bytesCall(QStringLiteral("thumbs"), arguments);
    co_return bytes;
}

// The result is a complaint, not a success value: a text says why recording did not start, whether
// it came as the host's answer or from a caught exception, and absent means no reason was given.
Task<std::optional<QString>> NativeCameraIO::startRecording(int view) {
    const QVariantMap arguments = viewArguments(view);
    std::optional<QString> why = co_await textCall(QStringLiteral("startRecording"), arguments);
    co_return why;
}

// Absent both when the call failed and when the host answered without a text, so the caller cannot
// tell the two apart.
Task<std::optional<QString>> NativeCameraIO::stopRecording(int view) {
    const QVariantMap arguments = viewArguments(view);
    std::optional<QString> path = co_await textCall(QStringLiteral("stopRecording"), arguments);
    co_return path;
}

// Passes the host's text on unchanged; a failed call is logged and gives nothing.
Task<std::optional<QString>> NativeCameraIO::keepPhoto(QByteArray jpeg) {
    const QVariantMap arguments{{QStringLiteral("jpeg"), jpeg}};
    std::optional<QString> path = co_await textCall(QStringLiteral("keepPhoto"), arguments);
    co_return path;
}

Task<std::optional<QString>> NativeCameraIO::keepBackground(QByteArray jpeg) {
    const QVariantMap arguments{{QStringLiteral("jpeg"), jpeg}};
    std::optional<QString> path = co_await textCall(QStringLiteral("keepBackground"), arguments);
    co_return path;
}

// The host does the conversion, because the point depends on how it draws the view; here only the
// shape of the answer is checked.
Task<std::optional<QPointF>> NativeCameraIO::toCamera(int view, double x, double y) {
    QVariant answer;
    try {
        const QVariantMap arguments{{QStringLiteral("view"), view}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
        answer = co_await cameraCall(m_channel, QStringLiteral("toCamera"), arguments);
    } catch (const CameraIOException& e) {
        LoggingService::debug(QStringLiteral("toCamera: ") + e.message(), kCameraTag);
        co_return std::nullopt;
    }
    const QVariantList point = answer.toList();
    // The size is tested before the elements are read, since indexing a shorter list would be out
    // of range. An answer of [0.5, 0.25] gives that point, while ["0.5", 0.25] gives none.
    if (answer.typeId() != QMetaType::QVariantList || point.size() != 2 || !isCameraNumber(point[0]) || !isCameraNumber(point[1]))
        co_return std::nullopt;
    co_return QPointF(point[0].toDouble(), point[1].toDouble());
}

Task<std::optional<QString>> NativeCameraIO::appCamera() {
    const QVariantMap none;
    std::optional<QString> name = co_await textCall(QStringLiteral("appCamera"), none);
    co_return name;
}

// A failed call is logged and looks the same as an answer without text.
Task<std::optional<QString>> NativeCameraIO::feedApps(int view, bool on) {
    const QVariantMap arguments{{QStringLiteral("view"), view}, {QStringLiteral("on"), on}};
    std::optional<QString> why = co_await textCall(QStringLiteral("feedApps"), arguments);
    co_return why;
}

// Receives each map from the shared channel, also reports about views, so every part is tested by
// its own key and type. The checks do not exclude one another: one map may emit several signals,
// in the order encoded, focusChanged, ended.
void NativeCameraIO::event(const QVariantMap& map) {
    // The events of a lent camera have the screen's shape.
    if (const std::optional<CameraEncoded> frame = ScreenIO::encodedOf(map, m_now()))
        emit encoded(*frame);
    // A map without "focus" yields an invalid QVariant and emits nothing, so a missing key is not
    // mistaken for false.
    if (const QVariant focus = map.value(QStringLiteral("focus")); focus.typeId() == QMetaType::Bool)
        emit focusChanged(focus.toBool());
    // Only the value "camera" ends the capture here; an "ended" with another value is passed over.
    if (map.value(QStringLiteral("ended")) == QStringLiteral("camera")) {
        const QVariant why = map.value(QStringLiteral("why"));
        // Listeners get a text in any case: the host's reason if it is a string, otherwise the
        // fixed sentence.
        emit ended(why.typeId() == QMetaType::QString ? why.toString() : QStringLiteral("The camera stopped"));
    }
}

} // namespace parvolan
