/*
 * Runs the page model behind a folder or favourites view against real files in temporary
 * directories. One settings store backs the view preferences and the favourites, both go to a
 * workspace, and the page is attached to that workspace with a clock the test can move. Folders
 * are listed asynchronously, so the tests that show one create their files first, call open(), and
 * read the rows once loading has ended. Presses, keys and bands go in through the page while the
 * selection lives in the workspace, so input tests check workspace.selection().
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/presentation/workspace/velk_workspace_page.h"
#include "app/platform/velk_platform.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/file_view_preferences.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

using namespace parvolan;

namespace {

// Members are destroyed in reverse order, so the page goes before the workspace it points to, then
// the services, the store, and last the directories. Reordering them could leave a live object
// holding a reference to a dead one.
struct WorkspacePageTest : ::testing::Test {
    QTemporaryDir home;
    QTemporaryDir config;
    SettingsStore store{config.filePath(QStringLiteral("settings.json"))};
    FileViewPreferences views{store};
    FavoritesService favorites{store};
    // The loader stays empty, yet a refresh still ends with an index; the last test of this
    // fixture waits for one.
    VelkWorkspace workspace{home.path(), {.loader = {}, .views = &views, .favorites = &favorites}};
    VelkWorkspacePage page;
    // The page reads its time from here through the lambda set in open(), so a test lets time pass
    // by adding to it instead of sleeping.
    qint64 now = 10'000;

    // The view choices reach the disk in a worker; the folders go only after that.
    void TearDown() override { test::await(store.flush()); }

    QString at(const QString& name) const { return home.filePath(name); }

    // Sets the time explicitly because files written in quick succession could share a timestamp,
    // which would leave a newest-first order undecided. The ASSERT macros need a void function and
    // return only from this helper, not from the test that called it.
    void file(const QString& name, qint64 modifiedSeconds) {
        ASSERT_TRUE(test::writeFile(at(name), "x"));
        const utimbuf times{modifiedSeconds, modifiedSeconds};
        ASSERT_EQ(utime(QFile::encodeName(at(name)).constData(), &times), 0);
    }
    // Clock, workspace, active state and width are in place before setFolder(), so the listing the
    // wait covers already uses them. The wait ends on failure as well as success, so callers must
    // check state() themselves. The favourites test passes an empty folder.
    void open(const QString& folder, double width = 1440) {
        page.setClock([this] { return now; });
        page.setWorkspace(&workspace);
        page.setActive(true);
        page.setWidth(width);
        page.setFolder(folder);
        ASSERT_TRUE(test::runUntil([this] { return !page.loading(); }));
    }
    // order() holds full paths under a random temporary directory, so only the file names can be
    // compared with fixed text.
    QStringList names() const {
        QStringList shown;
        for (const QString& path : page.order())
            shown.append(QFileInfo(path).fileName());
        return shown;
    }
    VelkWorkspace::Paths of(std::initializer_list<const char*> names) const {
        VelkWorkspace::Paths paths;
        for (const char* name : names)
            paths.insert(at(QString::fromUtf8(name)));
        return paths;
    }
};

} // namespace

TEST_F(WorkspacePageTest, AFolderShowsItsSubfoldersByNameAboveItsFilesNewestFirst) {
    ASSERT_TRUE(QDir(home.path()).mkpath("b-folder"));
    ASSERT_TRUE(QDir(home.path()).mkpath("A-folder"));
    file("old.txt", 1'000'000);
    file("new.txt", 2'000'000);
    file("Middle.txt", 1'500'000);
    // The hidden file has the latest time of all, so if it were listed it would stand first among
    // the files.
    file(".hidden", 3'000'000);
    open(home.path());

    EXPECT_EQ(names(), (QStringList{"A-folder", "b-folder", "new.txt", "Middle.txt", "old.txt"}));
    // The first number of each pair is the count: two folders, then three files. The two kinds
    // form separate runs, so files start on a row of their own.
    EXPECT_EQ(page.runs(), (QList<VelkGridRun>{{2, 7}, {3, 5}}));
    EXPECT_EQ(page.state(), QString());
    EXPECT_TRUE(page.subtitle().startsWith("5 items"));
    // Entries are numbered across both runs: the folders take 0 and 1, so the newest file is 2.
    EXPECT_EQ(page.entry(2).value("name").toString(), "new.txt");
    EXPECT_EQ(page.entry(0).value("label").toString(), "Folder");
}

// Starred files and folders that still exist, newest first; one that went away is left out, and
// the page follows the favourites as they change.
TEST_F(WorkspacePageTest, FavoritesListTheStarredItemsThatStillExist) {
    file("a.txt", 1'000'000);
    file("b.txt", 2'000'000);
    ASSERT_TRUE(QDir(home.path()).mkpath("Music"));
    test::await(favorites.load());
    // gone.txt is starred but was not created, so four stars must yield three rows.
    test::await(favorites.addAll({at("a.txt"), at("gone.txt"), at("b.txt"), at("Music")}));
    page.setView(2);
    open(QString());
    // open() waits only until loading ends; this waits for the rows themselves, as the checks
    // below index into them.
    ASSERT_TRUE(test::runUntil([this] { return page.order().size() == 3; }));
    // Music keeps its real creation time, far later than the 2,000,000 seconds given to b.txt, so
    // it leads by date.
    EXPECT_EQ(names(), (QStringList{"Music", "b.txt", "a.txt"}));
    EXPECT_EQ(page.title(), "Favorites");
    EXPECT_EQ(page.subtitle(), "3 starred files");
    EXPECT_TRUE(page.entry(0).value("folder").toBool()) << "a starred folder opens as a folder";

    // b.txt is already starred, so the toggle removes its star. No reload is called: the page has
    // to pick up the change from the service.
    test::await(favorites.toggle(at("b.txt")));
    ASSERT_TRUE(test::runUntil([this] { return page.order().size() == 2; }));
    EXPECT_EQ(names(), (QStringList{"Music", "a.txt"}));
    test::await(favorites.removeAll({at("a.txt"), at("Music")}));
    ASSERT_TRUE(test::runUntil([this] { return page.order().isEmpty(); }));
    EXPECT_EQ(page.state(), "favorites");
}

// The heading's folder art takes a place's colour and symbol on that place's page, the received
// folder's pink and arrow on its own, and the plain folder's yellow, bare, anywhere else. Every
// place's symbol is drawn by the shipped icon font, in both of its forms.
TEST_F(WorkspacePageTest, TheHeadingsFolderArtTakesItsPlacesToneAndSymbol) {
    const VelkHost& host = VelkPlatform::host();
    ASSERT_FALSE(host.places().isEmpty());
    const VelkPlace& place = host.places().first();
    // The icon is a single UCS-4 code point, so the length is 1 even if the resulting string needs
    // two UTF-16 units.
    const QString symbol = QString::fromUcs4(&place.icon, 1);
    // The first two cases show that a trailing slash does not matter. The "/inside" case shows
    // that a place is matched by its whole path: a folder below it gets the plain look.
    const struct {
        QString folder;
        QRgb tint;
        QString symbol;
    } cases[] = {
        {place.path, place.tint, symbol},
        {place.path + QStringLiteral("/"), place.tint, symbol},
        {host.receivedDir(), 0xFFFFB6C8, QStringLiteral("\uE0B5")},
        {place.path + QStringLiteral("/inside"), 0xFFFFDE8C, QString()},
        {at(QStringLiteral("elsewhere")), 0xFFFFDE8C, QString()},
    };
    for (const auto& c : cases) {
        // No workspace is set and nothing is awaited here, so tint and symbol have to follow from
        // the path alone.
        page.setFolder(c.folder);
        EXPECT_EQ(page.folderTint(), QColor::fromRgba(c.tint)) << c.folder.toStdString();
        EXPECT_EQ(page.folderSymbol(), c.symbol) << c.folder.toStdString();
    }

    for (const char* face : {"MaterialSymbolsRounded.ttf", "MaterialSymbolsRoundedFilled.ttf"}) {
        QFile data(QStringLiteral(":/parvolan/fonts/") + QLatin1String(face));
        ASSERT_TRUE(data.open(QIODevice::ReadOnly)) << face;
        const QRawFont icons(data.readAll(), 16);
        for (const QVariant& row : host.placeRows(host.places())) {
            const QString icon = row.toMap().value(QStringLiteral("icon")).toString();
            // Counts code points, not UTF-16 units, because a symbol above U+FFFF would make
            // size() return 2.
            ASSERT_EQ(icon.toUcs4().size(), 1) << face;
            EXPECT_TRUE(icons.supportsCharacter(icon.toUcs4().first()))
                << face << ": " << row.toMap().value(QStringLiteral("name")).toString().toStdString();
        }
    }
}

TEST_F(WorkspacePageTest, AFolderThatIsGoneCannotBeOpenedAndSaysWhy) {
    file("kept.txt", 1'000'000);
    open(at("gone"));
    EXPECT_EQ(page.state(), "failed");
    EXPECT_FALSE(page.failure().isEmpty());
    EXPECT_TRUE(page.order().isEmpty());
}

// The flags of itemDown() are range, then toggle; the flag of itemUp() says whether the press
// became a drag. Each step starts from the selection the previous one left, so the order of the
// presses matters.
TEST_F(WorkspacePageTest, APressOnOneOfSeveralSelectedKeepsTheGroupUntilRelease) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        file(QString::fromUtf8(name), 1'000'000);
    workspace.setNewest(false);
    open(home.path());
    ASSERT_EQ(names(), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt"}));

    page.itemDown(at("a.txt"), false, false);
    page.itemUp(at("a.txt"), false);
    // The range runs from the last plain press, a.txt, to c.txt and so takes in b.txt, which was
    // not pressed.
    page.itemDown(at("c.txt"), true, false);
    page.itemUp(at("c.txt"), false);
    EXPECT_EQ(workspace.selection(), of({"a.txt", "b.txt", "c.txt"}));

    page.itemDown(at("b.txt"), false, false);
    EXPECT_EQ(workspace.selection(), of({"a.txt", "b.txt", "c.txt"})) << "kept while pressed, to be dragged";
    page.itemUp(at("b.txt"), false);
    EXPECT_EQ(workspace.selection(), of({"b.txt"}));

    // Ctrl on a selected item removes it on release, unless the press became a drag.
    page.itemDown(at("d.txt"), false, true);
    // An unselected item is added at the press itself; only removal waits for the release.
    EXPECT_EQ(workspace.selection(), of({"b.txt", "d.txt"}));
    page.itemDown(at("d.txt"), false, true);
    page.itemUp(at("d.txt"), true);
    EXPECT_EQ(workspace.selection(), of({"b.txt", "d.txt"}));
    page.itemDown(at("d.txt"), false, true);
    page.itemUp(at("d.txt"), false);
    EXPECT_EQ(workspace.selection(), of({"b.txt"}));

    // In pick mode a plain press toggles too.
    workspace.setSelecting(true);
    page.itemDown(at("a.txt"), false, false);
    // Checked before any release: the press adds a.txt and leaves b.txt selected, where a plain
    // press outside pick mode would have replaced it.
    EXPECT_EQ(workspace.selection(), of({"a.txt", "b.txt"}));
}

TEST_F(WorkspacePageTest, KeysStepTypeAndEscape) {
    ASSERT_TRUE(QDir(home.path()).mkpath("Reports"));
    for (const char* name : {"apple.txt", "banana.txt", "bread.txt", "rice.txt"})
        file(QString::fromUtf8(name), 1'000'000);
    workspace.setNewest(false);
    open(home.path(), 700); // three files a row
    ASSERT_EQ(names(), (QStringList{"Reports", "apple.txt", "banana.txt", "bread.txt", "rice.txt"}));

    EXPECT_EQ(page.step(3, false), 0) << "down with nothing selected starts at the first item";
    EXPECT_EQ(page.step(3, false), 1) << "from the folder down into the files";
    // Files sit at 1 to 4, three to a row, so the row below 1 starts at 1 + 3 = 4.
    EXPECT_EQ(page.step(3, false), 4);
    // Goes up from 4 to 4 - 3 = 1 while extending, so the selection spans everything between,
    // items 1 to 4.
    EXPECT_EQ(page.step(2, true), 1);
    EXPECT_EQ(workspace.selection(), of({"apple.txt", "banana.txt", "bread.txt", "rice.txt"}));

    EXPECT_EQ(page.typeKey(" "), -1) << "a blank typed first is not a search";
    EXPECT_EQ(page.typeKey("b"), 2);
    now += 500;
    // Only 500 has passed, so the letter joins the earlier one: "br" skips banana.txt at 2 and
    // finds bread.txt at 3.
    EXPECT_EQ(page.typeKey("r"), 3);
    EXPECT_EQ(workspace.selection(), of({"bread.txt"}));
    now += 900;
    // After 900 the word starts over. The match ignores case and takes the first hit in page
    // order, so Reports at 0 wins over rice.txt at 4.
    EXPECT_EQ(page.typeKey("r"), 0) << "a new word: \"r\" finds the folder Reports";

    EXPECT_TRUE(page.escape());
    EXPECT_TRUE(workspace.selection().isEmpty());
    EXPECT_FALSE(page.escape()) << "nothing left to clear: the key goes on";
}

TEST_F(WorkspacePageTest, ABandSelectsWhatItCoversAndKeepsTheOldSelectionWhenAdding) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"})
        file(QString::fromUtf8(name), 1'000'000);
    workspace.setNewest(false);
    open(home.path());
    page.itemDown(at("f.txt"), false, false);
    page.itemUp(at("f.txt"), false);

    const QRectF a = page.itemRect(0);
    const QRectF b = page.itemRect(1);
    page.pageDown(true);
    // The band runs from centre to centre and covers neither item fully, so touching an item is
    // enough to select it. f.txt stays because pageDown(true) kept the old selection.
    page.bandTo(a.center(), b.center());
    EXPECT_EQ(workspace.selection(), of({"a.txt", "b.txt", "f.txt"}));

    page.pageDown(false);
    EXPECT_TRUE(workspace.selection().isEmpty()) << "a plain press on the page clears the selection";
    // A band of one pixel inside b.txt still selects it.
    page.bandTo(b.center(), b.center() + QPointF(1, 1));
    EXPECT_EQ(workspace.selection(), of({"b.txt"}));
}

TEST_F(WorkspacePageTest, SelectedItemsThatWentAwayLeaveTheSelectionOnReload) {
    file("a.txt", 1'000'000);
    file("b.txt", 1'000'000);
    open(home.path());
    page.selectAll();
    ASSERT_EQ(workspace.selection().size(), 2);
    // The file is removed behind the page's back, so its path stays selected until the reload
    // finds it missing.
    ASSERT_TRUE(QFile::remove(at("a.txt")));
    page.reload();
    ASSERT_TRUE(test::runUntil([this] { return page.order().size() == 1; }));
    EXPECT_EQ(workspace.selection(), of({"b.txt"}));
}

// A refresh of the workspace that leaves the folder as it was does not remake the page's rows (a
// double click across that would be lost); a new file, or the other view, does.
TEST_F(WorkspacePageTest, ThePageIsLaidOutAnewOnlyWhenWhatItShowsChanged) {
    file("a.txt", 1'000'000);
    open(home.path());
    // The spies are attached after open(), so the reset of the first listing is not counted.
    QSignalSpy resets(&page, &QAbstractItemModel::modelReset);
    QSignalSpy contents(&page, &VelkWorkspacePage::contentChanged);

    workspace.startRefresh();
    // The refresh's start, the folder listed again and the index built each rebuild the page.
    ASSERT_TRUE(test::runUntil([&] { return !workspace.building() && workspace.hasIndex() && contents.count() >= 3; }));
    EXPECT_EQ(resets.count(), 0);

    file("b.txt", 2'000'000);
    page.reload();
    ASSERT_TRUE(test::runUntil([this] { return page.order().size() == 2; }));
    EXPECT_EQ(resets.count(), 1);

    workspace.setGrid(false);
    // Read without waiting: switching the view has to reset the rows within the call.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_FALSE(page.grid());
}
