/*
 * Turns changes in browser sharing, connected devices and lent sound into calls on the host's
 * background channel. The two paths share one AwakeState, kept alive by the connected lambdas.
 * Sharing changes go to the host at once, while link changes are gathered until the event loop's
 * next turn, made into a notice and sent only if it differs from the one last shown.
 */
#include "app/main/keep_awake_wiring.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/sound_engine/sound_engine.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace parvolan {

namespace {

const QString kBackgroundChannel = QStringLiteral("parvolan_background_service");
const QString kKeepAwakeTag = QStringLiteral("KeepAwake");

struct AwakeState {
    // Whether the host was told that sharing runs.
    bool sharingHeld = false;
    // What the host's link notification shows now: empty while hidden.
    QString linkShown;
    // True from the first change until the queued sync runs; further changes in between add no
    // second timer.
    bool linkScheduled = false;
};

// False for an outcome that holds no QVariant and for an explicit false. Any other answer, an
// empty one included, counts as taken.
bool tookIt(const toolkit::MethodOutcome& outcome) {
    const QVariant* answer = std::get_if<QVariant>(&outcome);
    return answer && !(answer->typeId() == QMetaType::Bool && !answer->toBool());
}

// Sharing is told every time its state may have changed while it runs (the host counts it once),
// and its end only once.
void syncSharing(const std::shared_ptr<AwakeState>& state, const FileServerService& server) {
    QString method;
    QVariantMap arguments;
    if (server.isRunning()) {
        state->sharingHeld = true;
        method = QStringLiteral("startBackgroundService");
        arguments.insert(QStringLiteral("serverUrl"), server.serverUrl().value_or(QString()));
    } else if (state->sharingHeld) {
        state->sharingHeld = false;
        method = QStringLiteral("stopBackgroundService");
    } else {
        // Not running and never reported as running: the host has nothing to undo.
        return;
    }
    PlatformChannels::method(kBackgroundChannel).invokeMethod(method, arguments, [](toolkit::MethodOutcome outcome) {
        if (!std::holds_alternative<QVariant>(outcome))
            LoggingService::warning(QStringLiteral("Could not update browser sharing keep-awake state"), kKeepAwakeTag);
    });
}

void syncLink(const std::shared_ptr<AwakeState>& state, const DeviceHub& hub, SoundEngine* sound) {
    QStringList names;
    // Devices with the same name are listed once and also count once in the notice's title.
    for (const ConnectedDevice& device : hub.devices())
        if (!names.contains(device.name))
            names.append(device.name);
    const LinkNotice notice = linkNotice(names, sound ? sound->lendTexts() : QStringList());
    // An empty signature stands for hidden. Otherwise it is title and text on separate lines, so a
    // renamed device or a changed sound line is enough to show the notice again.
    const QString signature = notice.title.isEmpty() && notice.text.isEmpty() && !notice.sound
                                  ? QString()
                                  : notice.title + QLatin1Char('\n') + notice.text;
    if (signature == state->linkShown)
        return;
    // Recorded before the host answers, so that syncs arriving meanwhile do not send the same
    // notice twice.
    state->linkShown = signature;
    const QVariantMap arguments{{QStringLiteral("title"), notice.title},
                                {QStringLiteral("text"), notice.text},
                                {QStringLiteral("button"), QStringLiteral("Disconnect")},
                                {QStringLiteral("wake"), true},
                                {QStringLiteral("sound"), notice.sound}};
    // Weak, so that an answer arriving after the connections are gone finds no state and is
    // dropped.
    const std::weak_ptr<AwakeState> weak = state;
    PlatformChannels::method(kBackgroundChannel)
        .invokeMethod(signature.isEmpty() ? QStringLiteral("peerLinkHide") : QStringLiteral("peerLinkShow"), arguments,
                      [weak, signature](toolkit::MethodOutcome outcome) {
                          const std::shared_ptr<AwakeState> live = weak.lock();
                          // A refused notice is forgotten, which lets the next sync send it again.
                          // The signature check keeps a late answer to an older notice from wiping
                          // a newer one.
                          if (live && !tookIt(outcome) && live->linkShown == signature)
                              live->linkShown.clear();
                      });
}

} // namespace

// With names A and B and no sound this gives "Connected to 2 devices" over "A, B". With no names
// and one sound line it gives "Sharing sound" over that line. With neither, title and text stay
// empty, which syncLink reads as hide.
LinkNotice linkNotice(const QStringList& names, const QStringList& soundLines) {
    LinkNotice notice;
    notice.sound = !soundLines.isEmpty();
    if (names.isEmpty())
        notice.title = notice.sound ? QStringLiteral("Sharing sound") : QString();
    else if (names.size() == 1)
        notice.title = QStringLiteral("Connected to %1").arg(names.first());
    else
        notice.title = QStringLiteral("Connected to %1 devices").arg(names.size());
    // Sound lines take the text's place whenever there are any, so the names of several devices
    // then go unlisted and only their number shows.
    if (notice.sound)
        notice.text = soundLines.join(QLatin1Char('\n'));
    else if (names.size() == 1)
        notice.text = QStringLiteral("Stays connected while Parvolan is in the background.");
    else
        notice.text = names.join(QStringLiteral(", "));
    return notice;
}

void startKeepAwake(DeviceHub& hub, FileServerService& server, SoundEngine* sound) {
    const auto state = std::make_shared<AwakeState>();
    const QPointer<FileServerService> web(&server);
    const auto sharing = [state, web] {
        if (web)
            syncSharing(state, *web);
    };
    QObject::connect(&server, &FileServerService::urlChanged, &server, sharing);
    QObject::connect(&server, &FileServerService::browsersChanged, &server, sharing);
    // Run once by hand, because a server that is already running may send no signal for it.
    sharing();

    // Several changes in one turn of the event loop give one notification.
    const QPointer<DeviceHub> links(&hub);
    const QPointer<SoundEngine> engine(sound);
    const auto schedule = [state, links, engine] {
        if (state->linkScheduled)
            return;
        state->linkScheduled = true;
        // The hub is the timer's context, so a sync still queued when the hub goes is not run.
        QTimer::singleShot(0, links.data(), [state, links, engine] {
            state->linkScheduled = false;
            // A sound engine that is gone or was never given arrives as null, and the notice is
            // then made from the devices alone.
            if (links)
                syncLink(state, *links, engine.data());
        });
    };
    QObject::connect(&hub, &DeviceHub::revisionChanged, &hub, schedule);
    // A lend that starts or ends shows in the same turn; the engine changes many times a second
    // while sound plays, and the signature keeps the host from hearing any but the lends.
    if (sound)
        QObject::connect(sound, &SoundEngine::revisionChanged, &hub, schedule);
    // Covers devices that were connected before the signals were joined.
    schedule();
}

} // namespace parvolan
