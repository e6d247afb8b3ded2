// The file operations as a user reaches them: the keys of a files page in the whole root view,
// with a host that trashes into the desktop Trash and holds a file clipboard.
#include "tests/app/presentation/desktop/workspace_window_fixture.h"

using namespace parvolan;
using parvolan::test::WorkspaceOpsWindowTest;


TEST_F(WorkspaceOpsWindowTest, AddFilesCopiesWhatTheChooserGaveIntoThePagesFolder) {
    // The chooser opens in the home folder, where the file to add lies.
    const QString far = VelkPlatform::host().home() + QStringLiteral("/far.txt");
    ASSERT_TRUE(test::writeFile(far, "far"));
    openAndFocus(work, 3);
    runCommand("addFiles");
    QObject* chooser = topFilesPage()->findChild<QObject*>(QStringLiteral("addFilesDialog"));
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(test::runUntil([&] { return chooser->property("visible").toBool(); }));
    EXPECT_EQ(chooser->property("target").toString(), work);

    // The user picks the file in the chooser's list and presses its Open button.
    QQuickItem* picked = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The chooser is a popup in the window's overlay, beside the root view.
        picked = findWhere(window.contentItem(), [&](QQuickItem* item) {
            return item->objectName().startsWith(QLatin1String("fileDialogDelegate"))
                   && item->property("fileUrl").toUrl() == QUrl::fromLocalFile(far) && item->isVisible();
        });
        return picked != nullptr;
    }));
    clickOn(picked);
    QQuickItem* open = findWhere(window.contentItem(), [](QQuickItem* item) {
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == QLatin1String("Open")
               && item->isVisible();
    });
    ASSERT_TRUE(open);
    clickOn(open);
    ASSERT_TRUE(test::runUntil([&] { return services.toasts.message().startsWith("Copied far.txt to "); }))
        << services.toasts.message().toStdString();
    EXPECT_TRUE(QFile::exists(in("far.txt")));
    EXPECT_TRUE(QFile::exists(far)); // copied, never moved
    EXPECT_FALSE(chooser->property("visible").toBool());
}

TEST_F(WorkspaceOpsWindowTest, EditOpensTheCodeEditorOverTheWindowAndSendOpensTheSendSheet) {
    openAndFocus(work, 3);
    runFileAction("edit", in("a.txt"));
    QQuickItem* layer = find(app->root(), QStringLiteral("editorLayer"));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(test::runUntil([&] { return layer->property("item").value<QQuickItem*>() != nullptr; }));
    auto* editor = layer->property("item").value<QQuickItem*>();
    EXPECT_EQ(editor->property("path").toString(), in("a.txt"));
    QMetaObject::invokeMethod(editor, "leave");
    ASSERT_TRUE(test::runUntil([&] { return !layer->property("active").toBool(); }));

    runFileAction("send", in("report.pdf"));
    EXPECT_TRUE(test::runUntil([&] { return find(app->root(), QStringLiteral("send-other-apps")) != nullptr; }));
}

TEST_F(WorkspaceOpsWindowTest, ANarrowWindowShowsAFilesActionsAsASheet) {
    window.resize(480, 720);
    openAndFocus(work, 3);
    QMetaObject::invokeMethod(pageActions(), "fileMenu", Q_ARG(QVariant, in("a.txt")), Q_ARG(QVariant, QVariant()));
    QQuickItem* sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = find(app->root(), QStringLiteral("fileActionsSheet"))) != nullptr; }));
    EXPECT_EQ(find(sheet, QStringLiteral("fileActionsName"))->property("text").toString(), "a.txt");
    EXPECT_TRUE(find(sheet, QStringLiteral("fileActionsType"))->property("text").toString().startsWith("TXT document · "));
    EXPECT_TRUE(find(sheet, QStringLiteral("fileQuick:send")));
    EXPECT_TRUE(find(sheet, QStringLiteral("fileAction:edit")));
    // A row closes the sheet with its action, which the page carries out.
    QMetaObject::invokeMethod(sheet, "choose", Q_ARG(QVariant, QStringLiteral("trash")));
    ASSERT_TRUE(toasted("Moved to Trash"));
    EXPECT_FALSE(QFile::exists(in("a.txt")));
}

// An item's menu takes the keyboard while it is open and gives it back to the page when it
// closes, whether dismissed or used: the page's keys (Ctrl+Z here) work without a click.
TEST_F(WorkspaceOpsWindowTest, AfterAnItemsMenuClosesThePagesKeysWorkAgain) {
    openAndFocus(work, 3);
    QQuickItem* keys = find(topFilesPage(), QStringLiteral("filesKeys"));
    const auto rightClick = [&](const QString& name) {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (item = find(topFilesPage(), name)) != nullptr && item->isVisible(); }));
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, centre);
        ASSERT_TRUE(test::runUntil([this] { return !menuRows().isEmpty(); }));
        EXPECT_FALSE(keys->hasActiveFocus());
    };

    rightClick(QStringLiteral("fileItem:b.txt"));
    closeMenu();
    ASSERT_TRUE(test::runUntil([&] { return keys->hasActiveFocus(); }));

    rightClick(QStringLiteral("fileItem:a.txt"));
    // The menu is as wide as its rows need: no label is cut short beside its keys.
    ASSERT_TRUE(test::runUntil([&] { return findRow(app->root(), "Move to Trash") != nullptr; }));
    for (QQuickItem* row = findRow(app->root(), "Move to Trash"); QQuickItem* label : row->findChildren<QQuickItem*>()) {
        if (label->property("truncated").isValid())
            EXPECT_FALSE(label->property("truncated").toBool()) << label->property("text").toString().toStdString();
    }
    chooseMenuRow("Move to Trash");
    ASSERT_TRUE(toasted("Moved to Trash"));
    ASSERT_TRUE(test::runUntil([&] { return menuRows().isEmpty() && keys->hasActiveFocus(); }));
    key(Qt::Key_Z);
    ASSERT_TRUE(toasted("Undid Move to Trash"));
    EXPECT_TRUE(QFile::exists(in("a.txt")));
}

// The viewer's Move to Trash goes the way the pages' does: its toast offers Undo, which brings
// the file back.
TEST_F(WorkspaceOpsWindowTest, AFileTrashedFromTheViewerComesBackByTheToastsUndo) {
    QMetaObject::invokeMethod(shell(), "openViewer", Q_ARG(QVariant, in("a.txt")), Q_ARG(QVariant, QStringList{in("a.txt")}),
                              Q_ARG(QVariant, true), Q_ARG(QVariant, false), Q_ARG(QVariant, QVariant()));
    QQuickItem* viewer = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (viewer = find(app->root(), QStringLiteral("fileViewer"))) != nullptr; }));
    QMetaObject::invokeMethod(viewer, "askTrash");
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (confirm = find(app->root(), QStringLiteral("confirm"))) != nullptr && confirm->isVisible();
    }));
    clickOn(confirm);
    ASSERT_TRUE(toasted("Moved to Trash"));
    EXPECT_FALSE(QFile::exists(in("a.txt")));
    EXPECT_EQ(trashCalls, 1);
    ASSERT_EQ(services.toasts.actionLabel(), "Undo");
    services.toasts.act(services.toasts.serial());
    ASSERT_TRUE(toasted("Undid Move to Trash"));
    EXPECT_TRUE(QFile::exists(in("a.txt")));
}

// The viewer's file actions carry the pages' favourite, send and move: each does what the
// pages' do, for the file on screen.
TEST_F(WorkspaceOpsWindowTest, TheViewersMenuStarsSendsAndMovesTheFileOnScreen) {
    const QVariant files = QStringList{in("a.txt"), in("b.txt")};
    QMetaObject::invokeMethod(shell(), "openViewer", Q_ARG(QVariant, in("a.txt")), Q_ARG(QVariant, files),
                              Q_ARG(QVariant, true), Q_ARG(QVariant, false), Q_ARG(QVariant, QVariant()));
    QQuickItem* viewer = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (viewer = find(app->root(), QStringLiteral("fileViewer"))) != nullptr; }));
    const auto openMenu = [&] {
        const QVariant at = QPointF(200, 200);
        QMetaObject::invokeMethod(viewer, "showActions", Q_ARG(QVariant, at));
        ASSERT_TRUE(test::runUntil([this] { return menuRows().contains("Move to Trash"); }));
    };

    openMenu();
    const QMap<QString, bool> rows = menuRows();
    EXPECT_TRUE(rows.contains("Move to…"));
    EXPECT_TRUE(rows.contains("Send to a device"));
    chooseMenuRow("Add to favorites");
    ASSERT_TRUE(test::runUntil([&] { return services.favorites.contains(in("a.txt")); }));
    openMenu();
    chooseMenuRow("Remove from favorites");
    ASSERT_TRUE(test::runUntil([&] { return !services.favorites.contains(in("a.txt")); }));

    openMenu();
    chooseMenuRow("Send to a device");
    EXPECT_TRUE(test::runUntil([&] { return find(app->root(), QStringLiteral("send-other-apps")) != nullptr; }));
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return find(app->root(), QStringLiteral("send-other-apps")) == nullptr; }));

    openMenu();
    chooseMenuRow("Move to…");
    QQuickItem* picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (picker = find(app->root(), QStringLiteral("folderPicker"))) != nullptr; }));
    EXPECT_TRUE(picker->property("move").toBool());
    EXPECT_EQ(picker->property("source").toString(), in("a.txt"));
}

TEST_F(WorkspaceOpsWindowTest, CopyAndPasteTwiceSelectsEachNewCopyAndUndoTakesTheLastAway) {
    openAndFocus(work, 3);
    select({in("report.pdf")});
    key(Qt::Key_C);
    ASSERT_TRUE(toasted("Copied report.pdf"));
    key(Qt::Key_V);
    ASSERT_TRUE(test::runUntil([&] { return selection() == QStringList{in("report copy.pdf")}; }));
    key(Qt::Key_V);
    ASSERT_TRUE(test::runUntil([&] { return selection() == QStringList{in("report copy 2.pdf")}; }));
    // The page lists both copies and keeps the selection once its listing comes in.
    ASSERT_TRUE(test::runUntil([&] { return topPage()->order().size() == 5; }));
    EXPECT_EQ(selection(), QStringList{in("report copy 2.pdf")});

    key(Qt::Key_Z);
    ASSERT_TRUE(toasted("Undid Copy"));
    EXPECT_FALSE(QFile::exists(in("report copy 2.pdf")));
    EXPECT_TRUE(QFile::exists(in("report copy.pdf")));
}

TEST_F(WorkspaceOpsWindowTest, AHeldCtrlBackspaceTrashesOnceAndUndoBringsAllBack) {
    openAndFocus(work, 3);
    select({in("report.pdf"), in("a.txt"), in("b.txt")});
    // The press and its repeats arrive before the first trash has finished.
    for (const bool repeat : {false, true, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier, QString(), repeat);
        QGuiApplication::sendEvent(&window, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::ControlModifier);
    QGuiApplication::sendEvent(&window, &release);
    ASSERT_TRUE(toasted("Moved 3 items to Trash"));
    test::drainEvents();
    EXPECT_EQ(trashCalls, 3);
    EXPECT_EQ(services.toasts.message(), "Moved 3 items to Trash");
    EXPECT_TRUE(selection().isEmpty());

    key(Qt::Key_Z);
    ASSERT_TRUE(toasted("Undid Move to Trash"));
    for (const char* name : {"report.pdf", "a.txt", "b.txt"})
        EXPECT_TRUE(QFile::exists(in(name))) << name;
}

// A change made outside the window (the web server, a device) joins the one history: the
// page's Ctrl+Z reverses it.
TEST_F(WorkspaceOpsWindowTest, CtrlZUndoesAChangeRecordedOutsideTheWindow) {
    openAndFocus(work, 3);
    ASSERT_TRUE(QFile::rename(in("a.txt"), in("renamed.txt")));
    services.fileChanges.record({FileChange::Kind::moved, QStringLiteral("Rename"), {}, {qMakePair(in("a.txt"), in("renamed.txt"))}});
    key(Qt::Key_Z);
    ASSERT_TRUE(toasted("Undid Rename"));
    EXPECT_TRUE(QFile::exists(in("a.txt")));
    EXPECT_FALSE(QFile::exists(in("renamed.txt")));
}

TEST_F(WorkspaceOpsWindowTest, F2RenamesTheSelectedItemAndKeepsItSelected) {
    openAndFocus(work, 3);
    select({in("a.txt")});
    key(Qt::Key_F2, Qt::NoModifier);
    answerName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(test::runUntil([&] { return selection() == QStringList{in("notes.txt")}; }));
    EXPECT_TRUE(QFile::exists(in("notes.txt")));
    EXPECT_FALSE(QFile::exists(in("a.txt")));
}

// The keys of the desktop's file managers, and the keyboard following the page on screen: a
// folder opened with Enter takes the keys (no click), and so does the page gone back to.
TEST_F(WorkspaceOpsWindowTest, EnterOpensAndTheOpenedFolderTakesTheKeysDeleteTrashesF2Renames) {
    ASSERT_TRUE(QDir().mkpath(in("Inner")));
    openAndFocus(work, 4);
    select({in("a.txt")});
    key(Qt::Key_C);
    ASSERT_TRUE(toasted("Copied a.txt"));
    select({in("Inner")});
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder() == in("Inner"); }));
    QQuickItem* innerKeys = find(topFilesPage(), QStringLiteral("filesKeys"));
    ASSERT_TRUE(test::runUntil([&] { return innerKeys->hasActiveFocus(); }));
    key(Qt::Key_V);
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(in("Inner/a.txt")); }));
    EXPECT_FALSE(QFile::exists(in("a copy.txt"))) << "pasted into the folder behind";
    ASSERT_TRUE(test::runUntil([&] { return topPage()->order().size() == 1; }));
    key(Qt::Key_Escape, Qt::NoModifier); // clears the selection the paste made
    key(Qt::Key_A);
    EXPECT_EQ(selection(), QStringList{in("Inner/a.txt")});

    // Escape twice: the selection goes, then the page; the folder behind takes the keys back.
    key(Qt::Key_Escape, Qt::NoModifier);
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder() == work; }));
    QQuickItem* workKeys = find(topFilesPage(), QStringLiteral("filesKeys"));
    ASSERT_TRUE(test::runUntil([&] { return workKeys->hasActiveFocus(); }));

    // Delete trashes once per press, and the trash can be undone.
    select({in("b.txt")});
    for (const bool repeat : {false, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), repeat);
        QGuiApplication::sendEvent(&window, &press);
    }
    ASSERT_TRUE(toasted("Moved to Trash"));
    EXPECT_EQ(trashCalls, 1);
    EXPECT_FALSE(QFile::exists(in("b.txt")));
    // Its toast rests below the breadcrumb and offers Undo, which brings the file back.
    QQuickItem* pill = find(app->root(), QStringLiteral("toastPill"));
    QQuickItem* crumb = find(app->root(), QStringLiteral("crumb0"));
    ASSERT_TRUE(pill && crumb);
    const auto top = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };
    EXPECT_TRUE(test::runUntil([&] { return top(pill) >= top(crumb) + crumb->height(); }))
        << top(pill) << " above the breadcrumb's bottom " << top(crumb) + crumb->height();
    QQuickItem* undo = find(pill, QStringLiteral("toastAction"));
    ASSERT_TRUE(undo && undo->isVisible());
    QTest::qWait(400); // the pill's entrance settles
    clickOn(undo);
    ASSERT_TRUE(toasted("Undid Move to Trash"));
    EXPECT_TRUE(QFile::exists(in("b.txt")));

    // Enter on a file opens it in the viewer; F2 and nothing else renames.
    select({in("a.txt")});
    key(Qt::Key_Return, Qt::NoModifier);
    QQuickItem* viewer = find(app->root(), QStringLiteral("viewerLayer"));
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(test::runUntil([&] { return viewer->property("active").toBool(); }));
    EXPECT_EQ(find(app->root(), QStringLiteral("nameField")), nullptr);
}

// The keyboard follows the folder on screen however it was opened: a double click on its tile
// and a step of the breadcrumb leave Ctrl+V, Ctrl+A and the arrows acting on the folder shown,
// never on the page the click came from.
TEST_F(WorkspaceOpsWindowTest, AFolderOpenedByAClickOrTheBreadcrumbTakesTheKeys) {
    ASSERT_TRUE(QDir().mkpath(in("Inner")));
    ASSERT_TRUE(test::writeFile(in("Inner/x.txt"), "x"));
    openAndFocus(work, 4);
    select({in("a.txt")});
    key(Qt::Key_C);
    ASSERT_TRUE(toasted("Copied a.txt"));
    // The keys act on the page in front: the arrows step through its items, Ctrl+A takes them all.
    const auto actsOnThePageInFront = [&](const QStringList& items) {
        ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->order().size() == items.size(); }));
        key(Qt::Key_A);
        QStringList all = items;
        all.sort();
        EXPECT_EQ(selection(), all);
        key(Qt::Key_Escape, Qt::NoModifier);
        key(Qt::Key_Down, Qt::NoModifier);
        ASSERT_EQ(selection().size(), 1);
        EXPECT_TRUE(items.contains(selection().first())) << selection().first().toStdString();
        key(Qt::Key_Escape, Qt::NoModifier);
    };

    QQuickItem* tile = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (tile = find(topFilesPage(), QStringLiteral("fileItem:Inner"))); }));
    const QPoint centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint();
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder() == in("Inner"); }));
    ASSERT_TRUE(test::runUntil([&] { return find(topFilesPage(), QStringLiteral("filesKeys"))->hasActiveFocus(); }));
    key(Qt::Key_V);
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(in("Inner/a.txt")); }));
    EXPECT_FALSE(QFile::exists(in("a copy.txt"))) << "pasted into the folder behind";
    // Escape clears the selection the paste made; pressed before that selection came, it would
    // leave the folder, as it does on a page with nothing selected.
    ASSERT_TRUE(test::runUntil([&] { return selection() == QStringList{in("Inner/a.txt")}; }));
    key(Qt::Key_Escape, Qt::NoModifier);
    actsOnThePageInFront({in("Inner/a.txt"), in("Inner/x.txt")});

    // The breadcrumb's step back to Work, clicked. The path bar scrolls to its end as the page
    // comes in, so a click can land while the crumb is still moving: it is found and clicked
    // again until the page has gone back, as a person would.
    const auto workCrumb = [&] {
        return findWhere(app->root(), [](QQuickItem* item) {
            if (!item->objectName().startsWith(QLatin1String("crumb")) || !item->isVisible())
                return false;
            for (QQuickItem* child : item->childItems())
                if (child->property("text").toString() == QLatin1String("Work"))
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(workCrumb());
    for (int attempt = 0; attempt < 3 && !(topPage() && topPage()->folder() == work); ++attempt) {
        if (QQuickItem* crumb = workCrumb())
            clickOn(crumb);
        test::runUntil([&] { return topPage() && topPage()->folder() == work; }, 2000);
    }
    ASSERT_TRUE(topPage() && topPage()->folder() == work);
    ASSERT_TRUE(test::runUntil([&] { return find(topFilesPage(), QStringLiteral("filesKeys"))->hasActiveFocus(); }));
    key(Qt::Key_V);
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(in("a copy.txt")); }));
    EXPECT_EQ(QDir(in("Inner")).entryList(QDir::Files).size(), 2) << "pasted into the folder left";
    ASSERT_TRUE(test::runUntil([&] { return selection() == QStringList{in("a copy.txt")}; }));
    key(Qt::Key_Escape, Qt::NoModifier);
    actsOnThePageInFront({in("report.pdf"), in("a.txt"), in("b.txt"), in("Inner"), in("a copy.txt")});
}
