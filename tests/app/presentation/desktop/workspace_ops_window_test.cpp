// The file operations as a user reaches them: the keys of a files page in the whole root view,
// with a host that trashes into the desktop Trash and holds a file clipboard.
#include "app/main/window_wiring.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/my_app.h"
#include "app/presentation/workspace/velk_workspace_page.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace parvolan;

namespace {

// An index build whose folder access took too long.
Task<FileIndex> timedOutBuild(int) {
    throw FileSystemException(FileSystemException::Reason::timedOut, QStringLiteral("Folder access timed out; try again"));
    co_return FileIndex();
}

class WorkspaceOpsWindowTest : public ::testing::Test {
protected:
    // How the next index builds go; empty: from the disk, as the program builds them.
    FileIndexHub::Loader indexBuild;
    test::TestServices services{test::TestServices::Options{{}, nullptr, [this](int limit) {
        return indexBuild ? indexBuild(limit) : services.workspace.files().buildIndex(limit);
    }}};
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    toolkit::Messenger messenger;
    toolkit::MethodChannel setAs{messenger.hostEnd(), QStringLiteral("parvolan/set_as")};
    toolkit::MethodChannel pasteboard{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    toolkit::MethodChannel background{messenger.hostEnd(), QStringLiteral("parvolan_background_service")};
    QStringList clipboard;
    int trashCalls = 0;
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    test::QtWarningCapture qml;
    QString work = VelkPlatform::host().home() + QStringLiteral("/Work");

    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        setAs.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            ++trashCalls;
            QFile file(call.arguments.toMap().value(QStringLiteral("path")).toString());
            result.success(file.moveToTrash() ? QStringLiteral("ok:") + file.fileName()
                                              : QStringLiteral("error:") + file.errorString());
        });
        pasteboard.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("writeFiles"))
                clipboard = call.arguments.toMap().value(QStringLiteral("paths")).toStringList();
            result.success(call.method == QLatin1String("readFiles") ? QVariant(clipboard) : QVariant());
        });
        background.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("getStorageInfo"))
                result.success(QVariantMap{{QStringLiteral("totalBytes"), qint64(500'000'000'000)},
                                           {QStringLiteral("freeBytes"), qint64(123'000'000'000)}});
            else
                result.notImplemented();
        });
        QDir(work).removeRecursively();
        QDir(VelkPlatform::host().receivedDir()).removeRecursively();
        QDir().mkpath(work);
        for (const char* name : {"report.pdf", "a.txt", "b.txt"})
            write(name);
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
    }
    void TearDown() override {
        app.reset();
        test::drainEvents();
        qml.stop();
        PlatformChannels::install(nullptr);
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    void write(const char* name) {
        QFile file(work + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    QString in(const char* name) const { return work + QLatin1Char('/') + QLatin1String(name); }

    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    static QQuickItem* findWhere(QQuickItem* from, const std::function<bool(QQuickItem*)>& wanted) {
        if (wanted(from))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = findWhere(child, wanted))
                return found;
        return nullptr;
    }
    void clickOn(QQuickItem* target) {
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
        test::drainEvents();
    }
    QObject* shell() const { return find(app->root(), QStringLiteral("desktopShell")); }
    VelkTabs& tabs() const { return *shell()->property("tabs").value<VelkTabs*>(); }
    QQuickItem* topFilesPage() const {
        QQuickItem* stack = find(find(app->root(), QStringLiteral("tabPane0")), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        return top ? find(top, QStringLiteral("filesPage")) : nullptr;
    }
    VelkWorkspacePage* topPage() const {
        QQuickItem* page = topFilesPage();
        return page ? page->property("model").value<VelkWorkspacePage*>() : nullptr;
    }
    // Opens `folder` and gives its page the keyboard once it lists `count` items.
    void openAndFocus(const QString& folder, int count) {
        tabs().openFolder(folder);
        ASSERT_TRUE(test::runUntil([&] {
            VelkWorkspacePage* page = topPage();
            return page && page->folder() == folder && page->order().size() == count;
        }));
        find(topFilesPage(), QStringLiteral("filesKeys"))->forceActiveFocus();
        test::drainEvents();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(&window, key, modifiers);
        test::drainEvents();
    }
    void select(const QStringList& paths) { services.workspace.setSelection({paths.begin(), paths.end()}); }
    QStringList selection() const {
        QStringList list = services.workspace.selectionList();
        list.sort();
        return list;
    }
    bool toasted(const QString& message) {
        return test::runUntil([&] { return services.toasts.message() == message; });
    }
    // Answers the name sheet that is open: its field replaced with `name`, then Return.
    void answerName(const QString& name) {
        ASSERT_TRUE(test::runUntil([&] {
            QQuickItem* field = find(app->root(), QStringLiteral("nameField"));
            return field && field->hasActiveFocus();
        }));
        key(Qt::Key_A);
        for (const QChar c : name)
            QTest::keyClick(&window, c.toLatin1());
        key(Qt::Key_Return, Qt::NoModifier);
    }
    // The page's menu commands, as a chosen menu entry runs them.
    QObject* pageActions() const { return topFilesPage()->property("actions").value<QObject*>(); }
    void runCommand(const char* command, const QStringList& paths = {}) {
        QMetaObject::invokeMethod(pageActions(), "run", Q_ARG(QVariant, QString::fromLatin1(command)),
                                  Q_ARG(QVariant, QVariant(paths)));
        test::drainEvents();
    }
    // The open menu's rows: label -> whether it can be chosen.
    QMap<QString, bool> menuRows() const {
        QMap<QString, bool> rows;
        collectRows(app->root(), rows);
        return rows;
    }
    static void collectRows(QQuickItem* from, QMap<QString, bool>& rows) {
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible()) {
            const QVariantMap entry = from->property("entry").toMap();
            rows.insert(entry.value(QStringLiteral("label")).toString(), entry.value(QStringLiteral("enabled"), true).toBool());
        }
        for (QQuickItem* child : from->childItems())
            collectRows(child, rows);
    }
    static QQuickItem* findRow(QQuickItem* from, const QString& label) {
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible()
            && from->property("entry").toMap().value(QStringLiteral("label")).toString() == label)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = findRow(child, label))
                return found;
        return nullptr;
    }
    // Clicks the open menu's row labelled `label`, once the menu has come in far enough to take it.
    void chooseMenuRow(const QString& label) {
        QQuickItem* row = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            row = findRow(app->root(), label);
            return row && row->isEnabled();
        })) << label.toStdString();
        const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
        test::drainEvents();
    }
    // Opens the window menu's `menu` by the pointer and answers its rows.
    QMap<QString, bool> openWindowMenu(const QString& menu) {
        QQuickItem* button = find(app->root(), QStringLiteral("appMenuButton"));
        EXPECT_NE(button, nullptr);
        if (!button)
            return {};
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
        test::drainEvents();
        chooseMenuRow(menu);
        // The menu of menus goes and the chosen menu comes in its place.
        EXPECT_TRUE(test::runUntil([this] {
            const QMap<QString, bool> rows = menuRows();
            return !rows.isEmpty() && !rows.contains("About Parvolan");
        })) << menu.toStdString();
        return menuRows();
    }
    void closeMenu() {
        key(Qt::Key_Escape, Qt::NoModifier);
        ASSERT_TRUE(test::runUntil([this] { return menuRows().isEmpty(); }));
    }
    // The files section's title of the page in front.
    QString filesTitle() const {
        VelkWorkspacePage* page = topPage();
        for (int row = 0; page && row < page->rowCount(); ++row) {
            const QModelIndex at = page->index(row);
            if (page->data(at, VelkWorkspacePage::KindRole) == "title"
                && !page->data(at, VelkWorkspacePage::FolderSectionRole).toBool())
                return page->data(at, VelkWorkspacePage::TextRole).toString();
        }
        return {};
    }
    bool shows(const char* name) const {
        QQuickItem* item = topFilesPage() ? find(topFilesPage(), QString::fromLatin1(name)) : nullptr;
        return item && item->isVisible();
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&window, *c);
        test::drainEvents();
    }
    void runFileAction(const char* action, const QString& path) {
        QMetaObject::invokeMethod(pageActions(), "fileAction", Q_ARG(QVariant, QString::fromLatin1(action)),
                                  Q_ARG(QVariant, path));
        test::drainEvents();
    }
};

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

} // namespace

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

    // The same text on "My files" searches the whole index, which has no such name either.
    tabs().back();
    ASSERT_TRUE(test::runUntil([this] {
        return topPage() && topPage()->folder().isEmpty() && services.workspace.hasIndex() && topPage()->state() == "noMatch";
    }));
    EXPECT_TRUE(shows("noMatch"));
    EXPECT_FALSE(topPage()->showPlaces());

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
    indexBuild = &timedOutBuild;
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

    indexBuild = &timedOutBuild;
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
