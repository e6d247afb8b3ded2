// A connected device's folder as its page reads and works it, against a real peer server in
// the same process: searching the device, its information sheet, its trash, downloads into a
// chosen folder, and a drag out of the window that fetches the file only when it is dropped.

#include "app/core/host/platform_channels.h"
#include "app/platform/velk_file_drag.h"
#include "app/presentation/context/app_context.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/presentation/remote/velk_remote_trash.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"
#include "app/services/files/file_view_preferences.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_services.h"
#include "toolkit/method_channel.h"

#include <QFile>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

QStringList pathsIn(const QVariantList& items, const QString& section = {}) {
    QStringList out;
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        if (section.isEmpty() || map.value("section").toString() == section)
            out.append(map.value("path").toString());
    }
    return out;
}

class VelkRemotePageTest : public RemoteDeviceTest {
protected:
    void open(std::shared_ptr<SecurePeerClient> client) {
        FilesHandOffOptions handOff;
        handOff.cacheFolder = m_base + "/cache";
        handOff.pull.transfers = m_pulls.get();
        m_handOff = std::make_unique<FilesHandOff>(std::move(handOff));
        RemoteDevicesOptions options;
        options.transfers = m_pulls.get();
        options.handOff = m_handOff.get();
        options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
        options.clientOf = [client](const QString&) { return client; };
        m_devices = std::make_unique<RemoteDevices>(std::move(options));
        AppContext context;
        context.settings = m_settings.get();
        context.transfers = m_pulls.get();
        context.remoteDevices = m_devices.get();
        context.fileDrag = &m_drag;
        m_scope = std::make_unique<AppContextScope>(context);
        m_folder = std::make_unique<VelkRemoteFolder>();
        m_folder->setFingerprint(client->fingerprint());
        ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    }
    void TearDown() override {
        m_folder.reset();
        m_scope.reset();
        m_devices.reset();
        RemoteDeviceTest::TearDown();
    }

    VelkFileDrag m_drag;
    std::unique_ptr<FilesHandOff> m_handOff;
    std::unique_ptr<RemoteDevices> m_devices;
    std::unique_ptr<AppContextScope> m_scope;
    std::unique_ptr<VelkRemoteFolder> m_folder;
};

TEST_F(VelkRemotePageTest, TheRootSearchesTheWholeDeviceAndABranchOnlyItsFolder) {
    open(paired(PeerPermission::edit));
    // The newest files join the root once the device's index came.
    ASSERT_TRUE(runUntil([this] { return !pathsIn(m_folder->items(), "recent").isEmpty(); }));
    EXPECT_EQ(pathsIn(m_folder->items(), "folders"), QStringList{"/Trip"});
    EXPECT_EQ(pathsIn(m_folder->items(), "files"), QStringList{"/report.pdf"});

    m_folder->setQuery("B.JP");
    EXPECT_TRUE(m_folder->searchAll());
    EXPECT_EQ(pathsIn(m_folder->items()), QStringList{"/Trip/day 2/b.jpg"});
    EXPECT_EQ(m_folder->filesTitle(), "Search results");
    m_folder->setQuery("nothing like it");
    EXPECT_TRUE(m_folder->items().isEmpty());
    EXPECT_EQ(m_folder->emptyBody(), "No file is named like that.");

    m_folder->setQuery("");
    m_folder->setCollection("Documents");
    EXPECT_EQ(pathsIn(m_folder->items()), QStringList{"/report.pdf"});
    EXPECT_EQ(m_folder->filesTitle(), "Documents");

    m_folder->setCollection("");
    m_folder->setPath("/Trip");
    ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    m_folder->setQuery("b.jpg");
    // Below the root only this folder is searched: b.jpg lies one folder deeper.
    EXPECT_FALSE(m_folder->searchAll());
    EXPECT_TRUE(m_folder->items().isEmpty());
    EXPECT_EQ(m_folder->emptyTitle(), "Nothing by that name");
}

TEST_F(VelkRemotePageTest, InformationTrashAndRestoreWorkOnTheDevice) {
    const std::shared_ptr<SecurePeerClient> editor = paired(PeerPermission::edit);
    open(editor);
    const QVariantMap trip = m_folder->info("/Trip");
    EXPECT_EQ(trip.value("where").toString(), "dev-b");
    EXPECT_EQ(trip.value("access").toString(), "You can edit");
    EXPECT_EQ(trip.value("footer").toString(), "On dev-b, over an encrypted link.");
    const QVariantMap report = m_folder->info("/report.pdf");
    EXPECT_EQ(report.value("size").toString(), LocalFilesService::formatSize(3));
    EXPECT_EQ(report.value("kindLabel").toString().isEmpty(), false);

    QJSEngine engine;
    engine.evaluate("var counted = ''");
    m_folder->countFolder("/Trip", engine.evaluate("(function (words) { counted = words })"));
    ASSERT_TRUE(runUntil([&] { return !engine.globalObject().property("counted").toString().isEmpty(); }));
    const RemoteFolderMetrics metrics = await(m_folder->files()->folderDetails("/Trip"));
    EXPECT_EQ(engine.globalObject().property("counted").toString(),
              VelkRemoteFolder::counted(metrics.itemCount, "item") + ", " + LocalFilesService::formatSize(metrics.totalBytes));

    m_folder->trash({"/report.pdf"});
    ASSERT_TRUE(runUntil([this] { return !QFile::exists(m_root + "/report.pdf") && !m_folder->busy(); }));
    VelkRemoteTrash trash;
    trash.setFolder(m_folder.get());
    trash.load();
    ASSERT_TRUE(runUntil([&] { return !trash.loading(); }));
    ASSERT_EQ(trash.items().size(), 1);
    const QVariantMap item = trash.items().first().toMap();
    EXPECT_EQ(item.value("name").toString(), "report.pdf");
    m_folder->restore(item.value("id").toString());
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_root + "/report.pdf"); }));
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/report.pdf"); }));
}

TEST_F(VelkRemotePageTest, AReadOnlyDeviceShowsItAndNeitherTrashesNorRestores) {
    open(m_client);
    EXPECT_EQ(m_folder->info("/report.pdf").value("access").toString(), "Read only");
    const QStringList before = treeOf(m_root);
    m_folder->trash({"/report.pdf"});
    m_folder->restore("anything");
    drainEvents();
    EXPECT_FALSE(m_folder->busy());
    EXPECT_EQ(treeOf(m_root), before);
}

TEST_F(VelkRemotePageTest, ADownloadGoesToTheChosenFolderWhichIsOfferedNextTime) {
    open(m_client);
    m_folder->downloadTo({"/report.pdf"}, m_local);
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_local + "/report.pdf"); }));
    ASSERT_TRUE(runUntil([this] { return !m_pulls->jobs().isEmpty() && m_pulls->jobs().last().state == VelkTransferState::done; }));
    QFile arrived(m_local + "/report.pdf");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "pdf");
    EXPECT_EQ(m_settings->getString(RemoteDownloadFolder::kSettingKey), m_local);

    QJSEngine engine;
    engine.evaluate("var start = ''");
    m_folder->chooseDownloadFolder(engine.evaluate("(function (root, at) { start = at })"));
    ASSERT_TRUE(runUntil([&] { return !engine.globalObject().property("start").toString().isEmpty(); }));
    EXPECT_EQ(engine.globalObject().property("start").toString(), m_local);
}

TEST_F(VelkRemotePageTest, AFileDraggedOutIsFetchedOnlyWhenTheReceiverTakesIt) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    std::optional<QVariantMap> started;
    host.setMethodCallHandler([&started](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("startPromiseDrag"))
            started = call.argumentMap();
        result.success();
    });
    PlatformChannels::install(&messenger.libraryEnd());
    open(m_client);
    m_folder->dragOut({"/report.pdf"});
    ASSERT_TRUE(runUntil([&] { return started.has_value(); }));
    EXPECT_EQ(started->value("items").toList().value(0).toMap().value("name").toString(), "report.pdf");
    EXPECT_FALSE(QFile::exists(m_local + "/dropped.pdf"));

    std::optional<toolkit::MethodOutcome> written;
    host.invokeMethod("writePromise",
                      QVariantMap{{"id", started->value("id")}, {"index", 0}, {"path", m_local + "/dropped.pdf"}},
                      [&written](toolkit::MethodOutcome outcome) { written = std::move(outcome); });
    ASSERT_TRUE(runUntil([&] { return written.has_value(); }));
    PlatformChannels::install(nullptr);
    EXPECT_TRUE(std::holds_alternative<QVariant>(*written));
    QFile arrived(m_local + "/dropped.pdf");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "pdf");
}

// The page in a window: rows when the list is chosen, the search field narrowing the device,
// and the information and trash sheets reading the device.
TEST_F(VelkRemotePageTest, ThePageShowsRowsSearchesAndOpensItsSheets) {
    const std::shared_ptr<SecurePeerClient> editor = paired(PeerPermission::edit);
    TestServices services;
    FileViewPreferences views(services.settings);
    RemoteDevicesOptions options;
    options.transfers = &services.transfers;
    options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
    options.clientOf = [editor](const QString&) { return editor; };
    options.views = &views;
    RemoteDevices devices(std::move(options));
    AppContext context = services.context();
    context.remoteDevices = &devices;
    const AppContextScope scope(context);
    await(views.setGrid(false));

    test::QtWarningCapture qml;
    qml.start();
    {
        QQuickWindow window;
        window.resize(1000, 800);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Remote
            Item {
                width: 1000; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent }
                VelkOverlayHost { anchors.fill: parent }
            })",
                          QUrl());
        std::unique_ptr<QObject> made(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto* root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        auto* page = root->property("page").value<QQuickItem*>();
        ASSERT_TRUE(page);
        page->setProperty("fingerprint", editor->fingerprint());
        // Items a Repeater made are the scene's children, not the objects'.
        const std::function<QQuickItem*(QQuickItem*, const QString&)> below = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = below(child, name))
                    return found;
            }
            return nullptr;
        };
        const auto find = [&](const QString& name) { return below(window.contentItem(), name); };

        // The list shows rows, and the search at the root looks through the whole device.
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:report.pdf") != nullptr; }));
        EXPECT_EQ(find("remoteItem:files:report.pdf")->height(), 58);
        QQuickItem* search = find("remoteSearch");
        ASSERT_TRUE(search);
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:recent:b.jpg") || find("remoteItem:recent:a.jpg"); }));
        search->setProperty("text", "b.jp");
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:b.jpg") != nullptr; }));
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:report.pdf") == nullptr; }));
        search->setProperty("text", "");

        const QVariant report = QVariantMap{{"path", "/report.pdf"}};
        QMetaObject::invokeMethod(page, "info", Q_ARG(QVariant, report));
        ASSERT_TRUE(runUntil([&] { return find("remoteInfoName") != nullptr; }));
        EXPECT_EQ(find("remoteInfoName")->property("text").toString(), "report.pdf");
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return find("remoteInfoName") == nullptr; }));

        QMetaObject::invokeMethod(page, "restoreFromTrash");
        ASSERT_TRUE(runUntil([&] {
            QQuickItem* sheet = find("remoteTrash");
            return sheet && !sheet->property("loading").toBool();
        }));
        QQuickItem* empty = find("remoteTrashEmpty");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(find("remoteTrash")->property("error").toString().isEmpty()) << find("remoteTrash")->property("error").toString().toStdString();
        // The sheet's rows rise into place after it opened.
        EXPECT_TRUE(runUntil([&] { return empty->isVisible(); }));
        EXPECT_EQ(empty->property("title").toString(), "Trash is empty");
        QTest::keyClick(&window, Qt::Key_Escape);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
