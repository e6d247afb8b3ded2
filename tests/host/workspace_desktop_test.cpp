/*
 * Drives the real window with synthetic pointer, key and drop events and checks what reaches the
 * desktop. An action chosen in a menu goes through the messenger to the host's SetAs, and to show
 * a file on over a private D-Bus session to ShownItems, which notes the addresses; opening a file
 * is replaced by a recorder. SetUp builds this chain from the bus up to a window that shows a
 * folder with Inbox and report.pdf. Items are found by object name among the visible ones, and as
 * menus, listings and file work finish later, tests poll for results. TearDown fails a test that
 * raised Qt warnings.
 */
#include "app/presentation/workspace/workspace_context.h"
#include "app/main/window_wiring.h"
#include "host/file_drag.h"
#include "host/set_as.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_file_drag.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/my_app.h"
#include "app/presentation/workspace/velk_workspace_page.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "toolkit/messenger.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Stands in for the desktop's file manager. The class info names the D-Bus interface under which
// ExportAllSlots publishes ShowItems, so a call to the standard file manager interface finds the
// slot. Addresses are appended, so a test sees repeated calls too.
class ShownItems : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// The window of the program with the host's desktop actions and file drags behind it, and a
// file manager of the test's own on a private session bus: menus are opened with the pointer
// and files are dropped on the window as another application drops them.
class WorkspaceDesktopTest : public ::testing::Test {
protected:
    QProcess daemon;
    ShownItems fileManager;
    test::TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    // workspaceScope holds a pointer to this and to the workspace in services, so both are
    // declared first and go after it.
    VelkFileDrag fileDrag;
    std::unique_ptr<WorkspaceContextScope> workspaceScope;
    toolkit::Messenger messenger;
    QQuickWindow window;
    std::unique_ptr<SetAs> setAs;
    std::unique_ptr<FileDrag> hostFiles;
    std::unique_ptr<MyApp> app;
    std::unique_ptr<QTemporaryDir> folder;
    // Paths the host was asked to open; SetUp's replacement action fills it and starts no
    // application.
    QStringList opened;
    test::QtWarningCapture qml;

    void SetUp() override {
        // The bus writes its address to standard output, and without forking it stays our child,
        // which TearDown can kill.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10'000));
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());
        // Two named connections, one for the file manager and one for the host, so a call crosses
        // the bus as between two programs. TearDown closes them by these names.
        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        desktop.registerService(QStringLiteral("org.freedesktop.FileManager1"));
        desktop.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                               QDBusConnection::ExportAllSlots);
        DesktopActions actions = DesktopActions::onBus(QDBusConnection::connectToBus(address, QStringLiteral("host")));
        // Replaced before SetAs receives the actions. Answering true tells the caller that the
        // file was opened.
        actions.open = [this](const QString& path, std::function<void(bool)> answer) {
            opened << path;
            answer(true);
        };
        setAs = std::make_unique<SetAs>(messenger.hostEnd(), actions);
        hostFiles = std::make_unique<FileDrag>(messenger.hostEnd(), &window, QGuiApplication::clipboard());
        // The channels now point at a member of this fixture, so TearDown installs null before the
        // messenger goes.
        PlatformChannels::install(&messenger.libraryEnd());
        workspaceScope = std::make_unique<WorkspaceContextScope>(
            WorkspaceContext{.workspace = &services.workspace, .fileDrag = &fileDrag});

        // Under the home folder, as Get Info shows a location relative to it.
        folder = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/sheets-XXXXXX"));
        ASSERT_TRUE(QDir().mkpath(folder->filePath(QStringLiteral("Inbox"))));
        // 1,536 bytes are 1.5 times 1,024, the 1.5 KB that the menu, the tile and the details
        // show.
        ASSERT_TRUE(test::writeFile(folder->filePath(QStringLiteral("report.pdf")), QByteArray(1536, 'x')));

        // Started before the app is built, so warnings from loading the QML count as well.
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        test::drainEvents();
        tabs().openFolder(folder->path());
        // The page may know its listing before the tiles are made, so the wait asks for both: two
        // items in the page's order and a visible Inbox tile. Tests can then look up tiles at
        // once.
        ASSERT_TRUE(test::runUntil([&] {
            VelkWorkspacePage* page = topPage();
            return page && page->folder() == folder->path() && page->order().size() == 2 && item("fileItem:Inbox");
        }));
    }
    void TearDown() override {
        // The app goes first, while the window, channels and bus it uses still exist, and the
        // events left are handled before the warning capture ends, so warnings from closing count.
        // The bus is killed last, after both connections to it are closed.
        app.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
        hostFiles.reset();
        setAs.reset();
        PlatformChannels::install(nullptr);
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    // Searches depth first and returns the first match. A hidden item counts as absent, which is
    // why tests can wait for null to see a panel or tip go. `from` narrows the search to one tile
    // or pane.
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name && from->isVisible())
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return find(window.contentItem(), name); }
    VelkTabs& tabs() const { return *item(QStringLiteral("desktopShell"))->property("tabs").value<VelkTabs*>(); }
    // Walks from the first pane to its page stack, the page on top and that page's model. A stack,
    // page or files page not yet there gives null, so a wait can call it repeatedly.
    VelkWorkspacePage* topPage() const {
        QQuickItem* stack = find(item(QStringLiteral("tabPane0")), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        QQuickItem* page = top ? find(top, QStringLiteral("filesPage")) : nullptr;
        return page ? page->property("model").value<VelkWorkspacePage*>() : nullptr;
    }
    // Gives window coordinates for mouse events. A missing item is recorded as a failure and gives
    // (0, 0), so the test goes on.
    QPoint centreOf(const QString& name) const {
        QQuickItem* target = item(name);
        EXPECT_NE(target, nullptr) << name.toStdString();
        return target ? target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint() : QPoint();
    }
    // Returns once rows are visible, which may be before the menu takes clicks; choose() waits for
    // that.
    void rightClick(const QString& name) {
        QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, centreOf(name));
        ASSERT_TRUE(test::runUntil([this] { return !rows().isEmpty(); }));
    }
    QList<QQuickItem*> rows() const {
        QList<QQuickItem*> found;
        collect(window.contentItem(), QStringLiteral("menuRow"), found);
        return found;
    }
    static void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>& found) {
        if (from->objectName() == name && from->isVisible())
            found.append(from);
        for (QQuickItem* child : from->childItems())
            collect(child, name, found);
    }
    // Values come in row order, so an index found in one field's list fits another's: the position
    // of Copy among the labels is also the position of its shortcut.
    QStringList menu(const char* field) const {
        QStringList values;
        for (QQuickItem* row : rows())
            values.append(row->property("entry").toMap().value(QString::fromLatin1(field)).toString());
        return values;
    }
    void choose(const QString& label) {
        // The menu grows in before its rows take the pointer.
        QQuickItem* panel = item(QStringLiteral("menuPanel"));
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(test::runUntil([panel] { return panel->isEnabled() && panel->opacity() >= 1; }));
        test::runUntil([panel] { return panel->parentItem()->property("a").toDouble() >= 1; }, 2000);
        for (QQuickItem* row : rows()) {
            if (row->property("entry").toMap().value(QStringLiteral("label")).toString() != label)
                continue;
            QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                              row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            // Waiting for the rows to go keeps the next rightClick from taking this menu's rows
            // for its own.
            ASSERT_TRUE(test::runUntil([this] { return rows().isEmpty(); }));
            return;
        }
        FAIL() << "no row " << label.toStdString();
    }
    // One drag event of another application's files at `at`.
    bool send(QEvent::Type type, QPoint at, const QMimeData& data) {
        std::unique_ptr<QDropEvent> event;
        // Both actions are offered, so when the source file stays, that is the window's choice of
        // copying.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        if (type == QEvent::DragEnter)
            event = std::make_unique<QDragEnterEvent>(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        else if (type == QEvent::DragMove)
            event = std::make_unique<QDragMoveEvent>(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        else
            event = std::make_unique<QDropEvent>(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from not accepted, a true result means a handler in the window took the event.
        event->setAccepted(false);
        QCoreApplication::sendEvent(&window, event.get());
        test::drainEvents();
        return event->isAccepted();
    }
};

} // namespace

TEST_F(WorkspaceDesktopTest, AFilesMenuReadsItsTypeAndShowsItInTheFileManager) {
    const QString report = folder->filePath(QStringLiteral("report.pdf"));
    rightClick(QStringLiteral("fileItem:report.pdf"));
    QQuickItem* menuRoot = item(QStringLiteral("menuPanel"))->parentItem();
    EXPECT_EQ(menuRoot->property("title").toString(), "report.pdf");
    EXPECT_EQ(menuRoot->property("subtitle").toString(), "PDF document · 1.5 KB");
    const QStringList labels = menu("label");
    for (const char* label : {"Open with default app", "Copy", "Copy Path", "Share", "Add to favorites", "Select",
                              "Get Info", "Show in Files"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
    EXPECT_EQ(menu("shortcut").at(labels.indexOf("Copy")), "Ctrl+C");
    EXPECT_EQ(menu("shortcut").at(labels.indexOf("Get Info")), "Ctrl+I");
    EXPECT_EQ(topPage()->picked(), QStringList{report});

    choose(QStringLiteral("Show in Files"));
    ASSERT_TRUE(test::runUntil([this] { return !fileManager.shown.isEmpty(); }));
    // The file manager gets a file URI, percent-encoded where needed, while the opener below gets
    // a plain path.
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(report).toString(QUrl::FullyEncoded)});

    rightClick(QStringLiteral("fileItem:report.pdf"));
    choose(QStringLiteral("Open with default app"));
    ASSERT_TRUE(test::runUntil([this] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{report});

    rightClick(QStringLiteral("fileItem:report.pdf"));
    choose(QStringLiteral("Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);
    EXPECT_EQ(services.toasts.message(), "Path copied");
}

TEST_F(WorkspaceDesktopTest, AFolderAndASelectionHaveTheirOwnMenusAndGetInfoShowsTheFacts) {
    rightClick(QStringLiteral("fileItem:Inbox"));
    QQuickItem* menuRoot = item(QStringLiteral("menuPanel"))->parentItem();
    EXPECT_EQ(menuRoot->property("title").toString(), "Inbox");
    EXPECT_EQ(menuRoot->property("subtitle").toString(), "Folder");
    EXPECT_EQ(menu("label").first(), "Open");
    EXPECT_TRUE(menu("label").contains("Show in Files"));
    choose(QStringLiteral("Get Info"));
    ASSERT_TRUE(test::runUntil([this] { return item(QStringLiteral("fileDetails")) != nullptr; }));
    QObject* facts = item(QStringLiteral("fileDetails"))->property("facts").value<QObject*>();
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->property("name").toString(), "Inbox");
    // For example sheets-a1B2c3/Inbox: the last six characters of the folder are random, so the
    // expected text is computed.
    EXPECT_EQ(facts->property("location").toString(), QDir(QDir::homePath()).relativeFilePath(folder->filePath("Inbox")));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([this] { return item(QStringLiteral("fileDetails")) == nullptr; }));

    // Ctrl+A then a secondary click on one of the selected items: the selection's menu.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(QStringLiteral("fileItem:report.pdf")));
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    test::drainEvents();
    // A click on an item already selected keeps the selection, so the menu speaks for both, Inbox
    // and the report.
    rightClick(QStringLiteral("fileItem:report.pdf"));
    EXPECT_EQ(item(QStringLiteral("menuPanel"))->parentItem()->property("title").toString(), "2 items");
    // The comparison minds case: this menu spells Favorites with a capital, the single file's menu
    // does not.
    EXPECT_TRUE(menu("label").contains("Add to Favorites"));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([this] { return rows().isEmpty(); }));

    // Ctrl+I on the selection's lead opens its details.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(QStringLiteral("fileItem:report.pdf")));
    test::drainEvents();
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([this] { return item(QStringLiteral("fileDetails")) != nullptr; }));
    // Fetched anew, as the earlier pane was closed. A file's facts may come in later, so type and
    // size are read once `ready` holds.
    facts = item(QStringLiteral("fileDetails"))->property("facts").value<QObject*>();
    ASSERT_TRUE(test::runUntil([facts] { return facts->property("ready").toBool(); }));
    EXPECT_EQ(facts->property("type").toString(), "PDF document");
    EXPECT_EQ(facts->property("size").toString(), "1.5 KB");
    EXPECT_FALSE(facts->property("modified").toString().isEmpty());
}

// The line under a tile tells more while the pointer rests on it. The tip, like a folder's drop
// target, is made only where it is needed.
TEST_F(WorkspaceDesktopTest, ATilesLineShowsItsDetailsWhileThePointerRestsOnIt) {
    QQuickItem* report = item(QStringLiteral("fileItem:report.pdf"));
    ASSERT_NE(report, nullptr);
    // find() passes over hidden items, so this holds whether the tip is not made or merely not
    // shown.
    EXPECT_EQ(find(report, QStringLiteral("hoverTip")), nullptr);
    EXPECT_EQ(find(report, QStringLiteral("folderDrop")), nullptr);
    EXPECT_NE(find(item(QStringLiteral("fileItem:Inbox")), QStringLiteral("folderDrop")), nullptr);

    QQuickItem* line = find(report, QStringLiteral("tileLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->property("text").toString().startsWith(QStringLiteral("1.5 KB  \u00B7  ")));
    QTest::mouseMove(&window, line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint());
    ASSERT_TRUE(test::runUntil([&] { return find(report, QStringLiteral("hoverTip")) != nullptr; }));
    EXPECT_TRUE(find(report, QStringLiteral("hoverTip"))->property("text").toString()
                    .startsWith(QStringLiteral("PDF file \u00B7 1.5 KB \u00B7 Modified ")));

    // Ten pixels below the tile's top the pointer is still on the tile but off its line, so the
    // tip has to follow the line.
    QTest::mouseMove(&window, report->mapToScene(QPointF(report->width() / 2, 10)).toPoint());
    EXPECT_TRUE(test::runUntil([&] { return find(report, QStringLiteral("hoverTip")) == nullptr; }));
}

TEST_F(WorkspaceDesktopTest, MoveToAsksForAFolderInThePickerAndMovesThere) {
    const QString report = folder->filePath(QStringLiteral("report.pdf"));
    rightClick(QStringLiteral("fileItem:report.pdf"));
    choose(QStringLiteral("Move to…"));
    ASSERT_TRUE(test::runUntil([this] { return item(QStringLiteral("pickerFolder:Inbox")) != nullptr; }));
    QObject* picker = item(QStringLiteral("folderPicker"))->property("picker").value<QObject*>();
    EXPECT_EQ(picker->property("heading").toString(), "Move to");
    EXPECT_EQ(picker->property("subtitle").toString(), "report.pdf");
    // It opens where the item lives, where it already is.
    EXPECT_EQ(picker->property("folder").toString(), folder->path());
    // Moving into the same folder would change nothing, so the button is off until another folder
    // is opened.
    EXPECT_EQ(picker->property("primaryLabel").toString(), "Already here");
    EXPECT_FALSE(item(QStringLiteral("pickerChoose"))->isEnabled());
    // Each folder row says what the folder holds, and how that was counted when hovered.
    QQuickItem* caption = find(item(QStringLiteral("pickerFolder:Inbox")), QStringLiteral("pickerCaption"));
    ASSERT_NE(caption, nullptr);
    // Inbox is empty, hence zero items and zero bytes; the count may arrive after the row, so it
    // is awaited.
    EXPECT_TRUE(test::runUntil([caption] { return caption->property("text").toString() == "0 items \u00B7 0 B"; }))
        << caption->property("text").toString().toStdString();
    EXPECT_EQ(find(caption, QStringLiteral("pickerCaptionTip"))->property("text").toString(),
              "Items directly inside this folder \u00B7 size includes files in subfolders");

    // A click on the row opens the folder inside the picker and moves nothing yet; the button then
    // names the new target.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(QStringLiteral("pickerFolder:Inbox")));
    ASSERT_TRUE(test::runUntil([&] {
        return picker->property("folder").toString() == folder->filePath(QStringLiteral("Inbox")) &&
               !picker->property("loading").toBool();
    }));
    EXPECT_EQ(picker->property("primaryLabel").toString(), "Move to Inbox");
    ASSERT_TRUE(test::runUntil([this] { return item(QStringLiteral("pickerChoose"))->isEnabled(); }));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(QStringLiteral("pickerChoose")));
    const QString moved = folder->filePath(QStringLiteral("Inbox/report.pdf"));
    // Both halves are needed: a copy would leave the report behind, and a deletion would not bring
    // it to Inbox.
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo(moved).isFile() && !QFileInfo::exists(report); }));
}

TEST_F(WorkspaceDesktopTest, AddFilesOnThePagesMenuOpensTheFileChooserForThePagesFolder) {
    // The point 200 pixels below the centre lies clear of the two tiles, so the page's own menu
    // opens.
    QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, centreOf(QStringLiteral("pageDrop")) + QPoint(0, 200));
    ASSERT_TRUE(test::runUntil([this] { return !rows().isEmpty(); }));
    choose(QStringLiteral("Add Files…"));
    // The dialog is looked up as a QObject child, since item() walks the visible visual items and
    // would not find it there.
    QObject* chooser = item(QStringLiteral("filesPage"))->findChild<QObject*>(QStringLiteral("addFilesDialog"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(test::runUntil([chooser] { return chooser->property("visible").toBool(); }));
    EXPECT_EQ(chooser->property("target").toString(), folder->path());
    QMetaObject::invokeMethod(chooser, "reject");
    EXPECT_TRUE(test::runUntil([chooser] { return !chooser->property("visible").toBool(); }));
}

TEST_F(WorkspaceDesktopTest, FilesDroppedFromAnotherApplicationLandWhereTheyAreDropped) {
    QTemporaryDir elsewhere;
    const QString photo = elsewhere.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(test::writeFile(photo, "jpeg"));
    QMimeData data;
    // The uri-list format ends its lines with CR LF and wants encoded URIs.
    data.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(photo).toEncoded() + "\r\n");

    // On the subfolder: it lands inside, and the page's selection stays as it was.
    const QPoint onInbox = centreOf(QStringLiteral("fileItem:Inbox"));
    // Enter, move and drop come in the order of a real drag. The wait for the hover shows that the
    // folder, not the page around it, has taken the drag before the file is let go.
    send(QEvent::DragEnter, onInbox, data);
    EXPECT_TRUE(test::runUntil([this] { return item(QStringLiteral("folderDrop")) &&
                                              item(QStringLiteral("folderDrop"))->property("hovering").toBool(); }));
    send(QEvent::DragMove, onInbox + QPoint(1, 1), data);
    EXPECT_TRUE(send(QEvent::Drop, onInbox + QPoint(1, 1), data));
    const QString inInbox = folder->filePath(QStringLiteral("Inbox/notes.txt"));
    // The copy is made under its own name (never over an item that appears there meanwhile), so
    // the name shows before the bytes are all in: what counts is what it ends up holding.
    EXPECT_TRUE(test::runUntil([&] { return test::readFile(inInbox) == "jpeg"; })) << test::readFile(inInbox).toStdString();
    EXPECT_TRUE(QFileInfo(photo).isFile()); // a copy: the other application keeps its file
    // Nothing new is in the page's own folder, so nothing is selected.
    EXPECT_TRUE(topPage()->picked().isEmpty());

    // On the page around the items: it lands in the page's folder and is selected.
    const QPoint empty = centreOf(QStringLiteral("pageDrop")) + QPoint(0, 200);
    send(QEvent::DragEnter, empty, data);
    send(QEvent::DragMove, empty + QPoint(2, 0), data);
    EXPECT_TRUE(send(QEvent::Drop, empty + QPoint(2, 0), data));
    const QString here = folder->filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo(here).isFile(); }));
    // The file can be on disk before the page lists it, so the selection is awaited separately.
    ASSERT_TRUE(test::runUntil([&] { return topPage()->picked() == QStringList{here}; }));
}

#include "workspace_desktop_test.moc"
