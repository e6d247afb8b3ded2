#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/core/fs/config_service.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/host/platform_channels.h"
#include "app/core/store/settings_store.h"
#include "app/platform/exit_sequence.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/velk_appearance.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Services over this test's settings file whose hub listens on loopback at free ports and
// broadcasts nowhere.
AppServices::Options servicesOptions(const QTemporaryDir& dir) {
    AppServices::Options options{dir.filePath(QStringLiteral("settings.json")), {}};
    options.hub.server.address = QHostAddress::LocalHost;
    options.hub.server.port = 0;
    options.hub.identityDir = dir.filePath(QStringLiteral("secure-peer"));
    options.hub.discovery.port = 0;
    options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{}; };
    options.followDesktop = false;
    return options;
}

class AppMainTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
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
        if (main && main->root())
            EXPECT_TRUE(test::runUntil([this] { return services->hub().server() && services->hub().server()->running(); },
                                       30'000));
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
        co_await app->run(std::move(handle), [seen](const QString& s) { *seen << s; });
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
    ASSERT_TRUE(test::runUntil([&] { return services->hub().server() && services->hub().server()->running(); }));
    EXPECT_TRUE(services->hub().nearbyOn());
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

} // namespace
