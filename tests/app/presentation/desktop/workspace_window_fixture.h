// The whole root view with a host that trashes into the desktop Trash and holds a file clipboard,
// as the window tests of the file pages drive it: keys, clicks, menus and the pages' models.
#pragma once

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

namespace parvolan::test {

// An index build whose folder access took too long.
inline Task<FileIndex> timedOutBuild(int) {
    // Thrown from inside a coroutine, so the failure is held by the task and reaches the code that
    // awaits the build, not the line that calls the loader.
    throw FileSystemException(FileSystemException::Reason::timedOut, QStringLiteral("Folder access timed out; try again"));
    // Never reached, but its co_return is what makes this function a coroutine; without it the
    // exception would leave the call itself.
    co_return FileIndex();
}

// Drives MyApp in a real window: input goes in as key and mouse events or page commands, and
// results are read from the item tree, the page's model, the services and the disk. Much of the
// view changes later than the event that causes it, so the helpers wait with runUntil instead of
// looking once. A failed ASSERT inside a helper leaves only that helper; the test body goes on
// with the failure recorded.
class WorkspaceOpsWindowTest : public ::testing::Test {
protected:
    // How the next index builds go; empty: from the disk, as the program builds them.
    FileIndexHub::Loader indexBuild;
    // The lambda reads indexBuild at each build, so a test can swap the loader between two
    // refreshes. It also uses services itself, so no build may run before that member is fully
    // constructed.
    test::TestServices services{test::TestServices::Options{{}, nullptr, [this](int limit) {
        return indexBuild ? indexBuild(limit) : services.workspace.files().buildIndex(limit);
    }}};
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    // Must stay above the three channels: their initialisers take its host end, and members are
    // destroyed in reverse order, so the channels go first.
    toolkit::Messenger messenger;
    toolkit::MethodChannel setAs{messenger.hostEnd(), QStringLiteral("parvolan/set_as")};
    toolkit::MethodChannel pasteboard{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    toolkit::MethodChannel background{messenger.hostEnd(), QStringLiteral("parvolan_background_service")};
    QStringList clipboard;
    int trashCalls = 0;
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    test::QtWarningCapture qml;
    // Worked out while the fixture is built, so it does not follow a later change of the host's
    // home.
    QString work = VelkPlatform::host().home() + QStringLiteral("/Work");

    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        // The method name is not looked at: every call on this channel counts as a request to
        // trash. That is how the test of deleting for good can show, with a count of 0, that the
        // Trash was never asked.
        setAs.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            ++trashCalls;
            QFile file(call.arguments.toMap().value(QStringLiteral("path")).toString());
            // On success moveToTrash sets the file's name to its new place in the Trash, so the
            // path after "ok:" is where the item went, not where it was.
            result.success(file.moveToTrash() ? QStringLiteral("ok:") + file.fileName()
                                              : QStringLiteral("error:") + file.errorString());
        });
        // writeFiles replaces the whole clipboard and answers with an empty value; readFiles
        // answers the stored paths. Other methods also succeed, with an empty value.
        pasteboard.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("writeFiles"))
                clipboard = call.arguments.toMap().value(QStringLiteral("paths")).toStringList();
            result.success(call.method == QLatin1String("readFiles") ? QVariant(clipboard) : QVariant());
        });
        // Fixed figures, so that the storage line can be compared word for word whatever disk the
        // tests run on.
        background.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("getStorageInfo"))
                result.success(QVariantMap{{QStringLiteral("totalBytes"), qint64(500'000'000'000)},
                                           {QStringLiteral("freeBytes"), qint64(123'000'000'000)}});
            else
                result.notImplemented();
        });
        // Leftovers of an earlier test would change the item counts that openAndFocus waits for.
        // The received folder is removed but not made again here, so a test that needs it has to
        // bring it about.
        QDir(work).removeRecursively();
        QDir(VelkPlatform::host().receivedDir()).removeRecursively();
        QDir().mkpath(work);
        for (const char* name : {"report.pdf", "a.txt", "b.txt"})
            write(name);
        // Started before the root view is made, so that warnings from loading its QML are caught
        // too.
        qml.start();
        window.resize(1100, 720);
        // Comes after the channel handlers and the files, so whatever the view asks for on its way
        // in already has an answer.
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Exposure alone is not enough: key events and active focus need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
    }
    void TearDown() override {
        // The view goes first, while the services and channels it may use are still there, and the
        // events are drained before the capture stops, so warnings from tearing down count as
        // well.
        app.reset();
        test::drainEvents();
        qml.stop();
        // The messenger is a member and dies with the fixture, so the global pointer to its
        // library end has to be dropped here.
        PlatformChannels::install(nullptr);
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    void write(const char* name) {
        QFile file(work + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is the name itself, which fixes the sizes: a.txt and b.txt hold 5 bytes
        // each. Deleting b.txt with a folder that holds 10 bytes is therefore announced as 15 B.
        file.write(name);
    }
    QString in(const char* name) const { return work + QLatin1Char('/') + QLatin1String(name); }

    // Depth first along the visual children, the start item included. Hidden items are found too,
    // so callers that care also check isVisible, and `from` must not be null.
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    // Asks a parent before its children, so the outermost match on a branch wins.
    static QQuickItem* findWhere(QQuickItem* from, const std::function<bool(QQuickItem*)>& wanted) {
        if (wanted(from))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = findWhere(child, wanted))
                return found;
        return nullptr;
    }
    void clickOn(QQuickItem* target) {
        // The click goes to a place in the window, not to the item: the target must be scrolled
        // into view, uncovered and done moving, or something else takes the press.
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
        test::drainEvents();
    }
    QObject* shell() const { return find(app->root(), QStringLiteral("desktopShell")); }
    VelkTabs& tabs() const { return *shell()->property("tabs").value<VelkTabs*>(); }
    QQuickItem* topFilesPage() const {
        // Looks only in the first tab's pane, whichever tab is in front, and that pane must exist.
        // Starting from currentPage keeps other pages of the stack from being found instead.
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
        // Waiting for the exact count, and not just for the folder, keeps a test from acting on a
        // listing that is still filling or is out of date.
        ASSERT_TRUE(test::runUntil([&] {
            VelkWorkspacePage* page = topPage();
            return page && page->folder() == folder && page->order().size() == count;
        }));
        find(topFilesPage(), QStringLiteral("filesKeys"))->forceActiveFocus();
        test::drainEvents();
    }
    // Control is the default modifier, so a bare key has to be sent with Qt::NoModifier.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(&window, key, modifiers);
        test::drainEvents();
    }
    // Sets the selection in the service directly, without clicks or a change of keyboard focus.
    void select(const QStringList& paths) { services.workspace.setSelection({paths.begin(), paths.end()}); }
    QStringList selection() const {
        QStringList list = services.workspace.selectionList();
        // Sorted, so that comparisons do not depend on the order in which items were selected;
        // expected lists have to be in sorted order too.
        list.sort();
        return list;
    }
    bool toasted(const QString& message) {
        return test::runUntil([&] { return services.toasts.message() == message; });
    }
    // Answers the name sheet that is open: its field replaced with `name`, then Return.
    void answerName(const QString& name) {
        // Typed keys go to whatever has the focus, so the field must hold it before the first one
        // is sent.
        ASSERT_TRUE(test::runUntil([&] {
            QQuickItem* field = find(app->root(), QStringLiteral("nameField"));
            return field && field->hasActiveFocus();
        }));
        // Control+A selects the name already in the field, and the first letter typed then
        // replaces it.
        key(Qt::Key_A);
        // toLatin1 gives a zero character for anything outside Latin-1, so names given here must
        // stay within it.
        for (const QChar c : name)
            QTest::keyClick(&window, c.toLatin1());
        key(Qt::Key_Return, Qt::NoModifier);
    }
    // The page's menu commands, as a chosen menu entry runs them.
    QObject* pageActions() const { return topFilesPage()->property("actions").value<QObject*>(); }
    void runCommand(const char* command, const QStringList& paths = {}) {
        // An untyped QML function takes its arguments as QVariant, so both are wrapped to match
        // its signature.
        QMetaObject::invokeMethod(pageActions(), "run", Q_ARG(QVariant, QString::fromLatin1(command)),
                                  Q_ARG(QVariant, QVariant(paths)));
        test::drainEvents();
    }
    // The open menu's rows: label -> whether it can be chosen.
    QMap<QString, bool> menuRows() const {
        // Keyed by label: rows that share one collapse into a single entry, and the order of the
        // menu is lost. value() answers false for a missing row as well as a disabled one, so
        // tests check contains() where the difference matters.
        QMap<QString, bool> rows;
        collectRows(app->root(), rows);
        return rows;
    }
    static void collectRows(QQuickItem* from, QMap<QString, bool>& rows) {
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible()) {
            const QVariantMap entry = from->property("entry").toMap();
            // An entry that says nothing about being enabled counts as enabled.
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
        // The position is taken only after this wait, from the row that was found last, since rows
        // may be replaced while the menu comes in.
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
        // EXPECT and an early return, because ASSERT cannot be used in a function that returns a
        // value. Callers then get an empty map.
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
            // The about row stands only in the menu of menus, so rows without it mean that the
            // chosen menu has taken its place. Renaming that row would let the wait end too early.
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
        // Takes the first title row that does not belong to the folder section; without a page or
        // such a row the answer is empty.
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
        // A missing item and a hidden one both answer false.
        QQuickItem* item = topFilesPage() ? find(topFilesPage(), QString::fromLatin1(name)) : nullptr;
        return item && item->isVisible();
    }
    void type(const char* text) {
        // Adds to what the focused field already holds: typing "rep" and later "z" leaves "repz".
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&window, *c);
        test::drainEvents();
    }
    void runFileAction(const char* action, const QString& path) {
        // Unlike runCommand, this passes one path to the page's fileAction function.
        QMetaObject::invokeMethod(pageActions(), "fileAction", Q_ARG(QVariant, QString::fromLatin1(action)),
                                  Q_ARG(QVariant, path));
        test::drainEvents();
    }
};

} // namespace parvolan::test
