#include "app/main/app_services.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/file_view_preferences.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/context/app_context.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/services/connect/device_uses.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

TEST(AppServicesTest, HandsEveryServiceTheOneStoreAndSetsTheInterfacesContextOnlyWhileTheyLive) {
    QTemporaryDir dir;
    const QString path = QDir::cleanPath(dir.filePath(QStringLiteral("settings.json")));
    {
        AppServices services({path, {}, {}, {}});
        const AppContext& context = AppContext::current();
        EXPECT_EQ(context.settings, &services.settings());
        EXPECT_EQ(context.knownDevices, &services.knownDevices());
        EXPECT_EQ(context.transfers, &services.transfers());
        EXPECT_EQ(context.deviceUses, &services.deviceUses());
        EXPECT_EQ(context.toasts, &services.toasts());
        EXPECT_EQ(context.appearance, &services.appearance());
        EXPECT_EQ(context.sidebarWidth, &services.sidebarWidth());
        EXPECT_EQ(context.workspace, &services.workspace());

        // Both keep their state in the services' own store, not in one of their own.
        TransferCenter& transfers = services.transfers();
        const QString id = transfers.begin(QStringLiteral("a.txt"), QStringLiteral("Phone"),
                                           VelkTransferDirection::sent, 1);
        transfers.update(id, 1, 1, VelkTransferState::done);
        await(transfers.flush());
        await(services.knownDevices().load());
        EXPECT_TRUE(services.settings().getString(TransferCenter::kHistoryKey).value_or(QString()).contains("a.txt"));
        EXPECT_EQ(services.settings().getString(KnownDevices::kIdKey), services.knownDevices().selfId());
        await(services.deviceUses().grant(QStringLiteral("dev"), {DeviceUses::kFiles}));
        EXPECT_EQ(services.settings().getStringList(DeviceUses::kFilesKey), QStringList{QStringLiteral("dev")});
        // The interface's choices go to the same store.
        services.appearance().setMode(ThemeMode::dark);
        services.sidebarWidth().set(300);
        EXPECT_TRUE(await(services.fileViews().setGrid(false)));
        ASSERT_TRUE(await(services.settings().flush()));
        EXPECT_EQ(services.settings().getBool(FileViewPreferences::kGridKey), false);
        EXPECT_EQ(services.settings().getString(VelkAppearance::kSettingKey), QStringLiteral("dark"));
        EXPECT_EQ(services.settings().getDouble(VelkSidebarWidth::kKey), 300);
    }
    EXPECT_EQ(AppContext::current().settings, nullptr);
    EXPECT_EQ(AppContext::current().toasts, nullptr);
}
