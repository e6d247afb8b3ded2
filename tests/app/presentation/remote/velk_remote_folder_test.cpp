// The storage card's words for a device's storage answer, the pictures' addresses, the tabs'
// device pages, and the words of a page's upload line.

#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/remote/velk_remote_sending.h"
#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/remote/velk_remote_words.h"
#include "app/services/files/local_files_service.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkRemoteStorage, TheCardSaysWhatTheFiguresAllow) {
    struct Case {
        const char* name;
        std::optional<QJsonObject> storage;
        QString words;
        // The used part from 0 to 1, or -1 when the figures give none.
        double fraction;
    };
    const qint64 gb = 1'000'000'000; // sizes read in decimal units
    // With only the free size, the used part is worked out: (100 - 5) / 100 = 0.95. A used size
    // that is given wins over that: 9 / 100 = 0.09, although 50 GB free would make it 0.5. A total
    // of zero counts as unknown, so nothing is divided by it.
    const QList<Case> cases = {
        {"no answer yet", std::nullopt, "", -1},
        {"no total", QJsonObject{{"totalBytes", 0}, {"freeBytes", 0}}, "Size unknown", -1},
        {"used from free", QJsonObject{{"totalBytes", double(100 * gb)}, {"freeBytes", double(5 * gb)}},
         "5.0 GB free of 100.0 GB", 0.95},
        {"used given", QJsonObject{{"totalBytes", double(100 * gb)}, {"freeBytes", double(50 * gb)}, {"usedBytes", double(9 * gb)}},
         "50.0 GB free of 100.0 GB", 0.09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VelkRemoteWords::storageWords(c.storage), c.words);
        EXPECT_NEAR(VelkRemoteWords::usedFraction(c.storage), c.fraction, 0.001);
    }
}

TEST(VelkRemoteTabs, DevicePagesStackAndGoBackToAFolderOnTheirPath) {
    VelkTabs tabs;
    tabs.go(3);
    tabs.pushDevice("dev-b", "ab12", "/");
    tabs.pushDevice("Trip", "ab12", "/Trip");
    tabs.pushDevice("day 2", "ab12", "/Trip/day 2");
    // Only the pushed device pages count as routes; the `go(3)` before them adds none.
    ASSERT_EQ(tabs.routesAt(0).size(), 3);
    EXPECT_EQ(tabs.routesAt(0).at(2).toMap().value("remotePath").toString(), "/Trip/day 2");
    EXPECT_EQ(tabs.routesAt(0).at(2).toMap().value("device").toString(), "ab12");

    // The device's root is already the lowest of the three pages, so going there drops the two
    // above it instead of pushing a second root.
    tabs.goToDevice("ab12", "/", "dev-b");
    ASSERT_EQ(tabs.routesAt(0).size(), 1);
    // A folder not on the path is pushed.
    tabs.goToDevice("ab12", "/Other", "Other");
    EXPECT_EQ(tabs.routesAt(0).size(), 2);
    EXPECT_EQ(tabs.title(), "Other");
}

TEST(VelkRemoteThumbs, APicturesAddressCarriesTheFilesSizeAndTimeWhateverItsName) {
    // The names hold characters with a meaning in addresses, such as "?", "#", ":" and "%". Each
    // must come back unchanged after a trip through `idOf` and `requestOf`.
    for (const QString& path : {QStringLiteral("/Trip/a.jpg"), QStringLiteral("/odd?name #1:2.jpg"), QStringLiteral("/100%.png")}) {
        SCOPED_TRACE(path.toStdString());
        const VelkRemoteThumbs::Request request{"ab12", path, 70000, 1700000000123};
        const std::optional<VelkRemoteThumbs::Request> back = VelkRemoteThumbs::requestOf(VelkRemoteThumbs::idOf(request));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->fingerprint, "ab12");
        EXPECT_EQ(back->path, path);
        EXPECT_EQ(back->size, 70000);
        EXPECT_EQ(back->modifiedMs, 1700000000123);
    }
    // The same file changed on the device is another picture.
    EXPECT_NE(VelkRemoteThumbs::idOf({"ab12", "/a.jpg", 1, 1}), VelkRemoteThumbs::idOf({"ab12", "/a.jpg", 1, 2}));
    // Text that is not such an address gives an empty result rather than a half-filled request.
    EXPECT_FALSE(VelkRemoteThumbs::requestOf("no-path"));
}

TEST(VelkRemoteSendingLine, SaysWhatGoesWhereAndHowFar) {
    const VelkRemoteSending start{"3 files", "dev-b"};
    EXPECT_EQ(start.words(), "Uploading 3 files to dev-b");
    // Before the first count there is no fraction at all, which is different from a fraction of
    // zero.
    EXPECT_FALSE(start.fraction());
    // `moved` returns a new value and leaves `start` as it was, so `start` can be moved again
    // below: 2048 of 1024 would be 2.0 and is held at 1.0.
    const VelkRemoteSending half = start.moved(512, 1024);
    EXPECT_EQ(half.words(), "Uploading 3 files to dev-b  \u00b7  " + LocalFilesService::formatSize(512) + " of " +
                                LocalFilesService::formatSize(1024));
    EXPECT_DOUBLE_EQ(*half.fraction(), 0.5);
    // A count past the total (a file grew while it went) never overfills the bar.
    EXPECT_DOUBLE_EQ(*start.moved(2048, 1024).fraction(), 1.0);
    // `stopped` also returns a copy: `half` itself is not stopping, and the copy keeps the 512
    // bytes already sent.
    EXPECT_FALSE(half.stopping);
    EXPECT_TRUE(half.stopped().stopping);
    EXPECT_EQ(half.stopped().sent, 512);
}
