/*
 * Drives VelkTabs directly, with no window or QML, and checks what it reports after a sequence of
 * calls. A tab is a base page with folders and pushed pages stacked above it, plus a list of what
 * lies ahead for going forward. The calls that navigate act on the active tab, so the tests switch
 * tabs before they navigate or read back. Tests start from the Tabs fixture, which fixes the home
 * folder and leaves the last tab active.
 */
#include "app/presentation/desktop/velk_tabs.h"
#include "app/platform/velk_platform.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

const QString kHome = QStringLiteral("/home/ada");

// Takes a path without a leading slash: at("a/b") gives "/home/ada/a/b". The folders are not
// created here; the tests use them only as paths.
QString at(const QString& relative) {
    return kHome + QLatin1Char('/') + relative;
}

// Tabs over a fixed home, with `n` tabs on pages 0, 1, 2 … (so each tab is told by its title).
struct Tabs {
    VelkTabs tabs;
    // newTab makes the new tab active, so go(i) changes that tab and not the one it was copied
    // from. Tabs(3) ends with My files, Recents, Favorites and index 2 active; tests that need
    // another active tab must switch first.
    explicit Tabs(int n = 1) {
        tabs.setHome(kHome);
        for (int i = 1; i < n; ++i) {
            tabs.newTab();
            tabs.go(i);
        }
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < tabs.count(); ++i)
            out << tabs.titleOf(i);
        return out;
    }
};

} // namespace

TEST(VelkTabs, ANewTabFollowsTheActiveOneUpToTwenty) {
    Tabs t;
    // Counts from 1 because the fixture already holds a tab: 19 calls reach the limit of 20.
    for (int i = 1; i < VelkTabs::kMaxTabs; ++i)
        ASSERT_TRUE(t.tabs.newTab());
    EXPECT_EQ(t.tabs.count(), 20);
    EXPECT_EQ(t.tabs.current(), 19);
    EXPECT_FALSE(t.tabs.canNewTab());
    EXPECT_FALSE(t.tabs.newTab());
    EXPECT_EQ(t.tabs.count(), 20);

    // With index 0 active, the new tab goes in at 1, not at the end, and copies its page, hence
    // "My files" twice.
    Tabs middle(3); // My files, Recents, Favorites
    middle.tabs.switchTab(0);
    middle.tabs.newTab();
    EXPECT_EQ(middle.tabs.current(), 1);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(middle.titles(), (QStringList{"My files", "My files", "Recents", "Favorites"}));
}

TEST(VelkTabs, ClosingKeepsTheActiveTabOrTakesItsLeftNeighbour) {
    struct Case {
        int active;
        int closed;
        QStringList left;
        QString activeAfter;
    };
    // The active tab is followed by its content, not its index: with 2 active, closing 1 leaves
    // Favorites active at index 1. Only when the closed tab was itself active does a neighbour
    // take over, the left one, or the next one when index 0 is closed.
    const Case cases[] = {
        {2, 1, {"My files", "Favorites"}, "Favorites"}, // A, B, C with C active: close B
        {2, 2, {"My files", "Recents"}, "Recents"},      // close C, the last and active
        {0, 2, {"My files", "Recents"}, "My files"},     // A active, close C
        {1, 0, {"Recents", "Favorites"}, "Recents"},     // B active, close A
        {0, 0, {"Recents", "Favorites"}, "Recents"},     // the first and active
    };
    for (const Case& c : cases) {
        Tabs t(3);
        t.tabs.switchTab(c.active);
        t.tabs.closeTab(c.closed);
        EXPECT_EQ(t.titles(), c.left) << c.active << " " << c.closed;
        EXPECT_EQ(t.tabs.title(), c.activeAfter) << c.active << " " << c.closed;
    }
}

TEST(VelkTabs, ClosingTheOnlyTabAsksForTheWindowToClose) {
    Tabs t;
    // The spy records only signals emitted after it is made, so it has to exist before closeTab.
    // The tab itself stays; closing is left to whoever handles the signal.
    QSignalSpy closing(&t.tabs, &VelkTabs::closeWindowRequested);
    t.tabs.closeTab(0);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(t.tabs.count(), 1);
}

TEST(VelkTabs, CyclingWrapsAroundAndNeedsTwoTabs) {
    Tabs one;
    // The argument means backwards: false steps to the next tab, true to the previous one.
    one.tabs.cycleTab(false);
    EXPECT_EQ(one.tabs.current(), 0);

    Tabs t(3);
    t.tabs.cycleTab(false); // from the last
    EXPECT_EQ(t.tabs.current(), 0);
    t.tabs.cycleTab(true); // from the first
    EXPECT_EQ(t.tabs.current(), 2);
    t.tabs.cycleTab(true);
    EXPECT_EQ(t.tabs.current(), 1);
}

TEST(VelkTabs, MovingATabKeepsTheActiveTabActive) {
    Tabs t(3);
    t.tabs.switchTab(1);
    t.tabs.moveTab(0, 1); // the first onto the place of the second
    EXPECT_EQ(t.titles(), (QStringList{"Recents", "My files", "Favorites"}));
    EXPECT_EQ(t.tabs.title(), "Recents");
    EXPECT_EQ(t.tabs.current(), 0);

    // Favorites moves from index 2 to 0, which pushes the active Recents from 0 to 1. In the next
    // move 99 is taken as 2, the last index.
    t.tabs.moveTab(2, 0);
    EXPECT_EQ(t.titles(), (QStringList{"Favorites", "Recents", "My files"}));
    EXPECT_EQ(t.tabs.title(), "Recents");
    t.tabs.moveTab(0, 99); // clamped to the end
    EXPECT_EQ(t.titles(), (QStringList{"Recents", "My files", "Favorites"}));
}

TEST(VelkTabs, EachTabKeepsItsOwnBackAndForward) {
    Tabs t(2);
    t.tabs.switchTab(0);
    t.tabs.openFolder(at("Documents"));
    t.tabs.openFolder(at("Documents/Work"));
    t.tabs.switchTab(1);
    EXPECT_FALSE(t.tabs.canBack());

    // Coming back to this tab finds its stack as it was left: My files, Documents, Work. Back then
    // puts Work ahead, and visiting the other tab must not clear it.
    t.tabs.switchTab(0);
    EXPECT_TRUE(t.tabs.canBack());
    t.tabs.back();
    EXPECT_EQ(t.tabs.folderText(), at("Documents"));
    EXPECT_TRUE(t.tabs.canForward());
    t.tabs.switchTab(1);
    EXPECT_FALSE(t.tabs.canForward());
    t.tabs.switchTab(0);
    t.tabs.goForward();
    EXPECT_EQ(t.tabs.folderText(), at("Documents/Work"));
    EXPECT_FALSE(t.tabs.canForward());
}

TEST(VelkTabs, ForwardIsKeptByForwardStepsAndDroppedByNewPlaces) {
    Tabs t;
    t.tabs.openFolder(at("a"));
    t.tabs.openFolder(at("a/b"));
    t.tabs.openFolder(at("a/b/c"));
    // Two steps back from c leave a on screen with b and c ahead, so a single step forward still
    // has c to go to.
    t.tabs.back();
    t.tabs.back();
    t.tabs.goForward(); // to b; c stays ahead
    EXPECT_EQ(t.tabs.folderText(), at("a/b"));
    EXPECT_TRUE(t.tabs.canForward());

    t.tabs.pushPage(QStringLiteral("Phone")); // a device page: a new branch
    EXPECT_FALSE(t.tabs.canForward());
    EXPECT_EQ(t.tabs.title(), "Phone");
    EXPECT_EQ(t.tabs.spot(), QString());
    t.tabs.back(); // leaving a device page adds nothing ahead
    EXPECT_FALSE(t.tabs.canForward());

    // This leaves the folder b, not a device page, so b does go ahead, ready for the next call to
    // drop it.
    t.tabs.back();
    EXPECT_TRUE(t.tabs.canForward());
    t.tabs.openFolder(at("x")); // opening another folder drops what was ahead
    EXPECT_FALSE(t.tabs.canForward());

    t.tabs.back();
    t.tabs.back();
    t.tabs.back(); // on the base page: nothing to go back to
    EXPECT_FALSE(t.tabs.canBack());
}

TEST(VelkTabs, JumpsDoNotFeedTheForwardHistory) {
    Tabs t;
    t.tabs.openFolder(at("a"));
    t.tabs.openFolder(at("a/b"));
    t.tabs.openFolder(at("a/b/c"));
    // Unlike two calls of back, the jump removes a/b and a/b/c from the stack without putting them
    // ahead. One back from a then reaches the base page.
    t.tabs.openOnPath(at("a")); // the breadcrumb: back down to a folder already open
    EXPECT_EQ(t.tabs.folderText(), at("a"));
    EXPECT_FALSE(t.tabs.canForward());
    t.tabs.back();
    EXPECT_FALSE(t.tabs.canBack());

    t.tabs.openFolder(at("a"));
    // Selecting a page replaces the whole stack, so the folder that was open is neither behind nor
    // ahead.
    t.tabs.select(QStringLiteral("page:1"));
    EXPECT_FALSE(t.tabs.canBack());
    EXPECT_FALSE(t.tabs.canForward());
    EXPECT_EQ(t.tabs.windowTitle(), "Recents");
}

TEST(VelkTabs, OpeningAPathFromAnywhereLandsOnMyFiles) {
    Tabs t;
    t.tabs.go(4);
    // The path goes on as one step: a single back reaches My files, with no stop at /srv.
    t.tabs.openOnPath(QStringLiteral("/srv/share"));
    EXPECT_EQ(t.tabs.page(), 0);
    EXPECT_EQ(t.tabs.windowTitle(), "share");
    t.tabs.back();
    EXPECT_EQ(t.tabs.windowTitle(), "My files");

    t.tabs.openFolder(at("Music"));
    t.tabs.select(QStringLiteral("folder:") + kHome); // home is "My files" itself
    EXPECT_FALSE(t.tabs.canBack());
    EXPECT_EQ(t.tabs.spot(), "page:0");
}

TEST(VelkTabs, UpStopsAtHome) {
    struct Case {
        QString from;
        QString folderAfter; // "" = the base page "My files"
    };
    // Inside home, up goes to the parent until that would be home, which is shown as the base
    // page. Outside home it goes straight to the base page, so /srv/share/deep does not lead to
    // /srv/share.
    const Case cases[] = {
        {at("Documents"), ""},
        {at("Documents/Work"), at("Documents")},
        {QStringLiteral("/srv/share/deep"), ""},
        {QStringLiteral("/"), ""},
    };
    for (const Case& c : cases) {
        Tabs t;
        t.tabs.go(2);
        t.tabs.openOnPath(c.from);
        t.tabs.up();
        EXPECT_EQ(t.tabs.folderText(), c.folderAfter) << c.from.toStdString();
        EXPECT_EQ(t.tabs.page(), 0) << c.from.toStdString();
    }
}

TEST(VelkTabs, ANewTabOpensOnTheSameFolderWithoutItsHistory) {
    Tabs t;
    t.tabs.openFolder(at("a"));
    t.tabs.openFolder(at("a/b"));
    t.tabs.back();
    t.tabs.newTab();
    // The source tab had a on screen and a/b ahead; the copy gets a above the base page and
    // nothing ahead.
    EXPECT_EQ(t.tabs.folderText(), at("a"));
    EXPECT_FALSE(t.tabs.canForward());
    t.tabs.back(); // back brings it to the page it copied
    EXPECT_EQ(t.tabs.windowTitle(), "My files");
    EXPECT_FALSE(t.tabs.canBack());
}

TEST(VelkTabs, TitlesAndSpots) {
    Tabs t;
    t.tabs.select(QStringLiteral("collection:Photos"));
    EXPECT_EQ(t.tabs.titleOf(0), "Photos");
    EXPECT_EQ(t.tabs.windowTitle(), "Photos");
    EXPECT_EQ(t.tabs.spot(), "collection:Photos");
    t.tabs.select(QStringLiteral("page:0"));
    EXPECT_EQ(t.tabs.spot(), "page:0");
    EXPECT_EQ(t.tabs.titleOf(0), "My files");
    // The received folder is named by what it holds, not by its folder's name.
    t.tabs.openFolder(VelkPlatform::host().receivedDir());
    EXPECT_EQ(t.tabs.windowTitle(), "Received");
    t.tabs.back();

    // An unknown kind and a page that is not a number are both ignored, leaving the spot where it
    // was.
    t.tabs.select(QStringLiteral("nonsense:3"));
    t.tabs.select(QStringLiteral("page:x"));
    EXPECT_EQ(t.tabs.spot(), "page:0");

    t.tabs.go(7);
    EXPECT_EQ(t.tabs.windowTitle(), "Transfers");
    t.tabs.openOnPath(QStringLiteral("/"));
    // The root has no last path component to be named by, so its title is the path itself.
    EXPECT_EQ(t.tabs.windowTitle(), "/");
    EXPECT_EQ(t.tabs.spot(), "folder:/");
}

TEST(VelkTabs, CrumbsStartAtTheComputerInsideHome) {
    Tabs t;
    const auto labels = [&t](const QString& path) {
        QStringList out;
        for (const QVariant& crumb : t.tabs.crumbs(path))
            out << crumb.toMap().value("label").toString();
        return out;
    };
    // Home is the "Computer" crumb, and folders below it add one crumb apiece. A path outside home
    // gets no such first crumb, and /media/Disk starts at the disk's own name.
    EXPECT_EQ(labels(kHome), QStringList{"Computer"});
    EXPECT_EQ(labels(at("Documents/Work")), (QStringList{"Computer", "Documents", "Work"}));
    EXPECT_EQ(labels(QStringLiteral("/media/Disk")), QStringList{"Disk"});
    EXPECT_EQ(t.tabs.crumbs(at("Documents/Work")).at(1).toMap().value("path").toString(), at("Documents"));
}

TEST(VelkTabs, TheSpacePageOfOneDeviceIsPushedOnce) {
    Tabs t;
    t.tabs.pushSpace();
    t.tabs.pushSpace();
    // Stops the test here if nothing was pushed, since first() must not be called on an empty
    // list.
    ASSERT_EQ(t.tabs.routesAt(0).size(), 1);
    const QVariantMap mine = t.tabs.routesAt(0).first().toMap();
    EXPECT_TRUE(mine.value(QStringLiteral("space")).toBool());
    EXPECT_EQ(mine.value(QStringLiteral("device")).toString(), QString());
    EXPECT_EQ(t.tabs.windowTitle(), "Free up space");
    // Another device's space is a page of its own above it.
    t.tabs.pushSpace(QStringLiteral("AB12"));
    ASSERT_EQ(t.tabs.routesAt(0).size(), 2);
    EXPECT_EQ(t.tabs.routesAt(0).last().toMap().value(QStringLiteral("device")).toString(), QStringLiteral("AB12"));
    // Two steps back empty the stack of three pushes, because the repeated one added no page.
    t.tabs.back();
    t.tabs.back();
    EXPECT_FALSE(t.tabs.canBack());
}
