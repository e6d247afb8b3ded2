/*
 * Polls for a trigger file and, when it appears, asks each connected device in turn to make one
 * fixed folder, showing each outcome as a toast. The trigger's path comes from the environment;
 * without it no timer is made.
 */
#include "app/main/test_write_hook.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/common/peer_error_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace parvolan {

namespace {

const QString kTestWriteHookTag = QStringLiteral("TestWriteHook");
constexpr int kShownMs = 15'000;

Task<void> writeToEach(QPointer<DeviceHub> hub, VelkToasts* toasts) {
    if (!hub)
        co_return;
    // The loop walks its own copy of the list, since the hub's devices may change while a reply is
    // awaited.
    const QList<ConnectedDevice> devices = hub->devices();
    for (const ConnectedDevice& device : devices) {
        if (!device.client)
            continue;
        QString text = QStringLiteral("Wrote to ") + device.name;
        // The catch sits inside the loop, so a device that refuses gets its error text shown and
        // the next one is still asked.
        try {
            const QJsonObject body{{QStringLiteral("path"), QStringLiteral("/Parvolan write check")}};
            const QString operation = QStringLiteral("mkdir");
            co_await remoteAction(device.client, operation, body);
        } catch (...) {
            text = peerErrorText(std::current_exception());
            LoggingService::info(QStringLiteral("The test write was refused: ") + text, kTestWriteHookTag);
        }
        // Held longer than a toast of the product: a window test reads the whole window each
        // time it looks, which on a busy machine takes longer than a toast stays.
        toasts->show(text, VelkToasts::Tone::Neutral, kShownMs);
    }
}

} // namespace

void installTestWriteHook(DeviceHub& hub, VelkToasts& toasts) {
    const QString trigger = qEnvironmentVariable("PARVOLAN_TEST_WRITE_TRIGGER");
    if (trigger.isEmpty())
        return;
    LoggingService::info(QStringLiteral("The test write hook is on"), kTestWriteHookTag);
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(200);
    const QPointer<DeviceHub> weakHub(&hub);
    VelkToasts* const slot = &toasts;
    // The timer belongs to the application, but the hub is the connection's context, so the
    // polling does nothing once the hub is gone.
    QObject::connect(poll, &QTimer::timeout, &hub, [trigger, weakHub, slot] {
        if (!QFile::exists(trigger))
            return;
        // Removed before the writes start; otherwise the next tick, 200 ms later, would find the
        // file again and start a second round.
        QFile::remove(trigger);
        startDetached(writeToEach(weakHub, slot), kTestWriteHookTag);
    });
    poll->start();
}

} // namespace parvolan
