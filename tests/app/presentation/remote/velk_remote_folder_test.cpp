// The storage card's words for a device's storage answer, and the tabs' device pages.

#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/remote/velk_remote_folder.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkRemoteStorage, TheCardSaysWhatTheFiguresAllow) {
    struct Case {
        const char* name;
        std::optional<QJsonObject> storage;
        QString words;
        double fraction;
    };
    const qint64 gib = qint64(1) << 30;
    const QList<Case> cases = {
        {"no answer yet", std::nullopt, "", -1},
        {"no total", QJsonObject{{"totalBytes", 0}, {"freeBytes", 0}}, "Size unknown", -1},
        {"used from free", QJsonObject{{"totalBytes", double(100 * gib)}, {"freeBytes", double(5 * gib)}},
         "5.0 GB free of 100.0 GB", 0.95},
        {"used given", QJsonObject{{"totalBytes", double(100 * gib)}, {"freeBytes", double(50 * gib)}, {"usedBytes", double(9 * gib)}},
         "50.0 GB free of 100.0 GB", 0.09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VelkRemoteFolder::storageWords(c.storage), c.words);
        EXPECT_NEAR(VelkRemoteFolder::usedFraction(c.storage), c.fraction, 0.001);
    }
}

TEST(VelkRemoteTabs, DevicePagesStackAndGoBackToAFolderOnTheirPath) {
    VelkTabs tabs;
    tabs.go(3);
    tabs.pushDevice("dev-b", "ab12", "/");
    tabs.pushDevice("Trip", "ab12", "/Trip");
    tabs.pushDevice("day 2", "ab12", "/Trip/day 2");
    ASSERT_EQ(tabs.routesAt(0).size(), 3);
    EXPECT_EQ(tabs.routesAt(0).at(2).toMap().value("remotePath").toString(), "/Trip/day 2");
    EXPECT_EQ(tabs.routesAt(0).at(2).toMap().value("device").toString(), "ab12");

    tabs.goToDevice("ab12", "/", "dev-b");
    ASSERT_EQ(tabs.routesAt(0).size(), 1);
    // A folder not on the path is pushed.
    tabs.goToDevice("ab12", "/Other", "Other");
    EXPECT_EQ(tabs.routesAt(0).size(), 2);
    EXPECT_EQ(tabs.title(), "Other");
}
