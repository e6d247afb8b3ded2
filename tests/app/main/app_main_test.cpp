#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/core/fs/config_service.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/host/platform_channels.h"
#include "app/core/store/settings_store.h"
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

class AppMainTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    toolkit::Messenger messenger;
    QQuickWindow window;
    QStringList steps;
    std::unique_ptr<DeviceUses> uses;

    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.json")); }

    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        restart();
    }
    void TearDown() override {
        AppMain::resetForTesting();
        DeviceUses::install(nullptr);
        uses.reset();
        VelkAppearance::setInstanceForTesting(nullptr);
        SettingsStore::setInstanceForTesting(nullptr);
        PlatformChannels::install(nullptr);
    }
    // A new run of the library over the same settings file.
    void restart() {
        AppMain::resetForTesting();
        steps.clear();
        DeviceUses::install(nullptr);
        uses.reset();
        SettingsStore::setInstanceForTesting(std::make_unique<SettingsStore>(settingsPath()));
        uses = std::make_unique<DeviceUses>(SettingsStore::instance());
        DeviceUses::install(uses.get());
        VelkAppearance::setInstanceForTesting(std::make_unique<VelkAppearance>(nullptr));
    }
    toolkit::EngineHandle engine(QStringList arguments = {}) {
        return {&messenger.libraryEnd(), &window, std::move(arguments)};
    }
    QColor pageColour() const {
        const QQuickItem* page = AppMain::root()->root()->findChild<QQuickItem*>(QStringLiteral("page"));
        return page ? page->property("color").value<QColor>() : QColor();
    }
};

TEST_F(AppMainTest, StepsRunInOrderAndTheRootViewComesLast) {
    await(AppMain::run(engine(), [this](const QString& step) { steps << step; }));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("services registered"), QStringLiteral("memory budget started"),
                                  QStringLiteral("appearance loaded"), QStringLiteral("sidebar width loaded"),
                                  QStringLiteral("device uses loaded"),
                                  QStringLiteral("hub wired"), QStringLiteral("local network watched"),
                                  QStringLiteral("transfer observer started"), QStringLiteral("root view")}));
    ASSERT_NE(AppMain::root(), nullptr);
    EXPECT_EQ(AppMain::root()->root()->parentItem(), window.contentItem());
    EXPECT_EQ(AppMain::root()->root()->property("title").toString(), QStringLiteral("Parvolan"));
}

TEST_F(AppMainTest, AWindowlessStartHandsOverTheRootViewOnlyOnceTheEngineHasAWindow) {
    toolkit::MethodChannel engineChannel(messenger.hostEnd(), QStringLiteral("parvolan/engine"));
    engineChannel.setMethodCallHandler(
        [](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(false); });
    bool finished = false;
    const auto runTo = [](toolkit::EngineHandle handle, QStringList* seen, bool* end) -> QCoro::Task<void> {
        co_await AppMain::run(std::move(handle), [seen](const QString& s) { *seen << s; });
        *end = true;
    };
    auto run = runTo(engine({QStringLiteral("windowless")}), &steps, &finished);
    test::drainEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(AppMain::root(), nullptr);
    engineChannel.invokeMethodDetached(QStringLiteral("windowShown"));
    ASSERT_TRUE(test::runUntil([&] { return finished; }));
    EXPECT_EQ(steps.mid(8), (QStringList{QStringLiteral("window shown"), QStringLiteral("root view")}));
}

TEST_F(AppMainTest, TheRootRecoloursWithTheAppearanceAndTheChoiceSurvivesARestart) {
    await(AppMain::run(engine()));
    EXPECT_EQ(pageColour(), QColor(0xF4, 0xF1, 0xEB)); // light until chosen otherwise
    VelkAppearance::instance().setMode(ThemeMode::dark);
    EXPECT_EQ(pageColour(), QColor(Qt::black));
    ASSERT_TRUE(await(SettingsStore::instance().flush()));

    restart();
    await(AppMain::run(engine()));
    EXPECT_EQ(VelkAppearance::instance().mode(), ThemeMode::dark);
    EXPECT_EQ(pageColour(), QColor(Qt::black));
}

TEST_F(AppMainTest, StartUpKnowsStandingUsesAndTheHubServesTheStorageRoot) {
    {
        SettingsStore stored(settingsPath());
        ASSERT_TRUE(await(stored.setStringList(DeviceUses::kFilesKey, {QStringLiteral("dev")})));
        ASSERT_TRUE(await(stored.flush()));
    }
    AppServices::Options options{settingsPath(), {}, {}};
    options.hub.server.address = QHostAddress::LocalHost;
    options.hub.server.port = 0;
    options.hub.identityDir = dir.filePath(QStringLiteral("secure-peer"));
    options.hub.discovery.port = 0;
    options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{}; };
    AppServices services(std::move(options));
    await(AppMain::run(engine()));
    // A device allowed to send files without asking is known as such from the first moment.
    EXPECT_TRUE(services.deviceUses().takesFiles(QStringLiteral("dev")));
    EXPECT_EQ(services.hub().root(), ConfigService::basePath());
    ASSERT_TRUE(test::runUntil([&] { return services.hub().server() && services.hub().server()->running(); }));
    EXPECT_TRUE(services.hub().nearbyOn());
    AppMain::resetForTesting();
}

} // namespace
