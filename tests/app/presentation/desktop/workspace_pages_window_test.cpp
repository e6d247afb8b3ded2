// What a files page shows and offers in the whole root view: deleting for good, new folders,
// Quick Look, the tiles' and rows' buttons, the window menu, search, the storage line and the
// empty and picked states.
#include "tests/app/presentation/desktop/workspace_window_fixture.h"

using namespace parvolan;
using parvolan::test::WorkspaceOpsWindowTest;

// Shift+Delete asks first, naming how much goes; only a yes removes the items, for good and
// without the Trash, a folder with all it holds.
TEST_F(WorkspaceOpsWindowTest, ShiftDeleteAsksThenDeletesForGoodWithoutTheTrash) {
    ASSERT_TRUE(QDir().mkpath(in("Old")));
    ASSERT_TRUE(test::writeFile(in("Old/notes.txt"), "1234567890"));
    openAndFocus(work, 4);
    const auto ask = [&](const QStringList& paths, const QString& title, const QString& message) {
        select(paths);
        key(Qt::Key_Delete, Qt::ShiftModifier);
        QQuickItem* sheet = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            sheet = findWhere(app->root(), [](QQuickItem* item) { return item->property("confirmLabel").isValid()
                                                                        && item->property("title").isValid() && item->isVisible(); });
            return sheet != nullptr;
        }));
        EXPECT_EQ(sheet->property("title").toString(), title);
        EXPECT_EQ(sheet->property("message").toString(), message);
    };
    const auto answer = [&](const char* button) {
        QQuickItem* control = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            control = find(app->root(), QString::fromLatin1(button));
            return control && control->isVisible() && control->isEnabled();
        }));
        QTest::qWait(400); // the sheet's entrance
        clickOn(control);
        ASSERT_TRUE(test::runUntil([&] { return find(app->root(), QString::fromLatin1(button)) == nullptr; }));
    };

    ask({in("a.txt")}, "Delete 1 item?", "5 B goes for good, not to the Trash. This can't be undone.");
    answer("cancel");
    test::drainEvents();
    EXPECT_TRUE(QFile::exists(in("a.txt")));

    ask({in("Old"), in("b.txt")}, "Delete 2 items?", "15 B goes for good, not to the Trash. This can't be undone.");
    answer("confirm");
    ASSERT_TRUE(toasted("Deleted 2 items"));
    EXPECT_FALSE(QFileInfo::exists(in("Old")));
    EXPECT_FALSE(QFile::exists(in("b.txt")));
    EXPECT_EQ(trashCalls, 0);
    // Nothing that went for good comes back.
    EXPECT_EQ(services.workspace.ops()->undoLabel(), "");
}

TEST_F(WorkspaceOpsWindowTest, NewFolderOnMyFilesGoesIntoTheReceivedFolderWhichOpensWithItSelected) {
    tabs().go(0);
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder().isEmpty(); }));
    // Control-click on a place asks for its menu, as the secondary button does; it opens nothing.
    QQuickItem* place = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (place = find(topFilesPage(), QStringLiteral("place:Received"))) && place->isVisible(); }));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::ControlModifier,
                      place->mapToScene(QPointF(place->width() / 2, place->height() / 2)).toPoint());
    ASSERT_TRUE(test::runUntil([this] { return findRow(app->root(), "Show in Files") != nullptr; }));
    EXPECT_TRUE(topPage()->folder().isEmpty());
    closeMenu();
    find(topFilesPage(), QStringLiteral("filesKeys"))->forceActiveFocus();
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    answerName(QStringLiteral("Plans"));
    const QString received = VelkPlatform::host().receivedDir();
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder() == received; }));
    EXPECT_TRUE(QFileInfo(received + "/Plans").isDir());
    EXPECT_TRUE(toasted("Folder created"));
    ASSERT_TRUE(test::runUntil([&] { return topPage()->order().size() == 1; }));
    EXPECT_EQ(selection(), QStringList{received + "/Plans"});
}

// Space looks at the selected files in the viewer, paging through only those when several are
// selected and through the page's files when one is; folders among them are passed over, and a
// blank that follows a typed letter belongs to the name being typed.
TEST_F(WorkspaceOpsWindowTest, SpaceOpensTheSelectedFilesInTheViewerAndPassesFoldersOver) {
    QDir().mkpath(in("Trips"));
    openAndFocus(work, 4);
    const auto viewer = [&]() { return find(app->root(), QStringLiteral("fileViewer")); };
    const auto shut = [&]() {
        key(Qt::Key_Escape, Qt::NoModifier);
        ASSERT_TRUE(test::runUntil([&] { return viewer() == nullptr; }));
        find(topFilesPage(), QStringLiteral("filesKeys"))->forceActiveFocus();
        test::drainEvents();
    };

    select({in("Trips")});
    key(Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(viewer(), nullptr) << "a folder alone is not looked at";

    select({in("Trips"), in("b.txt"), in("a.txt")});
    key(Qt::Key_Space, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return viewer() != nullptr; }));
    QStringList files = viewer()->property("files").toStringList();
    files.sort();
    EXPECT_EQ(files, (QStringList{in("a.txt"), in("b.txt")}));
    shut();

    select({in("a.txt")});
    key(Qt::Key_Space, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return viewer() != nullptr; }));
    EXPECT_EQ(viewer()->property("initialPath").toString(), in("a.txt"));
    EXPECT_EQ(viewer()->property("files").toStringList().size(), 3) << "one file pages through the page's files";
    shut();

    // "r" then a blank: the blank is part of the name typed, and nothing opens.
    QTest::keyClick(&window, 'r');
    QTest::keyClick(&window, ' ');
    test::drainEvents();
    EXPECT_EQ(viewer(), nullptr);
}

// A file's tile carries its options button, which opens the file's menu under it without
// passing through a selection of its own; a starred file shows its star, a video its play
// mark, and pick mode puts a check on the selected tiles. The Menu key opens the menu too.
TEST_F(WorkspaceOpsWindowTest, ATilesOptionsButtonStarPlayMarkAndCheckShowWhatTheFileIs) {
    write("clip.mp4");
    QCoro::waitFor(services.favorites.toggle(in("a.txt")));
    openAndFocus(work, 4);
    const auto itemNamed = [&](const char* name) {
        QQuickItem* item = nullptr;
        EXPECT_TRUE(test::runUntil([&] { return (item = find(topFilesPage(), QStringLiteral("fileItem:") + QLatin1String(name))) != nullptr; }));
        return item;
    };
    const auto shows = [&](QQuickItem* item, const char* mark) {
        QQuickItem* found = find(item, QLatin1String(mark));
        return found && found->isVisible();
    };
    EXPECT_TRUE(shows(itemNamed("a.txt"), "starMark"));
    EXPECT_FALSE(shows(itemNamed("b.txt"), "starMark"));
    EXPECT_TRUE(shows(itemNamed("clip.mp4"), "playMark"));
    EXPECT_FALSE(shows(itemNamed("a.txt"), "playMark"));

    QQuickItem* more = find(itemNamed("b.txt"), QStringLiteral("moreButton"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->property("tooltip").toString(), "Options for b.txt");
    clickOn(more);
    ASSERT_TRUE(test::runUntil([this] { return menuRows().contains("Move to Trash"); }));
    EXPECT_EQ(selection(), QStringList{in("b.txt")});
    closeMenu();

    find(topFilesPage(), QStringLiteral("filesKeys"))->forceActiveFocus();
    select({in("a.txt")});
    key(Qt::Key_Menu, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return menuRows().contains("Move to Trash"); }));
    closeMenu();

    // Pick mode: the selected tiles show the check, the others do not.
    select({in("a.txt"), in("clip.mp4")});
    services.workspace.setSelecting(true);
    test::drainEvents();
    ASSERT_TRUE(test::runUntil([&] { return shows(itemNamed("a.txt"), "entryCheck"); }));
    EXPECT_TRUE(shows(itemNamed("clip.mp4"), "entryCheck"));
    EXPECT_FALSE(shows(itemNamed("b.txt"), "entryCheck"));
    services.workspace.setSelecting(false);
    test::drainEvents();
    EXPECT_FALSE(shows(itemNamed("a.txt"), "entryCheck")) << "outside pick mode a selected tile keeps its button";
}

// The list's rows: the star after a starred name, and in pick mode the check in the place of
// the options button of a selected row.
// A page's first tiles rise in, one after another in their grid, as it comes in; a tile made
// once the page is in (a file that arrived later) just shows.
TEST_F(WorkspaceOpsWindowTest, APagesFirstTilesRiseInAndLaterOnesJustShow) {
    tabs().openFolder(work);
    const auto entranceOf = [&](const char* name) -> QQuickItem* {
        QQuickItem* item = find(topFilesPage(), QStringLiteral("fileItem:") + QLatin1String(name));
        return item ? item->parentItem()->parentItem() : nullptr; // the tile's entrance holds its face
    };
    QQuickItem* first = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (first = entranceOf("report.pdf")) != nullptr; }));
    ASSERT_TRUE(first->property("playing").isValid());
    EXPECT_TRUE(first->property("playing").toBool());
    EXPECT_EQ(first->property("index").toInt(), topPage()->gridIndex(int(topPage()->order().indexOf(in("report.pdf")))));

    QTest::qWait(1200);
    write("later.txt");
    runCommand("refresh");
    QQuickItem* later = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (later = entranceOf("later.txt")) != nullptr; }));
    EXPECT_FALSE(later->property("playing").toBool());
}

TEST_F(WorkspaceOpsWindowTest, ARowsStarFollowsTheNameAndItsCheckTakesTheButtonsPlaceInPickMode) {
    QCoro::waitFor(services.favorites.toggle(in("a.txt")));
    services.workspace.setGrid(false);
    openAndFocus(work, 3);
    QQuickItem* starred = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (starred = find(topFilesPage(), QStringLiteral("fileItem:a.txt"))) && find(starred, QStringLiteral("rowStar")); }));
    EXPECT_TRUE(find(starred, QStringLiteral("rowStar"))->isVisible());
    QQuickItem* plain = find(topFilesPage(), QStringLiteral("fileItem:b.txt"));
    EXPECT_FALSE(find(plain, QStringLiteral("rowStar"))->isVisible());

    select({in("b.txt")});
    services.workspace.setSelecting(true);
    ASSERT_TRUE(test::runUntil([&] { QQuickItem* check = find(plain, QStringLiteral("entryCheck")); return check && check->isVisible(); }));
    EXPECT_FALSE(find(plain, QStringLiteral("moreButton"))->isVisible());
    EXPECT_TRUE(find(starred, QStringLiteral("moreButton"))->isVisible());
    services.workspace.setSelecting(false);
    services.workspace.setGrid(true);
}


// The window menu's file commands act on the file page in front, as its own keys do: offered
// while a file page is in front, disabled where the selection does not fit them.
TEST_F(WorkspaceOpsWindowTest, TheWindowMenusFileCommandsActOnThePageInFront) {
    openAndFocus(work, 3);
    QMap<QString, bool> rows = openWindowMenu("File");
    EXPECT_TRUE(rows.value("New Folder"));
    EXPECT_TRUE(rows.contains("Move to Trash"));
    EXPECT_FALSE(rows.value("Move to Trash")) << "nothing is selected yet";
    EXPECT_TRUE(rows.contains("Quick Look"));
    EXPECT_FALSE(rows.value("Quick Look")) << "nothing is selected yet";
    closeMenu();

    select({in("b.txt")});
    rows = openWindowMenu("File");
    EXPECT_TRUE(rows.value("Quick Look"));
    chooseMenuRow("Quick Look");
    QQuickItem* viewer = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (viewer = find(app->root(), QStringLiteral("fileViewer"))) != nullptr; }));
    EXPECT_EQ(viewer->property("initialPath").toString(), in("b.txt"));
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return find(app->root(), QStringLiteral("fileViewer")) == nullptr; }));

    select({in("a.txt"), in("b.txt")});
    rows = openWindowMenu("File");
    EXPECT_FALSE(rows.value("Rename")) << "two items cannot take one name";
    chooseMenuRow("Move to Trash");
    ASSERT_TRUE(toasted("Moved 2 items to Trash"));
    EXPECT_FALSE(QFile::exists(in("a.txt")));
    EXPECT_TRUE(QFile::exists(in("report.pdf")));
    openWindowMenu("Edit");
    chooseMenuRow("Undo");
    ASSERT_TRUE(toasted("Undid Move to Trash"));
    EXPECT_TRUE(QFile::exists(in("a.txt")) && QFile::exists(in("b.txt")));

    // Away from the file pages the file commands go.
    tabs().go(3);
    test::drainEvents();
    rows = openWindowMenu("File");
    EXPECT_FALSE(rows.contains("New Folder"));
    EXPECT_FALSE(rows.contains("Move to Trash"));
    closeMenu();
}

// Typing in "Search or ask" narrows the page in front by name: a folder to its matching items,
// "My files" to a search over every file of the index; without hits each says so in its words.
TEST_F(WorkspaceOpsWindowTest, SearchOrAskFiltersAFolderAndMyFilesByName) {
    services.workspace.startRefresh();
    openAndFocus(work, 3);
    QQuickItem* field = find(app->root(), QStringLiteral("shellSearch"));
    ASSERT_TRUE(field && field->isVisible());
    clickOn(field);
    type("rep");
    ASSERT_TRUE(test::runUntil([this] { return topPage()->order() == QStringList{in("report.pdf")}; }));
    EXPECT_EQ(filesTitle(), "Search results");

    type("z");
    ASSERT_TRUE(test::runUntil([this] { return topPage()->state() == "nothingByName"; }));
    ASSERT_TRUE(shows("filesEmpty"));
    EXPECT_EQ(find(topFilesPage(), QStringLiteral("filesEmpty"))->property("title").toString(), "Nothing by that name");
    // What files hold is searched over the whole index: a folder's page, which lists only that
    // folder, does not ask.
    const auto insideAsks = [this] {
        return find(topFilesPage(), QStringLiteral("foundInside"))->property("query").toString();
    };
    EXPECT_EQ(insideAsks(), QString());

    // The same text on "My files" searches the whole index, which has no such name either.
    tabs().back();
    ASSERT_TRUE(test::runUntil([this] {
        return topPage() && topPage()->folder().isEmpty() && services.workspace.hasIndex() && topPage()->state() == "noMatch";
    }));
    EXPECT_TRUE(shows("noMatch"));
    EXPECT_FALSE(topPage()->showPlaces());
    EXPECT_EQ(insideAsks(), "repz") << "My files asks what files hold below its own results";

    clickOn(field);
    key(Qt::Key_Backspace, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return topPage()->order().contains(in("report.pdf")); }));
    EXPECT_FALSE(topPage()->order().contains(in("a.txt")));
    EXPECT_EQ(filesTitle(), "Search results");

    // Escape empties the field, and the page is itself again.
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return topPage()->showPlaces(); }));
    EXPECT_EQ(filesTitle(), "Recent files");
    // Beside the newest files, "View all" goes to Recents.
    QQuickItem* viewAll = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (viewAll = find(topFilesPage(), QStringLiteral("viewAll"))) && viewAll->isVisible(); }));
    clickOn(viewAll);
    EXPECT_TRUE(test::runUntil([this] { return tabs().page() == 1; }));
}

// The root's subtitle carries the storage figures; an index that could not be built says why
// and builds again on "Try again"; a failure over an older index keeps it with "Retry".
TEST_F(WorkspaceOpsWindowTest, MyFilesShowsTheStorageLineAndWhatAFailedIndexLeaves) {
    indexBuild = &test::timedOutBuild;
    services.workspace.startRefresh();
    ASSERT_TRUE(test::runUntil([this] { return topPage() && topPage()->state() == "indexFailed"; }));
    ASSERT_TRUE(shows("filesEmpty"));
    EXPECT_EQ(find(topFilesPage(), QStringLiteral("filesEmpty"))->property("body").toString(),
              "File access took too long. Your folders can still be opened.");
    const QString storage = QStringLiteral("This computer  \u00B7  ") + LocalFilesService::formatSize(123'000'000'000)
                            + QStringLiteral(" free of ") + LocalFilesService::formatSize(500'000'000'000);
    EXPECT_TRUE(test::runUntil([&] { return topPage()->subtitle() == storage; })) << topPage()->subtitle().toStdString();

    indexBuild = {};
    QQuickItem* tryAgain = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (tryAgain = find(topFilesPage(), QStringLiteral("tryAgainButton"))); }));
    // The state lies below the places: the page is scrolled down to it, as a person would.
    QMetaObject::invokeMethod(find(topFilesPage(), QStringLiteral("filesList")), "positionViewAtEnd");
    test::drainEvents();
    clickOn(tryAgain);
    ASSERT_TRUE(test::runUntil([this] { return services.workspace.hasIndex() && !services.workspace.building(); }));
    EXPECT_NE(topPage()->state(), "indexFailed");
    EXPECT_FALSE(shows("staleNotice"));

    indexBuild = &test::timedOutBuild;
    services.workspace.startRefresh();
    ASSERT_TRUE(test::runUntil([this] { return shows("staleNotice"); }));
    EXPECT_TRUE(topPage()->order().contains(in("report.pdf"))) << "the older index is still shown";
    indexBuild = {};
    QMetaObject::invokeMethod(find(topFilesPage(), QStringLiteral("filesList")), "positionViewAtBeginning");
    test::drainEvents();
    clickOn(find(topFilesPage(), QStringLiteral("retryButton")));
    ASSERT_TRUE(test::runUntil([this] { return !services.workspace.building() && !shows("staleNotice"); }));
}

// An empty folder offers "Add files", which opens the chooser for that folder.
TEST_F(WorkspaceOpsWindowTest, AnEmptyFolderOffersAddFiles) {
    const QString empty = work + QStringLiteral("/Empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    openAndFocus(empty, 0);
    QQuickItem* add = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (add = find(topFilesPage(), QStringLiteral("addFilesButton"))) && add->isVisible(); }));
    clickOn(add);
    QObject* chooser = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        chooser = topFilesPage()->findChild<QObject*>(QStringLiteral("addFilesDialog"));
        return chooser && chooser->property("visible").toBool();
    }));
    EXPECT_EQ(chooser->property("target").toString(), empty);
    QMetaObject::invokeMethod(chooser, "close");
}

// Items picked for a folder about to open (a new folder made from "My files") are selected
// when its page opens, even when the selection was let go of on the way.
TEST_F(WorkspaceOpsWindowTest, ItemsPickedForAFolderAreSelectedWhenItsPageOpens) {
    services.workspace.pickListInOpening(work, {in("a.txt")});
    services.workspace.clearSelection();
    openAndFocus(work, 3);
    EXPECT_EQ(selection(), QStringList{in("a.txt")});
}

// A secondary press on the empty page lets go of the selection at once; its menu waits for
// the release, as a menu under a held button would otherwise take the release as a choice.
TEST_F(WorkspaceOpsWindowTest, ASecondaryPressOnTheEmptyPageClearsTheSelectionAndItsMenuOpensOnRelease) {
    openAndFocus(work, 3);
    select({in("a.txt")});
    QQuickItem* page = topFilesPage();
    const QPoint empty = page->mapToScene(QPointF(page->width() / 2, page->height() - 60)).toPoint();
    QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, empty);
    test::drainEvents();
    EXPECT_TRUE(selection().isEmpty());
    EXPECT_TRUE(menuRows().isEmpty());
    QTest::mouseRelease(&window, Qt::RightButton, Qt::NoModifier, empty);
    ASSERT_TRUE(test::runUntil([this] { return !menuRows().isEmpty(); }));
    closeMenu();
}
