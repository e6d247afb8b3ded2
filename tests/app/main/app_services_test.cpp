/*
 * Builds the whole set of application services over a settings file in a temporary folder and
 * checks how they are joined to each other, to the interface's contexts and to the host. A test
 * acts at one end, with a service call, a message from a played host or a signal, and reads the
 * effect at another, such as an engine, the store or the clipboard. Where the host is played, its
 * messenger is installed before the services are built and outlives them, since locals go in
 * reverse order. Effects that need the event loop are waited for with await or runUntil; the
 * others are checked at once.
 */
#include "app/presentation/theme/theme_context.h"
#include "app/main/app_services.h"
#include "app/main/camera_engine_wiring.h"
#include "app/main/sound_engine_wiring.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/files/file_view_preferences.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/desktop/velk_free_space.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/platform/velk_file_drag.h"
#include "app/services/space/space_service.h"
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/services/connect/device_uses.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "app/core/host/platform_channels.h"
#include "app/services/file_server/file_server_service.h"
#include "tests/support/installed_channels.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/settled_temp_dir.h"
#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

// The inner block ends the services' life while the test goes on, so the contexts can be read both
// during that life and after it.
TEST(AppServicesTest, HandsEveryServiceTheOneStoreAndSetsTheInterfacesContextOnlyWhileTheyLive) {
    test::SettledTempDir dir;
    const QString path = QDir::cleanPath(dir.filePath(QStringLiteral("settings.json")));
    {
        // Only the settings path is given; the empty braces leave the options after it empty.
        AppServices services({path, {}, {}, {}});
        // These compare addresses, not contents: a context pointing at an equal but separate
        // object would fail.
        EXPECT_EQ(TransfersContext::current().settings, &services.settings());
        EXPECT_EQ(TransfersContext::current().transfers, &services.transfers());
        EXPECT_EQ(DevicesContext::current().deviceUses, &services.deviceUses());
        EXPECT_EQ(KitContext::current().toasts, &services.toasts());
        EXPECT_EQ(ThemeContext::current().appearance, &services.appearance());
        EXPECT_EQ(DesktopContext::current().sidebarWidth, &services.sidebarWidth());
        EXPECT_EQ(DesktopContext::current().workspace, &services.workspace());
        // The workspace reads the files again after a change: the folder peeks look again too.
        const int peeks = services.folderPeek().changed();
        // The count is read straight after the call, so startRefresh has to raise it before it
        // returns. Any growth will do, since one refresh may raise it more than once.
        services.workspace().startRefresh();
        EXPECT_GT(services.folderPeek().changed(), peeks);

        // Both keep their state in the services' own store, not in one of their own.
        TransferCenter& transfers = services.transfers();
        const QString id = transfers.begin(QStringLiteral("a.txt"), QStringLiteral("Phone"),
                                           VelkTransferDirection::sent, 1);
        transfers.update(id, 1, 1, VelkTransferState::done);
        // The history is read from the store just below, so its save has to be finished first.
        await(transfers.flush());
        await(services.knownDevices().load());
        EXPECT_TRUE(services.settings().getString(TransferCenter::kHistoryKey).value_or(QString()).contains("a.txt"));
        // The id in use must be the one in the store; an id held only in memory would fail here.
        EXPECT_EQ(services.settings().getString(KnownDevices::kIdKey), services.knownDevices().selfId());
        await(services.deviceUses().grant(QStringLiteral("dev"), {DeviceUses::kFiles}));
        EXPECT_EQ(services.settings().getStringList(DeviceUses::kFilesKey), QStringList{QStringLiteral("dev")});
        // The interface's choices go to the same store.
        services.appearance().setMode(ThemeMode::dark);
        services.sidebarWidth().set(300);
        EXPECT_TRUE(await(services.fileViews().setGrid(false)));
        // setMode and set are not awaited above, so the reads below wait for one flush of the
        // store, which must also report success.
        ASSERT_TRUE(await(services.settings().flush()));
        EXPECT_EQ(services.settings().getBool(FileViewPreferences::kGridKey), false);
        EXPECT_EQ(services.settings().getString(VelkAppearance::kSettingKey), QStringLiteral("dark"));
        EXPECT_EQ(services.settings().getDouble(VelkSidebarWidth::kKey), 300);
    }
    // The contexts outlive the services, so they must be back to null here; a pointer left in
    // place would lead to a destroyed object.
    EXPECT_EQ(TransfersContext::current().settings, nullptr);
    EXPECT_EQ(KitContext::current().toasts, nullptr);
    EXPECT_EQ(DesktopContext::current().workspace, nullptr);
}

// What the owner grants or revokes in the sheets reaches the running engines at once, and an
// engine's own later save keeps it rather than writing back the list it read at start.
TEST(AppServicesTest, StandingUsesFromTheSheetsReachTheRunningSoundAndCameraEngines) {
    test::SettledTempDir dir;
    AppServices services({QDir::cleanPath(dir.filePath(QStringLiteral("settings.json"))), {}, {}, {}});
    // Both references stay on the same running engines to the end, so a change seen through them
    // cannot come from engines built anew over the saved file.
    SoundEngine& sound = services.sound().engine();
    VelkCamera& camera = services.camera().engine();
    // The one use kSound covers all three kinds in the sound engine, while the camera engine knows
    // only yes or no for a device.
    const QSet<QString> soundKinds{QStringLiteral("mic"), QStringLiteral("sound"), QStringLiteral("speaker")};

    await(services.deviceUses().grant(QStringLiteral("phone"), {DeviceUses::kSound, DeviceUses::kCamera}));
    EXPECT_EQ(sound.alwaysFor(QStringLiteral("phone")), soundKinds);
    EXPECT_TRUE(camera.alwaysFor(QStringLiteral("phone")));
    EXPECT_EQ(services.deviceUses().of(QStringLiteral("phone")), (QSet<QString>{DeviceUses::kSound, DeviceUses::kCamera}));

    // The engine saves another device's "always": the sheet's grant stays in what is kept.
    sound.allowAlwaysFor(QStringLiteral("tablet"), {QStringLiteral("mic")});
    // The engine's save gives nothing to await here, so the store is polled. An entry joins the
    // device's id and the kind with a bar: "phone" and "sound" give "phone|sound". A missing key
    // counts as an empty list.
    ASSERT_TRUE(test::runUntil([&] {
        return services.settings().getStringList(DeviceUses::kAudioKey).value_or(QStringList()).contains(QStringLiteral("phone|sound"));
    }));

    // Forgetting the device revokes it in the engines, not only in the file.
    await(services.deviceUses().grant(QStringLiteral("phone"), {}));
    // The empty set replaces what phone had instead of adding nothing to it. The tablet's "mic"
    // must survive, as a grant touches only the device it names.
    EXPECT_TRUE(sound.alwaysFor(QStringLiteral("phone")).isEmpty());
    EXPECT_FALSE(camera.alwaysFor(QStringLiteral("phone")));
    EXPECT_EQ(sound.alwaysFor(QStringLiteral("tablet")), QSet<QString>{QStringLiteral("mic")});
}

// A phone the host reports on its cable is one the sound engine takes sound from over the
// cable, and stops being one when the host reports it gone.
TEST(AppServicesTest, ThePhonesOnTheHostsCableAreOnTheSoundEnginesCable) {
    toolkit::Messenger messenger;
    // Holds a value only while the library listens, so it also tells when events can be sent. It
    // is declared outside the services' block because the handlers refer to it and may still be
    // called as the services go.
    std::optional<toolkit::EventSink> sink;
    toolkit::EventChannel events(messenger.hostEnd(), QStringLiteral("parvolan/cable/events"));
    events.setStreamHandler({[&sink](const QVariant&, toolkit::EventSink given) -> std::optional<toolkit::PlatformError> {
                                 sink = given;
                                 return std::nullopt;
                             },
                             [&sink](const QVariant&) -> std::optional<toolkit::PlatformError> {
                                 sink.reset();
                                 return std::nullopt;
                             }});
    toolkit::MethodChannel cable(messenger.hostEnd(), QStringLiteral("parvolan/cable"));
    // Every call on the cable's channel is answered with true, whatever its method.
    cable.setMethodCallHandler([](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(true); });
    const test::InstalledChannels installed(messenger);
    test::SettledTempDir dir;
    AppServices::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("settings.json"));
    options.followDesktop = false;
    options.hub.server.port = 0;
    // Discovery listens on and sends to the same free port, and loopback is its only target, so
    // its broadcasts stay on this computer.
    options.hub.discovery.port = options.hub.discovery.targetPort = test::freeUdpPort();
    options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
    options.hub.discovery.interfaceAddresses = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
    {
        AppServices services(std::move(options));
        services.hub().setRoot(dir.path());
        await(services.hub().startNearby());
        ASSERT_TRUE(test::runUntil([&] { return sink.has_value(); }, 10'000)) << "the hub has the cable serve it";
        const QString phone = QStringLiteral("phone-id");
        EXPECT_FALSE(services.sound().engine().onCable(phone));
        // The event ties the fingerprint "AB12" to the id "phone-id". Sending it does not wait for
        // its effect, hence the polling below.
        sink->success(QVariantMap{{QStringLiteral("type"), QStringLiteral("up")},
                                  {QStringLiteral("fp"), QStringLiteral("AB12")},
                                  {QStringLiteral("id"), phone},
                                  {QStringLiteral("port"), 40123}});
        ASSERT_TRUE(test::runUntil([&] { return services.sound().engine().onCable(phone); }));
        // The "down" event carries no id, so the phone must be found by the fingerprint its "up"
        // gave: "AB12" going down takes "phone-id" off the cable.
        sink->success(QVariantMap{{QStringLiteral("type"), QStringLiteral("down")}, {QStringLiteral("fp"), QStringLiteral("AB12")}});
        ASSERT_TRUE(test::runUntil([&] { return !services.sound().engine().onCable(phone); }));
        // Awaited while the services still live, so the nearby service has stopped before the
        // block destroys them.
        await(services.hub().stopNearby());
    }
}

// The host's notifications reach the dispatcher through the composition root, and with no
// sharing screen open a tap on "Copy address" still copies the address sharing has now.
TEST(AppServicesTest, ATapFromTheHostsSharingNotificationCopiesTheAddress) {
    toolkit::Messenger messenger;
    const test::InstalledChannels installed(messenger);
    test::SettledTempDir dir;
    AppServices::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("settings.json"));
    options.webServer.address = QHostAddress::LocalHost;
    options.webServer.port = 0;
    // A fixed interface list keeps the address from depending on the network of the computer that
    // runs the test.
    options.webServer.interfaces = [] {
        return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}};
    };
    options.followDesktop = false;
    {
        AppServices services(std::move(options));
        const std::optional<QString> url = await(services.fileServer().startServer());
        ASSERT_TRUE(url.has_value());
        // The clipboard is shared by the whole program, so a known text goes in first; otherwise
        // an address left there earlier could pass for a copy.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/notifications"));
        const QVariantMap tap{{QStringLiteral("actionId"), QStringLiteral("copy_ip")}, {QStringLiteral("payload"), QString()}};
        // The clipboard is read as soon as the host has its answer, so the copy must be done
        // before the tap is answered.
        EXPECT_EQ(await(host.call(QStringLiteral("tap"), tap)), true);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), *url);
        await(services.fileServer().stopServer());
    }
}

// The disk fills between two asks: the sidebar, My files and the space page still show one
// figure, whichever of them asked last.
TEST(AppServicesTest, EveryScreenShowsTheFreeSpaceTheLastOfThemRead) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan_background_service"));
    // The handler takes 1,000,000,000 off before each answer, so the first reading is
    // 89,000,000,000 and no two are alike. This variable therefore always equals the latest
    // answer, and a screen holding an older one shows a larger figure.
    qint64 freeBytes = 90'000'000'000;
    host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method != u"getStorageInfo") {
            result.notImplemented();
            return;
        }
        freeBytes -= 1'000'000'000;
        result.success(QVariantMap{{QStringLiteral("totalBytes"), qint64(500'000'000'000)},
                                   {QStringLiteral("freeBytes"), freeBytes}});
    });
    const test::InstalledChannels installed(messenger);
    test::SettledTempDir dir;
    {
        AppServices services({dir.filePath(QStringLiteral("settings.json")), {}, {}, {}});
        VelkFreeSpace sidebar;
        // Looks the figure up afresh at each call; -1 means no reading yet and cannot match what
        // the host reports.
        const auto workspaceFree = [&] {
            const std::optional<QVariantMap>& storage = services.workspace().storage();
            return storage ? storage->value(QStringLiteral("freeBytes")).toLongLong() : -1;
        };
        const auto spaceFree = [&] {
            const std::optional<SpaceStorage>& storage = services.space().storage();
            return storage ? storage->free : -1;
        };
        await(services.workspace().loadStorage());
        ASSERT_TRUE(test::runUntil([&] { return !sidebar.text().isEmpty(); }));
        // The space page asks last here, so its answer is the newest. Draining the loop lets that
        // answer reach the other two before they are compared.
        await(services.space().refreshStorage());
        test::drainEvents();
        EXPECT_EQ(workspaceFree(), freeBytes) << "My files keeps an older reading than the space page's";
        EXPECT_EQ(spaceFree(), freeBytes);
        EXPECT_EQ(sidebar.text(), VelkFreeSpace::textFor(freeBytes));

        // The sidebar asks again as a page opens: the space page beside it follows.
        sidebar.refresh();
        // Works out the figure the next answer will carry: after 88,000,000,000 it is
        // 87,000,000,000. This counts on refresh() only sending its request, with the handler
        // running later from the event loop, and on a single ask.
        const qint64 asked = freeBytes - 1'000'000'000;
        ASSERT_TRUE(test::runUntil([&] { return sidebar.text() == VelkFreeSpace::textFor(asked); }));
        // There is no further wait: once the sidebar shows the new figure, the other two must
        // already have it.
        EXPECT_EQ(spaceFree(), asked);
        EXPECT_EQ(workspaceFree(), asked);
    }
}

// A drag that moved items out to another program takes them, and what was selected inside
// them, out of the selection.
TEST(AppServicesTest, ItemsADragMovedAwayLeaveTheSelection) {
    test::SettledTempDir dir;
    AppServices services({dir.filePath(QStringLiteral("settings.json")), {}, {}, {}});
    const QString home = services.workspace().home();
    // The test creates no files at these paths; it works on the selection alone.
    services.workspace().select({home + "/Trip", home + "/Trip/a.jpg", home + "/notes.txt"});
    VelkFileDrag* drag = WorkspaceContext::current().fileDrag;
    ASSERT_TRUE(drag);
    // Only the folder is named, yet "Trip/a.jpg" has to go with it because it lies inside;
    // "notes.txt" lies outside and stays. The selection is checked with no wait, so the signal
    // must have done its work by the time emit returns.
    emit drag->movedAway({home + "/Trip"});
    EXPECT_EQ(services.workspace().selectionList(), QStringList{home + "/notes.txt"});
}
