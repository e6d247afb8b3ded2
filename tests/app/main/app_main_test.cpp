#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/core/fs/config_service.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_links.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/hub/device_hub.h"
#include "app/main/sound_engine_wiring.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_link.h"
#include "app/services/media/video_resume.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"
#include "app/core/host/platform_channels.h"
#include "app/core/store/settings_store.h"
#include "app/platform/exit_sequence.h"
#include "app/presentation/my_app.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/theme/velk_appearance.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/settled_temp_dir.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Services over this test's settings file whose hub listens on loopback at free ports and
// broadcasts nowhere.
AppServices::Options servicesOptions(const test::SettledTempDir& dir) {
    AppServices::Options options{dir.filePath(QStringLiteral("settings.json")), {}, {}, {}};
    options.hub.server.address = QHostAddress::LocalHost;
    options.hub.server.port = 0;
    options.hub.identityDir = dir.filePath(QStringLiteral("secure-peer"));
    options.hub.discovery.port = 0;
    options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{}; };
    options.followDesktop = false;
    // Browser sharing listens on loopback and names an address of its own.
    options.webServer.address = QHostAddress::LocalHost;
    options.webServer.port = 0;
    options.webServer.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("10.1.2.3")}}; };
    return options;
}

class AppMainTest : public ::testing::Test {
protected:
    test::SettledTempDir dir;
    toolkit::Messenger messenger;
    QQuickWindow window;
    QStringList steps;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppMain> main;

    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.json")); }

    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        restart();
    }
    void TearDown() override {
        stop();
        PlatformChannels::install(nullptr);
    }
    void stop() {
        // A run starts the nearby service; its start settles before the services go, since the
        // server's identity work still writes to them.
        if (main && main->root()) {
            EXPECT_TRUE(test::runUntil([this] { return services->hub().server() && services->hub().server()->running(); },
                                       30'000));
        }
        main.reset();
        if (services)
            await(services->settings().flush());
        services.reset();
    }
    // A new run of the library over the same settings file.
    void restart() {
        stop();
        steps.clear();
        services = std::make_unique<AppServices>(servicesOptions(dir));
        main = std::make_unique<AppMain>(*services);
    }
    toolkit::EngineHandle engine(QStringList arguments = {}) {
        return {&messenger.libraryEnd(), &window, std::move(arguments)};
    }
    QColor pageColour() const {
        const QQuickItem* page = main->root()->root()->findChild<QQuickItem*>(QStringLiteral("page"));
        return page ? page->property("color").value<QColor>() : QColor();
    }
};

TEST_F(AppMainTest, StepsRunInOrderAndTheRootViewComesLast) {
    await(main->run(engine(), [this](const QString& step) { steps << step; }));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("services registered"), QStringLiteral("memory budget started"),
                                  QStringLiteral("appearance loaded"), QStringLiteral("sidebar width loaded"),
                                  QStringLiteral("file views loaded"), QStringLiteral("workspace started"),
                                  QStringLiteral("device uses loaded"),
                                  QStringLiteral("hub wired"), QStringLiteral("local network watched"),
                                  QStringLiteral("transfer observer started"), QStringLiteral("root view")}));
    ASSERT_NE(main->root(), nullptr);
    EXPECT_EQ(main->root()->root()->parentItem(), window.contentItem());
    EXPECT_EQ(main->root()->root()->property("title").toString(), QStringLiteral("Parvolan"));
}

TEST_F(AppMainTest, AWindowlessStartHandsOverTheRootViewOnlyOnceTheEngineHasAWindow) {
    toolkit::MethodChannel engineChannel(messenger.hostEnd(), QStringLiteral("parvolan/engine"));
    engineChannel.setMethodCallHandler(
        [](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(false); });
    bool finished = false;
    const auto runTo = [](AppMain* app, toolkit::EngineHandle handle, QStringList* seen, bool* end) -> QCoro::Task<void> {
        auto step = [seen](const QString& s) { *seen << s; };
        co_await app->run(std::move(handle), std::move(step));
        *end = true;
    };
    auto run = runTo(main.get(), engine({QStringLiteral("windowless")}), &steps, &finished);
    test::drainEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(main->root(), nullptr);
    engineChannel.invokeMethodDetached(QStringLiteral("windowShown"));
    ASSERT_TRUE(test::runUntil([&] { return finished; }));
    EXPECT_EQ(steps.mid(10), (QStringList{QStringLiteral("window shown"), QStringLiteral("root view")}));
}

TEST_F(AppMainTest, TheRootRecoloursWithTheAppearanceAndTheChoiceSurvivesARestart) {
    await(main->run(engine()));
    EXPECT_EQ(pageColour(), QColor(0xF4, 0xF1, 0xEB)); // light until chosen otherwise
    services->appearance().setMode(ThemeMode::dark);
    EXPECT_EQ(pageColour(), QColor(Qt::black));

    restart();
    await(main->run(engine()));
    EXPECT_EQ(services->appearance().mode(), ThemeMode::dark);
    EXPECT_EQ(pageColour(), QColor(Qt::black));
}

TEST_F(AppMainTest, StartUpKnowsStandingUsesAndTheHubServesTheStorageRoot) {
    stop();
    {
        SettingsStore stored(settingsPath());
        ASSERT_TRUE(await(stored.setStringList(DeviceUses::kFilesKey, {QStringLiteral("dev")})));
        ASSERT_TRUE(await(stored.flush()));
    }
    restart();
    await(main->run(engine()));
    // A device allowed to send files without asking is known as such from the first moment.
    EXPECT_TRUE(services->deviceUses().takesFiles(QStringLiteral("dev")));
    EXPECT_EQ(services->hub().root(), ConfigService::basePath());
    ASSERT_TRUE(test::runUntil([&] { return services->hub().server() && services->hub().server()->running(); }, 30'000));
    EXPECT_TRUE(services->hub().nearbyOn());
}

// A file a connected device reads from this computer shows in the transfer list as a send, with
// a job whose stop action (the one the window offers) ends the read.
TEST_F(AppMainTest, AFileADeviceReadsFromHereIsASendThatTheWindowCanStop) {
    await(main->run(engine()));
    ASSERT_TRUE(test::runUntil([&] { return services->hub().server() && services->hub().server()->running(); }, 30'000));
    SecurePeerService& server = *services->hub().server();
    const qint64 total = qint64(1) << 30;
    {
        QFile big(services->hub().root().value_or(QString()) + QStringLiteral("/film.mkv"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(total)); // sparse: nothing is written
    }
    // A device connected here, as pairing leaves its session.
    const QString token = server.state()->openSession(
        PeerSession(QStringLiteral("Phone"), PeerPermission::read, QStringLiteral("127.0.0.1"),
                    QString(32, QLatin1Char('a')), {}));
    test::CountingRead read(server.boundPort(), server.fingerprint(),
                            test::peerRequestBytes({"GET", "/file?path=/film.mkv", token, {}, {}}));
    const auto shown = [&]() -> std::optional<VelkTransfer> {
        for (const VelkTransfer& item : services->transfers().items())
            if (item.name == "film.mkv")
                return item;
        return std::nullopt;
    };
    const auto job = [&]() -> std::optional<VelkTransferJob> {
        for (const VelkTransferJob& item : services->transfers().jobs())
            if (item.label == "film.mkv")
                return item;
        return std::nullopt;
    };
    ASSERT_TRUE(test::runUntil([&] { return read.bytes() > (4 << 20) && shown() && job(); }, 20'000));
    EXPECT_EQ(shown()->direction, VelkTransferDirection::sent);
    EXPECT_EQ(shown()->device, "Phone");
    EXPECT_EQ(shown()->state, VelkTransferState::moving);
    EXPECT_EQ(job()->title, "Sending to Phone");
    EXPECT_TRUE(job()->canStop);
    EXPECT_TRUE(services->links().canStopSend(QStringLiteral("Phone"), QStringLiteral("film.mkv")));

    services->transfers().stopJob(job()->id);
    EXPECT_TRUE(read.endsWithin(test::loopbackBytesInFlight())) << read.bytes() << " bytes";
    read.abort();
    EXPECT_LT(read.bytes(), total);
    EXPECT_TRUE(test::runUntil([&] { return shown()->state == VelkTransferState::stopped; }));
    EXPECT_EQ(job()->state, VelkTransferState::stopped);
    QFile::remove(services->hub().root().value_or(QString()) + QStringLiteral("/film.mkv"));
}

// The host's exit request runs the stop steps the start-up wired, the last of which saves the
// settings; once the services are gone nothing answers it any more.
TEST_F(AppMainTest, TheHostsExitRequestSavesTheSettingsAndEndsWithTheServices) {
    await(main->run(engine()));
    services->appearance().setMode(ThemeMode::dark);
    toolkit::MethodChannel lifecycle(messenger.hostEnd(), QString::fromLatin1(ExitSequence::kChannel));
    EXPECT_EQ(await(lifecycle.call(QString::fromLatin1(ExitSequence::kRequestExit))), QStringLiteral("exit"));
    EXPECT_EQ(SettingsStore(settingsPath()).getString(VelkAppearance::kSettingKey), QStringLiteral("dark"));

    stop();
    EXPECT_THROW(await(lifecycle.call(QString::fromLatin1(ExitSequence::kRequestExit))), toolkit::MissingPluginException);
}

// Stopping a video at 3:10 and quitting at once (before the points' own save) keeps the place:
// the exit steps write it, and the next run reads it as it starts.
TEST_F(AppMainTest, AResumePointNotedJustBeforeQuittingIsThereAfterARestart) {
    using namespace std::chrono_literals;
    await(main->run(engine()));
    const QString key = VideoResume::localKey(QStringLiteral("/films/a.mp4"), 1234);
    services->resume().note(key, 190s, 600s);
    toolkit::MethodChannel lifecycle(messenger.hostEnd(), QString::fromLatin1(ExitSequence::kChannel));
    EXPECT_EQ(await(lifecycle.call(QString::fromLatin1(ExitSequence::kRequestExit))), QStringLiteral("exit"));

    restart();
    EXPECT_EQ(services->resume().placeNow(key, 600s), VideoResume::Duration(190s));
}

// What the host hears on its background-service channel and its status item, as the host
// itself would take it.
struct HostEnds {
    explicit HostEnds(toolkit::Messenger& messenger)
        : background(messenger.hostEnd(), QStringLiteral("parvolan_background_service"))
        , statusItem(messenger.hostEnd(), QStringLiteral("parvolan/menu_bar")) {
        background.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            told.append(call.method);
            if (call.method.startsWith(QLatin1String("peerLink")))
                linkNotice = call.arguments.toMap();
            result.success(true);
        });
        statusItem.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("update"))
                summaries.append(call.arguments.toMap());
            result.success();
        });
    }
    // The library goes on calling after the test's body: nobody answers then.
    ~HostEnds() {
        background.setMethodCallHandler({});
        statusItem.setMethodCallHandler({});
    }
    // The keep-awake calls, in order, without the host facts the library reads.
    QStringList awake() const {
        QStringList calls;
        for (const QString& method : told)
            if (method.endsWith(QLatin1String("BackgroundService")) || method.startsWith(QLatin1String("peerLink")))
                calls.append(method);
        return calls;
    }
    QVariantMap summary() const { return summaries.isEmpty() ? QVariantMap() : summaries.last(); }

    toolkit::MethodChannel background;
    toolkit::MethodChannel statusItem;
    QStringList told;
    // What the last "peerLinkShow" or "peerLinkHide" carried.
    QVariantMap linkNotice;
    QList<QVariantMap> summaries;
};

// Browser sharing reaches the status item, whose "Stop sharing in a browser" stops it, and it
// keeps the computer awake from its start to its stop.
TEST_F(AppMainTest, BrowserSharingShowsInTheStatusItemAndKeepsTheComputerAwakeWhileItRuns) {
    HostEnds host(messenger);
    await(main->run(engine()));
    FileServerService& web = services->fileServer();
    ASSERT_TRUE(await(web.startServer()));
    ASSERT_TRUE(test::runUntil([&] { return host.summary().contains(QStringLiteral("sharing")); }));
    EXPECT_EQ(host.summary().value(QStringLiteral("sharing")).toMap(),
              (QVariantMap{{QStringLiteral("address"), web.serverUrl().value_or(QString())},
                           {QStringLiteral("browsers"), 0}}));
    ASSERT_TRUE(test::runUntil([&] { return host.awake().contains(QStringLiteral("startBackgroundService")); }));

    await(host.statusItem.call(QStringLiteral("stopSharing")));
    EXPECT_FALSE(web.isRunning());
    ASSERT_TRUE(test::runUntil([&] { return !host.summary().contains(QStringLiteral("sharing")); }));
    ASSERT_TRUE(test::runUntil([&] { return host.awake().contains(QStringLiteral("stopBackgroundService")); }));
    EXPECT_EQ(host.awake().filter(QStringLiteral("BackgroundService")).last(), QStringLiteral("stopBackgroundService"));
}

// A device linked to this computer keeps it awake until the last one goes; the host hears each
// change once, however many changes one turn of the loop brings.
TEST_F(AppMainTest, ALinkedDeviceKeepsTheComputerAwakeUntilItGoes) {
    HostEnds host(messenger);
    await(main->run(engine()));
    ASSERT_TRUE(test::runUntil([&] { return services->hub().server() && services->hub().server()->running(); }, 30'000));
    SecurePeerService& server = *services->hub().server();
    const QString token = server.openSession(PeerSession(QStringLiteral("Phone"), PeerPermission::read,
                                                         QStringLiteral("10.0.0.7"), QStringLiteral("phone-1"), {}));
    ASSERT_TRUE(test::runUntil([&] { return host.awake().contains(QStringLiteral("peerLinkShow")); }));
    server.revoke(token);
    ASSERT_TRUE(test::runUntil([&] { return host.awake().contains(QStringLiteral("peerLinkHide")); }));
    test::drainEvents();
    EXPECT_EQ(host.awake(), (QStringList{QStringLiteral("peerLinkShow"), QStringLiteral("peerLinkHide")}));
}

// A device playing on this computer's speaker is sound this computer lends: the status menu's
// "Sound" lines and the link notification say so, and "Stop sound" ends it, on both.
TEST_F(AppMainTest, SoundLentToADeviceShowsInTheStatusItemAndTheLinkNotificationUntilStopSound) {
    HostEnds host(messenger);
    // The host's sound: a speaker, and players that open.
    toolkit::MethodChannel audio(messenger.hostEnd(), QStringLiteral("parvolan/audio"));
    audio.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("status"))
            result.success(QVariantMap{{QStringLiteral("speaker"), true}});
        else if (call.method == QLatin1String("openPlayer"))
            result.success(QVariantMap{{QStringLiteral("latencyMs"), 20}});
        else
            result.success(QVariant());
    });
    await(main->run(engine()));
    SoundEngine& sound = services->sound().engine();
    await(sound.refreshHardware());
    ASSERT_TRUE(sound.has().contains(QStringLiteral("speaker")));
    auto [mine, theirs] = test::PairedChannel::pair();
    sound.attach(QStringLiteral("phone-1"), mine, false, QStringLiteral("Phone"));
    AudioLink phone(theirs, true);
    phone.start({QStringLiteral("sound")}, QStringLiteral("phone-1"), QStringLiteral("Phone"));
    ASSERT_TRUE(test::runUntil([&] { return sound.links().live(QStringLiteral("phone-1")) != nullptr; }));
    sound.allowAlwaysFor(QStringLiteral("phone-1"), {QStringLiteral("speaker")});

    const int stream = phone.newStream();
    const QJsonObject answer = await(phone.request({{QStringLiteral("type"), QStringLiteral("play")},
                                                    {QStringLiteral("stream"), stream},
                                                    {QStringLiteral("channels"), 2},
                                                    {QStringLiteral("delay"), 120}}));
    ASSERT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << answer.value(QStringLiteral("why")).toString().toStdString();
    const QStringList line{QStringLiteral("Phone is playing on your speaker")};
    ASSERT_TRUE(test::runUntil([&] { return host.summary().value(QStringLiteral("sound")).toStringList() == line; }));
    ASSERT_TRUE(test::runUntil([&] { return host.linkNotice.value(QStringLiteral("sound")).toBool(); }));
    EXPECT_EQ(host.linkNotice.value(QStringLiteral("title")).toString(), QStringLiteral("Sharing sound"));
    EXPECT_EQ(host.linkNotice.value(QStringLiteral("text")).toString(), line.first());

    await(host.statusItem.call(QStringLiteral("stopSound")));
    ASSERT_TRUE(test::runUntil([&] { return host.summary().value(QStringLiteral("sound")).toStringList().isEmpty(); }));
    ASSERT_TRUE(test::runUntil([&] { return host.awake().value(host.awake().size() - 1) == QStringLiteral("peerLinkHide"); }));
    EXPECT_TRUE(sound.lends().isEmpty());
    audio.setMethodCallHandler({});
}

// The status item's "Connect a device…" shows the Connect page, and "Reconnect" on a lost
// device opens the pairing sheet for it.
TEST_F(AppMainTest, TheStatusItemsConnectAndALostDevicesReconnectReachTheWindow) {
    HostEnds host(messenger);
    await(main->run(engine()));
    auto* shell = main->root()->root()->findChild<QQuickItem*>(QStringLiteral("desktopShell"));
    ASSERT_NE(shell, nullptr);
    auto* tabs = shell->property("tabs").value<VelkTabs*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_NE(tabs->spot(), QStringLiteral("page:3"));
    await(host.statusItem.call(QStringLiteral("connect")));
    EXPECT_TRUE(test::runUntil([&] { return tabs->spot() == QStringLiteral("page:3"); }));

    // Sheets open over the window once it has shown its first frame.
    window.show();
    ASSERT_TRUE(test::runUntil([&] { return main->root()->root()->property("started").toBool(); }, 20'000));
    EXPECT_FALSE(shell->property("covered").toBool());
    const QString fingerprint(64, QLatin1Char('a'));
    const LostDevice desk{QStringLiteral("Desk"), QStringLiteral("desk-1"), fingerprint, QStringLiteral("10.9.9.9"), 45678};
    services->links().reconnect(desk);
    ASSERT_TRUE(test::runUntil([&] { return shell->property("covered").toBool(); }));
    // While the pairing sheet is up the device's "Reconnect" spins and a second press opens no
    // second sheet; once the sheet is dismissed it is a button again.
    EXPECT_TRUE(services->links().isReconnecting(fingerprint));
    // Searched through the visual tree: the layers the root view makes from the registry have no
    // object parent there.
    QQuickItem* overlays = nullptr;
    const std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
        if (item->property("topSurface").value<QQuickItem*>())
            overlays = item;
        for (QQuickItem* child : item->childItems())
            look(child);
    };
    look(main->root()->root());
    ASSERT_NE(overlays, nullptr);
    EXPECT_EQ(overlays->property("openCount").toInt(), 1);
    services->links().reconnect(desk);
    test::runUntil([] { return false; }, 200);
    EXPECT_EQ(overlays->property("openCount").toInt(), 1);
    QMetaObject::invokeMethod(overlays->property("topSurface").value<QQuickItem*>(), "dismiss");
    EXPECT_TRUE(test::runUntil([&] { return !services->links().isReconnecting(fingerprint); }));
    EXPECT_TRUE(test::runUntil([&] { return !shell->property("covered").toBool(); }));
}

} // namespace
