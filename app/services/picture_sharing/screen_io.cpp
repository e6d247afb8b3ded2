/*
 * Carries screen capture commands to the host, turns the host's event maps into signals, and
 * passes a watcher's input on. Start, change and stop are awaited and can throw CameraIOException,
 * while key frames, holds, bitrate and input are sent detached, so their callers get no result.
 * Watcher input takes one path: screenInput cleans the map and checks the owner's setting, then
 * ScreenIO::input either asks the owner to look at that setting or forwards the map to the host.
 */
#include "app/services/picture_sharing/screen_io.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/picture_sharing/picture_host_call.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/velk_screen_control.h"
#include "app/services/sound_sharing/audio_clock.h"

#include <QJsonDocument>
#include <QPointer>

namespace parvolan {

namespace {

const QString kScreenChannel = QStringLiteral("parvolan/screen");
const QString kScreenTag = QStringLiteral("Screen");
const QString kNoScreen = QStringLiteral("No screen here");

Task<QVariant> callHost(toolkit::MethodChannel channel, QString method, QVariant arguments) {
    QVariant answer = co_await callPictureHost(std::move(channel), std::move(method), std::move(arguments), kNoScreen);
    co_return answer;
}

// Tests the stored type rather than convertibility: a string "40" could be converted by QVariant
// but does not count as a number here.
bool isScreenNumber(const QVariant& value) {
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

bool isScreenTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

QVariantMap settingsMap(const CameraSettings& settings) { return settings.toJson().toVariantMap(); }

} // namespace

ScreenIO::ScreenIO(toolkit::BinaryMessenger* messenger, RemoteControlSetting* setting, CameraViews& views,
                   std::function<std::int64_t()> now, QObject* parent)
    : VelkCameraIO(parent),
      m_channel(messenger ? toolkit::MethodChannel(*messenger, kScreenChannel) : PlatformChannels::method(kScreenChannel)),
      m_views(views), m_setting(setting), m_now(now ? std::move(now) : std::function<std::int64_t()>(&AudioClock::now)) {
    connect(&m_views, &CameraViews::viewEvent, this, &VelkCameraIO::viewEvent);
    if (m_setting)
        connect(m_setting, &RemoteControlSetting::changed, this, &ScreenIO::changes);
    // Without a messenger there is no event subscription, so the host's pictures and endings do
    // not arrive. The connections above are made before this return, so view events and changes of
    // the setting are still passed on.
    if (!messenger)
        return;
    m_subscription = toolkit::EventChannel(*messenger, QStringLiteral("parvolan/screen/events")).listen();
    connect(m_subscription.get(), &toolkit::EventSubscription::event, this, &ScreenIO::event);
}

ScreenIO::~ScreenIO() = default;

Task<std::optional<CameraInfo>> ScreenIO::info() {
    // Taken into a guarded local before the await, because the setting may be destroyed while the
    // host is answering; nothing after the await touches this object's members.
    const QPointer<RemoteControlSetting> setting(m_setting);
    QVariant answer;
    try {
        answer = co_await callHost(m_channel, QStringLiteral("info"), QVariant());
    } catch (const CameraIOException& e) {
        LoggingService::debug(QStringLiteral("info: ") + e.message(), kScreenTag);
        co_return std::nullopt;
    }
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    // Whatever the host reports for controls is overwritten below, and a setting that is null or
    // already gone counts as off.
    CameraInfo info = CameraInfo::fromJson(QJsonValue::fromVariant(answer));
    // On this desktop nothing in the system guards synthetic input: the owner's setting stands
    // where the system's trust would.
    info.controls = setting && setting->on();
    co_return info;
}

Task<void> ScreenIO::startCapture(CameraSettings settings, std::int64_t bitrate) {
    QVariantMap arguments = settingsMap(settings);
    // The cast is explicit because std::int64_t is plain long on some platforms, and QVariant has
    // no constructor for that type.
    arguments.insert(QStringLiteral("bitrate"), qlonglong(bitrate));
    co_await callHost(m_channel, QStringLiteral("start"), arguments);
}

Task<void> ScreenIO::changeCapture(CameraSettings settings) {
    co_await callHost(m_channel, QStringLiteral("change"), settingsMap(settings));
}

Task<void> ScreenIO::stopCapture() { co_await callHost(m_channel, QStringLiteral("stop"), QVariant()); }

void ScreenIO::keyFrame() { m_channel.invokeMethodDetached(QStringLiteral("key")); }

void ScreenIO::holdFrames(bool hold) {
    m_channel.invokeMethodDetached(QStringLiteral("hold"), QVariantMap{{QStringLiteral("hold"), hold}});
}

void ScreenIO::setBitrate(std::int64_t bps) {
    m_channel.invokeMethodDetached(QStringLiteral("bitrate"), QVariantMap{{QStringLiteral("bps"), qlonglong(bps)}});
}

// Expects a map that screenInput has already cleaned and checked against the owner's setting; the
// setting's value is not read again here.
void ScreenIO::input(const QJsonObject& map) {
    if (map.value(QLatin1String("t")).toString() == QLatin1String("openControls")) {
        openControls();
        return;
    }
    m_channel.invokeMethodDetached(QStringLiteral("input"), map.toVariantMap());
}

bool ScreenIO::openControls() { return m_setting && m_setting->askShown(); }

std::optional<CameraEncoded> ScreenIO::encodedOf(const QVariantMap& event, std::int64_t now) {
    const QVariant data = event.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    CameraEncoded frame;
    frame.data = data.toByteArray();
    const QVariant age = event.value(QStringLiteral("age"));
    // The host sends how old the picture is, not when it was taken, which places it on the shared
    // clock: with now at 5000 and an age of 40 the time is 4960. Without a numeric age it is now
    // itself.
    frame.time = now - (isScreenNumber(age) ? std::int64_t(age.toDouble()) : 0);
    const QVariant width = event.value(QStringLiteral("w"));
    const QVariant height = event.value(QStringLiteral("h"));
    frame.width = isScreenNumber(width) ? width.toInt() : 0;
    frame.height = isScreenNumber(height) ? height.toInt() : 0;
    frame.key = isScreenTrue(event.value(QStringLiteral("key")));
    frame.config = isScreenTrue(event.value(QStringLiteral("config")));
    return frame;
}

void ScreenIO::event(const QVariant& event) {
    if (event.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = event.toMap();
    // The checks from here on do not exclude one another: a map with both "data" and a boolean
    // "field" emits the picture first and then the focus change.
    if (const std::optional<CameraEncoded> frame = encodedOf(map, m_now()))
        emit encoded(*frame);
    if (map.value(QStringLiteral("ended")) == QStringLiteral("screen")) {
        const QVariant why = map.value(QStringLiteral("why"));
        emit ended(why.typeId() == QMetaType::QString ? why.toString() : QStringLiteral("Screen sharing stopped"));
    }
    if (const QVariant field = map.value(QStringLiteral("field")); field.typeId() == QMetaType::Bool)
        emit fieldFocus(field.toBool());
    // For "controls" the presence of a boolean is enough, true or false, since either may be a
    // change; "turned" counts only when it is true.
    if (map.value(QStringLiteral("controls")).typeId() == QMetaType::Bool || isScreenTrue(map.value(QStringLiteral("turned"))))
        emit changes();
}

// The returned handler holds guarded pointers, so it may outlive both objects: without the
// ScreenIO it drops the input, and without the setting it lets only "openControls" through. That
// request goes to the setting the ScreenIO was built with, so pass the same object here to keep
// the two in step.
std::function<void(const QJsonObject&)> screenInput(ScreenIO& io, RemoteControlSetting* setting) {
    const QPointer<ScreenIO> target(&io);
    const QPointer<RemoteControlSetting> allowed(setting);
    return [target, allowed](const QJsonObject& received) {
        const std::optional<QJsonObject> map = VelkScreenControl::clean(received);
        if (!map || !target)
            return;
        // Asking the owner to look at the setting is the one thing a watcher may do without it.
        const bool opening = map->value(QLatin1String("t")).toString() == QLatin1String("openControls");
        if (!opening && !(allowed && allowed->on())) {
            LoggingService::debug(QStringLiteral("Remote input refused: remote control is off"), kScreenTag);
            return;
        }
        target->input(*map);
    };
}

} // namespace parvolan
