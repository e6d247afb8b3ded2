#include "app/platform/notification_taps_channel.h"

#include "app/core/host/platform_channels.h"
#include "app/core/notify/notification_taps.h"

namespace parvolan {

namespace {

const QString kNotificationsChannel = QStringLiteral("parvolan/notifications");

} // namespace

NotificationTapsChannel::NotificationTapsChannel(NotificationTaps& taps) {
    const QPointer<NotificationTaps> target = &taps;
    PlatformChannels::method(kNotificationsChannel)
        .setMethodCallHandler([target](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
            if (call.method != QLatin1String("tap")) {
                result.notImplemented();
                return;
            }
            // Only text reaches the features; anything else in the map reads as absent.
            const QVariantMap arguments = call.argumentMap();
            const auto text = [&](const QString& key) {
                const QVariant value = arguments.value(key);
                return value.typeId() == QMetaType::QString ? value.toString() : QString();
            };
            const NotificationTap tap{text(QStringLiteral("actionId")), text(QStringLiteral("payload")),
                                      text(QStringLiteral("text"))};
            // Answered first: what a feature does with the tap is no concern of the host's.
            result.success(true);
            if (target)
                target->respond(tap);
        });
}

NotificationTapsChannel::~NotificationTapsChannel() {
    PlatformChannels::method(kNotificationsChannel).setMethodCallHandler({});
}

} // namespace parvolan
