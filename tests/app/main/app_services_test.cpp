#include "app/main/app_services.h"
#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

TEST(AppServicesTest, HandsEveryServiceTheOneStoreAndAnswersThemOnlyWhileTheyLive) {
    QTemporaryDir dir;
    const QString path = QDir::cleanPath(dir.filePath(QStringLiteral("settings.json")));
    {
        AppServices services({path, {}, {}});
        EXPECT_EQ(&SettingsStore::instance(), &services.settings());
        EXPECT_EQ(&KnownDevices::instance(), &services.knownDevices());
        EXPECT_EQ(&TransferCenter::instance(), &services.transfers());
        EXPECT_EQ(&DeviceUses::instance(), &services.deviceUses());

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
        ASSERT_TRUE(await(services.settings().flush()));
    }
    SettingsStore::setInstanceForTesting(
        std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("elsewhere.json"))));
    EXPECT_NE(SettingsStore::instance().filePath(), path);
    SettingsStore::setInstanceForTesting(nullptr);
}
