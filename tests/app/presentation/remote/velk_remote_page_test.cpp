// A connected device's folder as its page reads and works it, against a real peer server in
// the same process: searching the device, its information sheet, its trash, downloads into a
// chosen folder, a drag out of the window that fetches the file only when it is dropped, the
// page's own uploads with their line and stop, and files copied on this computer pasted in.

#include "app/main/window_wiring.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/my_app.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_file_drag.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/presentation/remote/velk_remote_opening.h"
#include "app/presentation/remote/velk_remote_rows.h"
#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/remote/velk_remote_trash.h"
#include "app/presentation/remote/velk_remote_words.h"
#include "app/presentation/viewers/velk_file_facts.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "app/services/transfers/peer_stream_proxy.h"
#include "app/services/transfers/peer_streams.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"
#include "app/services/files/file_view_preferences.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_services.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QMimeData>
#include <QDropEvent>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <QElapsedTimer>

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

// The device as a page in a window reaches it: the app's services, the shared view choices
// (tiles or rows), and the device through `client`.
struct PageDevice {
    PageDevice(std::shared_ptr<SecurePeerClient> client, bool grid)
        : views(services.settings), devices(optionsFor(std::move(client))), scope(contextFor()) {
        await(views.setGrid(grid));
    }
    RemoteDevicesOptions optionsFor(std::shared_ptr<SecurePeerClient> client) {
        RemoteDevicesOptions options;
        options.transfers = &services.transfers;
        options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
        options.clientOf = [client](const QString&) { return client; };
        options.views = &views;
        return options;
    }
    RemoteContext contextFor() {
        RemoteContext context = services.remoteContext();
        context.remoteDevices = &devices;
        return context;
    }

    TestServices services;
    FileViewPreferences views;
    RemoteDevices devices;
    RemoteContextScope scope;
};

// The labels of the rows of the menu open in the scene under `from`.
QStringList menuLabels(QQuickItem* from) {
    QStringList labels;
    if (from->objectName() == QLatin1String("menuRow") && from->isVisible())
        labels.append(from->property("entry").toMap().value(QStringLiteral("label")).toString());
    for (QQuickItem* child : from->childItems())
        labels += menuLabels(child);
    return labels;
}

// A page's scene in a window of its own, shown.
struct PageWindow {
    explicit PageWindow(QSize size) { window.resize(size); }
    // Makes `qml` and puts it in the window; a failure carries the component's errors.
    ::testing::AssertionResult show(const QByteArray& qml) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        made.reset(component.create());
        if (!made)
            return ::testing::AssertionFailure() << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        return ::testing::AssertionSuccess();
    }

    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

class VelkRemotePageTest : public RemoteDeviceTest {
protected:
    // The device takes uploads too.
    void joinFeatures() override {
        m_inbox = InboxFeature::joining(*m_service);
        m_uploads = UploadFeature::joining(*m_service, {m_inbox->receiveParts(), {}});
    }
    void open(std::shared_ptr<SecurePeerClient> client) {
        FilesHandOffOptions handOff;
        handOff.cacheFolder = m_base + "/cache";
        handOff.pull.transfers = m_pulls.get();
        m_handOff = std::make_unique<FilesHandOff>(std::move(handOff));
        RemoteDevicesOptions options;
        options.transfers = m_pulls.get();
        options.clip = &m_clip;
        options.handOff = m_handOff.get();
        options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
        options.clientOf = [client](const QString&) { return client; };
        m_devices = std::make_unique<RemoteDevices>(std::move(options));
        RemoteContext context;
        context.settings = m_settings.get();
        context.remoteDevices = m_devices.get();
        context.fileDrag = &m_drag;
        context.streams = m_streams;
        m_toasts.setHasLayer(true);
        m_scope = std::make_unique<RemoteContextScope>(context);
        m_kitScope = std::make_unique<KitContextScope>(KitContext{.toasts = &m_toasts});
        m_folder = std::make_unique<VelkRemoteFolder>();
        m_folder->setFingerprint(client->fingerprint());
        ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    }
    void TearDown() override {
        m_folder.reset();
        m_kitScope.reset();
        m_scope.reset();
        m_devices.reset();
        RemoteDeviceTest::TearDown();
    }

    std::shared_ptr<InboxFeature> m_inbox;
    std::shared_ptr<UploadFeature> m_uploads;
    VelkFileDrag m_drag;
    VelkToasts m_toasts{std::make_unique<QtKitTimer>()};
    PeerClipSlot m_clip;
    std::unique_ptr<FilesHandOff> m_handOff;
    std::unique_ptr<RemoteDevices> m_devices;
    std::unique_ptr<RemoteContextScope> m_scope;
    std::unique_ptr<KitContextScope> m_kitScope;
    std::unique_ptr<VelkRemoteFolder> m_folder;
    PeerStreams* m_streams = nullptr;
};

TEST_F(VelkRemotePageTest, AVideoPlaysHereFromItsStreamAndThePageLetsGoOfItWhenItGoes) {
    const QByteArray film(90'000, 'v');
    put(m_root + "/clip.mp4", film);
    PeerStreamProxy proxy;
    PeerStreams streams(proxy, [this] { return m_base + "/tmp"; });
    m_streams = &streams;
    open(paired(PeerPermission::read));
    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::streamOpened);

    m_folder->openFile("/clip.mp4");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }));
    const QString path = opened.at(0).at(0).toString();
    EXPECT_EQ(QFileInfo(path).fileName(), "clip.mp4") << "its name tells the viewer the kind";
    EXPECT_FALSE(QFileInfo::exists(path)) << "no copy is made";
    const std::optional<QUrl> address = streams.uriFor(path);
    ASSERT_TRUE(address);
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(*address)));
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), film);

    // The page holds only the stream it opened last.
    put(m_root + "/other.mkv", "other");
    m_folder->refresh();
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/other.mkv"); }));
    m_folder->openFile("/other.mkv");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 2; }));
    EXPECT_FALSE(streams.isStream(path));
    const QString second = opened.at(1).at(0).toString();
    EXPECT_TRUE(streams.isStream(second));
    m_folder.reset();
    EXPECT_FALSE(streams.isStream(second)) << "the page that opened it held it last";
}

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
              VelkRemoteWords::counted(metrics.itemCount, "item") + ", " + LocalFilesService::formatSize(metrics.totalBytes));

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

// A rename keeps the file's bytes under the new name; a copy pasted as a move into another
// folder of the device leaves its first place and lets go of the clip; a name that would leave
// the folder is refused by the device and changes nothing.
TEST_F(VelkRemotePageTest, RenameAndMoveChangeTheDevice) {
    open(paired(PeerPermission::edit));
    m_folder->rename("/report.pdf", " summary.pdf ");
    // Neither the folder nor the root's newest files name the old file any more.
    ASSERT_TRUE(runUntil([this] {
        const QStringList shown = pathsIn(m_folder->items());
        return shown.contains("/summary.pdf") && !shown.contains("/report.pdf") && !m_folder->busy();
    })) << pathsIn(m_folder->items()).join(", ").toStdString();
    EXPECT_FALSE(QFile::exists(m_root + "/report.pdf"));

    m_folder->copy({"/summary.pdf"});
    ASSERT_TRUE(m_clip.clip().has_value());
    m_folder->setPath("/Trip");
    ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    m_folder->paste(true);
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/Trip/summary.pdf") && !m_folder->busy(); }));
    EXPECT_FALSE(QFile::exists(m_root + "/summary.pdf"));
    QFile moved(m_root + "/Trip/summary.pdf");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "pdf");
    EXPECT_FALSE(m_clip.clip().has_value());

    const QStringList before = treeOf(m_root);
    m_folder->rename("/Trip/summary.pdf", "../escaped.pdf");
    ASSERT_TRUE(runUntil([this] { return !m_folder->busy(); }));
    drainEvents();
    EXPECT_EQ(treeOf(m_root), before);
}

// A picture's item carries a thumbnail address that yields the device's picture of it; a PDF
// opens in the viewer from a private copy, which goes with the page.
TEST_F(VelkRemotePageTest, PicturesShowThumbnailsAndAPdfOpensInTheViewerFromAPrivateCopy) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(m_root + "/photo.png"));
    open(m_client);
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/photo.png"); }));

    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::copyOpened);
    m_folder->openFile("/report.pdf");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }));
    const QString copy = opened.at(0).at(0).toString();
    EXPECT_EQ(QFileInfo(copy).fileName(), "report.pdf");
    EXPECT_FALSE(copy.startsWith(m_root));
    EXPECT_EQ(readFile(copy), "pdf");

    QString thumb;
    for (const QVariant& item : m_folder->items()) {
        if (item.toMap().value("path").toString() == "/photo.png")
            thumb = item.toMap().value("thumb").toString();
    }
    const QString prefix = "image://" + VelkRemoteThumbs::kProvider + "/";
    ASSERT_TRUE(thumb.startsWith(prefix)) << thumb.toStdString();
    VelkRemoteThumbs thumbs;
    std::unique_ptr<QQuickImageResponse> response(thumbs.requestImageResponse(thumb.mid(prefix.size()), QSize()));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(runUntil([&] { return finished.count() > 0; }, 10'000));
    const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    const QImage shown = texture->image();
    ASSERT_FALSE(shown.isNull());
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 60);

    m_folder.reset();
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(copy); }));
}

// The viewer shows a file of the device from a copy made just now: the size and time it shows
// are those the device gave for the file, not the copy's.
TEST_F(VelkRemotePageTest, AFileOpenedFromTheDeviceShowsItsOwnTimeNotItsCopys) {
    const QDateTime written(QDate(2021, 3, 4), QTime(10, 20, 30));
    {
        QFile report(m_root + "/report.pdf");
        ASSERT_TRUE(report.open(QIODevice::ReadWrite));
        ASSERT_TRUE(report.setFileTime(written, QFileDevice::FileModificationTime));
    }
    open(m_client);
    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::copyOpened);
    m_folder->openFile("/report.pdf");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }));
    const QString copy = opened.at(0).at(0).toString();
    const QVariantMap origin = opened.at(0).at(1).toMap();
    EXPECT_EQ(origin.value("path").toString(), "/report.pdf");
    EXPECT_NE(QFileInfo(copy).lastModified(), written) << "the copy is as old as its fetch";

    VelkFileFacts facts;
    facts.setPath(copy);
    facts.setOrigin(origin);
    ASSERT_TRUE(runUntil([&] { return facts.known(); }));
    drainEvents();
    EXPECT_EQ(facts.modified(), written);
    EXPECT_EQ(facts.size(), 3.0);
    EXPECT_TRUE(facts.line().endsWith(LocalFilesService::formatWhen(written))) << facts.line().toStdString();

    // A file of this computer keeps its own facts.
    facts.setOrigin({});
    ASSERT_TRUE(runUntil([&] { return facts.known() && facts.modified() != written; }));
    EXPECT_EQ(facts.modified(), QFileInfo(copy).lastModified());
}

// Every kind but a video opens in the window's viewer from a private copy: a text file, and a
// program, which the viewer shows and never runs.
TEST_F(VelkRemotePageTest, TextAndProgramsOpenInTheViewerFromACopy) {
    put(m_root + "/notes.txt", "notes");
    put(m_root + "/setup.sh", "echo hi");
    open(m_client);
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/setup.sh"); }));
    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::copyOpened);
    const int before = m_toasts.serial();
    for (const auto& [path, bytes] : {std::pair{"/notes.txt", "notes"}, std::pair{"/setup.sh", "echo hi"}}) {
        SCOPED_TRACE(path);
        const int count = opened.count();
        m_folder->openFile(path);
        ASSERT_TRUE(runUntil([&] { return opened.count() == count + 1; }));
        const QString copy = opened.last().at(0).toString();
        EXPECT_EQ(QFileInfo(copy).fileName(), QString(path).mid(1));
        EXPECT_FALSE(copy.startsWith(m_root));
        EXPECT_EQ(readFile(copy), bytes);
        EXPECT_EQ(opened.last().at(1).toMap().value("path").toString(), path);
    }
    EXPECT_EQ(m_toasts.serial(), before) << "nothing went wrong, so nothing is said";
}

// The view's image reader owns a picture's response on its own thread and drops it when it likes:
// a picture let go of before its fetch began is never asked of the device and is answered at
// once, the answer comes on the response's own thread, and an answer arriving after the
// response and the devices went lands nowhere.
TEST_F(VelkRemotePageTest, APictureLetGoOfIsNotFetchedAndALateAnswerLandsNowhere) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (const char* name : {"/early.png", "/late.png"})
        ASSERT_TRUE(picture.save(m_root + name));
    int asked = 0;
    RemoteDevicesOptions options;
    options.clientOf = [&asked, client = m_client](const QString&) {
        ++asked;
        return client;
    };
    auto devices = std::make_unique<RemoteDevices>(std::move(options));
    RemoteContext context;
    context.remoteDevices = devices.get();
    const RemoteContextScope scope(context);
    VelkRemoteThumbs thumbs;
    const auto idOf = [&](const QString& path) { return VelkRemoteThumbs::idOf({m_client->fingerprint(), path, 0, 0}); };
    QThread reader;
    reader.start();
    const auto onReader = [&](QQuickImageResponse* response) {
        response->moveToThread(&reader);
        return response;
    };
    const auto deleteOnReader = [](QQuickImageResponse* response) {
        QMetaObject::invokeMethod(response, [response] { delete response; }, Qt::BlockingQueuedConnection);
    };

    {
        std::unique_ptr<QQuickImageResponse> dropped(thumbs.requestImageResponse(idOf("/early.png"), QSize()));
        QSignalSpy finished(dropped.get(), &QQuickImageResponse::finished);
        dropped->cancel();
        EXPECT_EQ(finished.count(), 1);
        drainEvents();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(asked, 0);
    }

    QQuickImageResponse* answered = onReader(thumbs.requestImageResponse(idOf("/early.png"), QSize(16, 16)));
    std::atomic<QThread*> reportedOn = nullptr;
    QObject::connect(answered, &QQuickImageResponse::finished, answered,
                     [&reportedOn] { reportedOn = QThread::currentThread(); }, Qt::DirectConnection);
    ASSERT_TRUE(runUntil([&] { return reportedOn.load() != nullptr; }, 10'000));
    EXPECT_EQ(reportedOn.load(), &reader);
    const std::unique_ptr<QQuickTextureFactory> texture(answered->textureFactory());
    ASSERT_TRUE(texture);
    const QImage shown = texture->image();
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(shown.pixelColor(shown.width() / 2, shown.height() / 2).blue(), 200);
    deleteOnReader(answered);

    // The fetch is on its way when its response and the devices go.
    const int before = asked;
    QQuickImageResponse* abandoned = onReader(thumbs.requestImageResponse(idOf("/late.png"), QSize()));
    ASSERT_TRUE(runUntil([&] { return asked > before; }));
    deleteOnReader(abandoned);
    devices.reset();
    drainEvents();
    reader.quit();
    reader.wait();
}

TEST_F(VelkRemotePageTest, AReadOnlyDeviceShowsItAndNeitherTrashesNorRestores) {
    open(m_client);
    EXPECT_EQ(m_folder->info("/report.pdf").value("access").toString(), "Read only");
    const QStringList before = treeOf(m_root);
    m_folder->trash({"/report.pdf"});
    m_folder->restore("anything");
    m_folder->rename("/report.pdf", "summary.pdf");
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

// The viewer's copy of a file of the device is saved whole under a free name in the folder the
// user picked, which is offered next time; a copy that cannot be saved leaves nothing behind.
TEST_F(VelkRemotePageTest, TheViewersCopyIsSavedWholeUnderAFreeNameAndAFailureLeavesNoPart) {
    open(m_client);
    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::copyOpened);
    m_folder->openFile("/report.pdf");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }));
    const QString copy = opened.at(0).at(0).toString();
    ASSERT_TRUE(writeFile(m_local + "/report.pdf", "mine"));

    m_folder->saveCopy(copy, m_local);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message().startsWith("Saved to "); }));
    EXPECT_EQ(m_toasts.message(), "Saved to " + QFileInfo(m_local).fileName());
    EXPECT_EQ(readFile(m_local + "/report (1).pdf"), "pdf");
    EXPECT_EQ(readFile(m_local + "/report.pdf"), "mine");
    EXPECT_EQ(m_settings->getString(RemoteDownloadFolder::kSettingKey), m_local);

    // A folder that is not there takes nothing.
    const QString gone = m_local + "/gone";
    m_folder->saveCopy(copy, gone);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message() == "Could not save it on this computer"; }));
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(QFileInfo::exists(m_local + "/report (2).pdf.part"));
}

// A save started from the viewer keeps its copy while it reads it: the page going meanwhile
// lets go of the copy only once the save has it whole.
TEST_F(VelkRemotePageTest, ASaveUnderWayKeepsTheViewersCopyUntilItIsWhole) {
    const QByteArray big(8'000'000, 'p');
    put(m_root + "/big.pdf", big);
    open(m_client);
    QSignalSpy opened(m_folder.get(), &VelkRemoteFolder::copyOpened);
    m_folder->openFile("/big.pdf");
    ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }, 20000));
    const QString copy = opened.at(0).at(0).toString();
    const QString copyFolder = QFileInfo(copy).absolutePath();

    m_folder->saveCopy(copy, m_local);
    m_folder.reset();
    ASSERT_TRUE(runUntil([this] { return m_toasts.message().startsWith("Saved to "); }, 20000));
    EXPECT_EQ(readFile(m_local + "/big.pdf"), big);
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(copyFolder); }));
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

// The page's rows and selection follow the folder's items: tiles wrap with the width, changing
// only the rows that differ; clicks pick as on the local pages, and a refresh keeps what is
// still on show selected.
TEST_F(VelkRemotePageTest, RowsAndSelectionFollowTheFoldersItems) {
    open(paired(PeerPermission::edit));
    m_folder->setPath("/Trip");
    ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && pathsIn(m_folder->items()).contains("/Trip/a.jpg"); }));
    VelkRemoteRows rows;
    rows.setFolder(m_folder.get());
    EXPECT_EQ(rows.rowCount(), 0) << "no rows before the page has a width";
    const auto cut = [&rows] {
        QStringList out;
        for (int i = 0; i < rows.rowCount(); ++i) {
            const QModelIndex at = rows.index(i);
            out << QStringLiteral("%1 %2:%3+%4%5")
                       .arg(at.data(VelkRemoteRows::KindRole).toString())
                       .arg(at.data(VelkRemoteRows::SectionRole).toInt())
                       .arg(at.data(VelkRemoteRows::StartRole).toInt())
                       .arg(at.data(VelkRemoteRows::CountRole).toInt())
                       .arg(at.data(VelkRemoteRows::LastRole).toBool() ? " last" : "");
        }
        return out;
    };
    rows.setWidth(1144);
    EXPECT_EQ(cut(), (QStringList{"title 0:0+0", "tiles 0:0+2 last", "title 1:0+0", "tiles 1:0+1 last"}));
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    // Too narrow for two folders side by side: one more row, the others kept.
    rows.setWidth(300);
    EXPECT_EQ(cut(), (QStringList{"title 0:0+0", "tiles 0:0+1", "tiles 0:1+1 last", "title 1:0+0", "tiles 1:0+1 last"}));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(VelkRemoteRows::columnsAcross(1144, VelkRemoteRows::kFolderTile), 5);
    EXPECT_EQ(VelkRemoteRows::columnsAcross(1144, VelkRemoteRows::kFileTile), 4);

    const QStringList order = pathsIn(m_folder->items());
    ASSERT_EQ(order, (QStringList{"/Trip/day 2", "/Trip/empty", "/Trip/a.jpg"}));
    const struct {
        const char* name;
        QString path;
        int modifiers;
        QStringList chosen;
    } clicks[] = {
        {"a plain click", "/Trip/day 2", 0, {"/Trip/day 2"}},
        {"shift reaches from the anchor", "/Trip/a.jpg", Qt::ShiftModifier, order},
        {"ctrl takes one away", "/Trip/empty", Qt::ControlModifier, {"/Trip/day 2", "/Trip/a.jpg"}},
        {"ctrl puts it back", "/Trip/empty", Qt::ControlModifier, order},
        {"a plain click again", "/Trip/a.jpg", 0, {"/Trip/a.jpg"}},
        {"shift back to the top", "/Trip/day 2", Qt::ShiftModifier, order},
        {"ctrl takes the anchor's end away", "/Trip/empty", Qt::ControlModifier, {"/Trip/day 2", "/Trip/a.jpg"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.name);
        rows.click(c.path, c.modifiers);
        EXPECT_EQ(rows.chosen(), c.chosen);
    }

    // A refresh keeps the selection; an item gone from the device leaves it.
    const int revision = rows.selectionRevision();
    m_folder->refresh();
    ASSERT_TRUE(runUntil([this] { return !m_folder->busy(); }));
    EXPECT_EQ(rows.chosen(), (QStringList{"/Trip/day 2", "/Trip/a.jpg"}));
    EXPECT_EQ(rows.selectionRevision(), revision);
    ASSERT_TRUE(QFile::remove(m_root + "/Trip/a.jpg"));
    m_folder->refresh();
    ASSERT_TRUE(runUntil([this] { return !m_folder->busy() && !pathsIn(m_folder->items()).contains("/Trip/a.jpg"); }));
    EXPECT_EQ(rows.chosen(), QStringList{"/Trip/day 2"});
    EXPECT_FALSE(rows.isSelected("/Trip/a.jpg"));

    rows.selectAll();
    EXPECT_EQ(rows.chosen(), (QStringList{"/Trip/day 2", "/Trip/empty"}));
    rows.clear();
    EXPECT_TRUE(rows.chosen().isEmpty());
}

// The page in a window: rows when the list is chosen, the search field narrowing the device,
// and the information and trash sheets reading the device.
TEST_F(VelkRemotePageTest, ThePageShowsRowsSearchesAndOpensItsSheets) {
    const std::shared_ptr<SecurePeerClient> editor = paired(PeerPermission::edit);
    const PageDevice device(editor, false);

    test::QtWarningCapture qml;
    qml.start();
    {
        PageWindow shown(QSize(1000, 800));
        QQuickWindow& window = shown.window;
        ASSERT_TRUE(shown.show(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Remote
            Item {
                width: 1000; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent }
                VelkOverlayHost { anchors.fill: parent }
            })"));
        auto* page = shown.root->property("page").value<QQuickItem*>();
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
        // Only a folder's tile makes folder art: the art follows its screen, and a page whose
        // thousands of file tiles all did so took minutes to go.
        const std::function<int(QQuickItem*)> arts = [&](QQuickItem* item) {
            int n = QString::fromLatin1(item->metaObject()->className()).startsWith("VelkFolderArt") ? 1 : 0;
            for (QQuickItem* child : item->childItems())
                n += arts(child);
            return n;
        };
        ASSERT_TRUE(find("remoteItem:folders:Trip"));
        EXPECT_EQ(arts(find("remoteItem:folders:Trip")), 1);
        EXPECT_EQ(arts(find("remoteItem:files:report.pdf")), 0);
        QQuickItem* search = find("remoteSearch");
        ASSERT_TRUE(search);
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:recent:b.jpg") || find("remoteItem:recent:a.jpg"); }));
        search->setProperty("text", "b.jp");
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:b.jpg") != nullptr; }));
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:report.pdf") == nullptr; }));
        search->setProperty("text", "");

        // The shared row: a folder's row counts its items once the device answered, and each
        // row's options button opens the item's menu under it.
        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:report.pdf") && find("remoteItem:folders:Trip"); }));
        ASSERT_TRUE(runUntil([&] {
            QQuickItem* amount = below(find("remoteItem:folders:Trip"), "entryRowAmount");
            return amount && QRegularExpression("^[0-9,]+ items?$").match(amount->property("text").toString()).hasMatch();
        }));
        QQuickItem* more = below(find("remoteItem:files:report.pdf"), "moreButton");
        ASSERT_TRUE(more);
        EXPECT_EQ(more->property("tooltip").toString(), "Options for report.pdf");
        const QPoint centre = more->mapToScene(QPointF(more->width() / 2, more->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).contains("Download to this computer"); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).isEmpty(); }));

        // The desktop's file-manager keys: Return opens the selected folder.
        QMetaObject::invokeMethod(page, "select", Q_ARG(QVariant, QStringLiteral("/Trip")), Q_ARG(QVariant, 0));
        page->forceActiveFocus();
        QSignalSpy opened(page, SIGNAL(openFolder(QString, QString)));
        QTest::keyClick(&window, Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return opened.count() == 1; }));
        EXPECT_EQ(opened.first().first().toString(), "/Trip");
        // The folder was read before its page is asked for: the page made for it shows its items
        // at once, without reading them again.
        {
            VelkRemoteFolder next;
            next.setFingerprint(editor->fingerprint());
            next.setPath("/Trip");
            EXPECT_FALSE(next.loading());
            EXPECT_FALSE(next.busy());
            EXPECT_TRUE(pathsIn(next.items()).contains("/Trip/a.jpg"));
            // Taken once: another page of the same folder reads it itself.
            VelkRemoteFolder again;
            again.setFingerprint(editor->fingerprint());
            again.setPath("/Trip");
            EXPECT_TRUE(again.loading());
            ASSERT_TRUE(runUntil([&] { return !again.loading(); }));
            EXPECT_EQ(pathsIn(again.items()), pathsIn(next.items()));
        }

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

// The tiles of a device's folder: a video carries its play mark, a chosen tile its check, a
// folder tile its count and the fan of its newest pictures, asked of the device and with its
// hidden files left out, on a card in the folders' colour; a hovered tile lifts and a pressed
// one gives; the view button shows the layout in use; the Menu key opens the chosen item's menu.
TEST_F(VelkRemotePageTest, TilesMarkVideosAndTheChosenAndFolderTilesPeekAndCount) {
    put(m_root + "/clip.mp4", "film");
    const PageDevice device(m_client, true);

    test::QtWarningCapture qml;
    qml.start();
    {
        PageWindow shown(QSize(1200, 800));
        QQuickWindow& window = shown.window;
        ASSERT_TRUE(shown.show(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Remote
            Item {
                width: 1200; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent }
                VelkOverlayHost { anchors.fill: parent }
            })"));
        auto* page = shown.root->property("page").value<QQuickItem*>();
        page->setProperty("fingerprint", m_client->fingerprint());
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
        const auto shows = [&](const QString& item, const QString& mark) {
            QQuickItem* tile = find(item);
            QQuickItem* found = tile ? below(tile, mark) : nullptr;
            return found && found->isVisible();
        };

        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:clip.mp4") && find("remoteItem:folders:Trip"); }));
        EXPECT_TRUE(shows("remoteItem:files:clip.mp4", "playMark"));
        EXPECT_FALSE(shows("remoteItem:files:report.pdf", "playMark"));
        EXPECT_TRUE(below(find("remoteItem:files:report.pdf"), "moreButton"));

        ASSERT_TRUE(runUntil([&] {
            QQuickItem* line = below(find("remoteItem:folders:Trip"), "remoteItemLine");
            return line && line->property("text").toString().endsWith(" items");
        }));
        QQuickItem* peek = below(find("remoteItem:folders:Trip"), "remotePeek");
        ASSERT_TRUE(peek);
        ASSERT_TRUE(runUntil([&] { return !peek->property("entries").toList().isEmpty(); }));
        QStringList peeked;
        for (const QVariant& entry : peek->property("entries").toList())
            peeked.append(entry.toMap().value("path").toString());
        EXPECT_EQ(peeked, QStringList{"/Trip/a.jpg"});
        // With pictures fanned over its art the folder's card takes the folders' warm colour.
        QQuickItem* folderFace = below(find("remoteItem:folders:Trip"), "remoteFolderFace");
        ASSERT_TRUE(folderFace);
        EXPECT_EQ(folderFace->property("base").value<QColor>(),
                  find("remoteItem:folders:Trip")->property("folderTint").value<QColor>());

        // A hovered tile rises by 2/200 of its height; a press makes it give.
        QQuickItem* clip = find("remoteItem:files:clip.mp4");
        const QPoint onClip = clip->mapToScene(QPointF(clip->width() / 2, 40)).toPoint();
        QTest::mouseMove(&window, onClip);
        ASSERT_TRUE(runUntil([&] { return clip->property("lift").toDouble() == clip->height() * 2 / 200; }));
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, onClip);
        QQuickItem* press = below(clip, "remotePress");
        ASSERT_TRUE(press);
        EXPECT_TRUE(press->property("pressed").toBool());
        EXPECT_DOUBLE_EQ(press->property("pressedScale").toDouble(), 0.985);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, onClip);
        EXPECT_FALSE(press->property("pressed").toBool());
        QTest::mouseMove(&window, QPoint(2, 2));
        ASSERT_TRUE(runUntil([&] { return clip->property("lift").toDouble() == 0; }));

        // The view button shows the layout in use and opens the view's choices.
        QQuickItem* chip = find("remoteViewChip");
        ASSERT_TRUE(chip && chip->isVisible());
        EXPECT_EQ(chip->width(), 36);
        QQuickItem* view = find("remoteView");
        ASSERT_TRUE(view);
        EXPECT_GE(view->width(), 36);
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint());
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).contains("as List"); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).isEmpty(); }));
        // At the root the device is drawn, as its own face or as the glyph of a device.
        const auto visibleNamed = [&](const QString& name) { QQuickItem* found = find(name); return found && found->isVisible(); };
        EXPECT_TRUE(visibleNamed("remoteDeviceFace") || visibleNamed("remoteDeviceGlyph"));

        EXPECT_FALSE(shows("remoteItem:files:report.pdf", "entryCheck"));
        QMetaObject::invokeMethod(page, "select", Q_ARG(QVariant, QStringLiteral("/report.pdf")), Q_ARG(QVariant, 0));
        ASSERT_TRUE(runUntil([&] { return shows("remoteItem:files:report.pdf", "entryCheck"); }));
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        page->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_Menu);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).contains("Download to this computer"); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

// Reading everything again (the link came back, the device's space was cleaned) drops what its
// folder tiles peeked, which are otherwise kept a while.
TEST_F(VelkRemotePageTest, ReadingEverythingAgainDropsWhatTheFolderTilesPeeked) {
    open(m_client);
    auto* peeker = qobject_cast<FolderPeeker*>(m_folder->peeker());
    ASSERT_TRUE(peeker);
    const auto peeked = [&] {
        QStringList paths;
        for (const LocalEntry& entry : await(peeker->of("/Trip")))
            paths.append(entry.path);
        return paths;
    };
    EXPECT_EQ(peeked(), QStringList{"/Trip/a.jpg"});
    put(m_root + "/Trip/sea.png", "sea");
    EXPECT_EQ(peeked(), QStringList{"/Trip/a.jpg"}) << "kept";
    m_folder->refresh();
    EXPECT_EQ(peeked().size(), 2);
}

// A large folder: the page makes only the tiles in sight, packs them as the grid wraps (five
// folders or four files across 1144 pixels), reaches the last file by scrolling, and a tile set
// aside for reuse holds no name and asks for no picture.
TEST_F(VelkRemotePageTest, ALargeFolderMakesOnlyTheTilesOnScreen) {
    for (int i = 0; i < 7; ++i)
        QDir().mkpath(m_root + QStringLiteral("/Many/dir%1").arg(i));
    for (int i = 0; i < 400; ++i)
        put(m_root + QStringLiteral("/Many/photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "x");
    const PageDevice device(m_client, true);

    test::QtWarningCapture qml;
    qml.start();
    {
        PageWindow shown(QSize(1200, 800));
        QQuickWindow& window = shown.window;
        ASSERT_TRUE(shown.show(R"(
            import QtQuick
            import Parvolan.Remote
            Item {
                width: 1200; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent; path: "/Many" }
            })"));
        auto* page = shown.root->property("page").value<QQuickItem*>();
        page->setProperty("fingerprint", m_client->fingerprint());

        const std::function<void(QQuickItem*, std::vector<QQuickItem*>&)> collect = [&](QQuickItem* item, std::vector<QQuickItem*>& out) {
            for (QQuickItem* child : item->childItems()) {
                if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkRemoteItem"))
                    out.push_back(child);
                collect(child, out);
            }
        };
        const auto tiles = [&] {
            std::vector<QQuickItem*> out;
            collect(window.contentItem(), out);
            return out;
        };
        const auto named = [&](const QString& prefix) {
            std::vector<QQuickItem*> out;
            for (QQuickItem* tile : tiles())
                if (tile->objectName().startsWith(prefix) && tile->isVisible())
                    out.push_back(tile);
            return out;
        };
        const auto top = [&](QQuickItem* item) { return item->mapToItem(window.contentItem(), QPointF(0, 0)).y(); };
        const auto perRow = [&](const std::vector<QQuickItem*>& row) {
            return std::count_if(row.begin(), row.end(), [&](QQuickItem* tile) { return std::abs(top(tile) - top(row.front())) < 0.5; });
        };
        ASSERT_TRUE(runUntil([&] { return named("remoteItem:files:").size() >= 4; }));
        // The device has no picture of these files: once it said so, a tile shows its kind.
        QQuickItem* photo = named("remoteItem:files:").front();
        QQuickItem* picture = nullptr;
        QQuickItem* kindTile = nullptr;
        for (QQuickItem* child : photo->findChildren<QQuickItem*>()) {
            if (child->inherits("QQuickImage"))
                picture = child;
            else if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkKindTile"))
                kindTile = child;
        }
        ASSERT_TRUE(picture && kindTile);
        ASSERT_TRUE(runUntil([&] { return picture->property("status").toInt() == 1; }, 10'000));
        EXPECT_TRUE(kindTile->isVisible());
        EXPECT_FALSE(picture->isVisible());

        // Seven folders wrap after five, the files after four; far fewer than 400 tiles exist.
        const std::vector<QQuickItem*> folders = named("remoteItem:folders:");
        ASSERT_EQ(folders.size(), 7u);
        EXPECT_EQ(perRow(folders), 5);
        const std::vector<QQuickItem*> files = named("remoteItem:files:");
        EXPECT_EQ(perRow(files), 4);
        EXPECT_LT(tiles().size(), 120u);
        auto* title = page->findChild<QQuickItem*>("remoteTitle");
        ASSERT_TRUE(title);
        EXPECT_GE(top(title), 0);

        // The last file comes into sight at the end of the list.
        const QVariantList sections = page->property("sections").toList();
        ASSERT_FALSE(sections.isEmpty());
        const QVariantList items = sections.last().toMap().value("items").toList();
        ASSERT_EQ(items.size(), 400);
        const QString last = "remoteItem:files:" + items.last().toMap().value("name").toString();
        QQuickItem* list = page->findChild<QQuickItem*>("remoteItems");
        ASSERT_TRUE(list);
        ASSERT_TRUE(runUntil([&] {
            list->setProperty("contentY", list->property("originY").toReal() + list->property("contentHeight").toReal() - list->height());
            return !named(last).empty();
        }));
        EXPECT_LT(tiles().size(), 120u);
        // A tile waiting for reuse neither names an item nor keeps asking for its picture.
        int waiting = 0;
        for (QQuickItem* tile : tiles()) {
            if (tile->property("shown").toBool())
                continue;
            ++waiting;
            EXPECT_TRUE(tile->objectName().isEmpty());
            for (QQuickItem* image : tile->findChildren<QQuickItem*>()) {
                if (image->inherits("QQuickImage")) {
                    EXPECT_TRUE(image->property("source").toUrl().isEmpty()) << tile->property("modelData").toMap().value("name").toString().toStdString();
                }
            }
        }
        // The jump to the end set rows aside, so the check above met some.
        EXPECT_GT(waiting, 0);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

// Files of this computer held over a device's folder: a veil says where a drop sends them, and
// the drop uploads them; files dragged out of a device's page are no upload and raise no veil,
// nor does a device that only lets this computer read.
TEST_F(VelkRemotePageTest, FilesHeldOverAFolderShowWhereADropSendsThemAndTheDropUploadsThem) {
    put(m_local + "/held.txt", "held");
    QMimeData held;
    held.setUrls({QUrl::fromLocalFile(m_local + "/held.txt")});
    QMimeData promised;
    promised.setUrls({QUrl::fromLocalFile(m_local + "/held.txt")});
    promised.setData("application/x-parvolan-promised-files", "[]");
    for (const PeerPermission permission : {PeerPermission::edit, PeerPermission::read}) {
        SCOPED_TRACE(permission == PeerPermission::edit ? "edit" : "read");
        const PageDevice device(permission == PeerPermission::edit ? paired(PeerPermission::edit) : m_client, true);
        test::QtWarningCapture qml;
        qml.start();
        {
            PageWindow shown(QSize(1000, 700));
            ASSERT_TRUE(shown.show(R"(
                import QtQuick
                import Parvolan.Kit
                import Parvolan.Remote
                Item {
                    width: 1000; height: 700
                    property alias page: page
                    VelkRemoteFilesPage { id: page; anchors.fill: parent }
                    VelkOverlayHost { anchors.fill: parent }
                })"));
            auto* page = shown.root->property("page").value<QQuickItem*>();
            page->setProperty("fingerprint", m_client->fingerprint());
            QQuickItem* veil = page->findChild<QQuickItem*>("remoteDropVeil");
            ASSERT_TRUE(veil);
            const std::function<bool(QQuickItem*)> holdsReport = [&](QQuickItem* item) {
                for (QQuickItem* child : item->childItems())
                    if (child->objectName() == QLatin1String("remoteItem:files:report.pdf") || holdsReport(child))
                        return true;
                return false;
            };
            ASSERT_TRUE(runUntil([&] { return holdsReport(page); }));
            const QPoint centre(500, 400);
            const auto holdOver = [&](QMimeData& mime) {
                QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&shown.window, &enter);
                QDragMoveEvent move(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&shown.window, &move);
                test::drainEvents();
            };
            const auto leave = [&] {
                QDragLeaveEvent left;
                QCoreApplication::sendEvent(&shown.window, &left);
                test::drainEvents();
            };
            holdOver(promised);
            EXPECT_FALSE(veil->isVisible()) << "a device's own files dragged back";
            leave();
            holdOver(held);
            if (permission == PeerPermission::read) {
                EXPECT_FALSE(veil->isVisible());
                leave();
                continue;
            }
            ASSERT_TRUE(veil->isVisible());
            EXPECT_EQ(veil->findChild<QQuickItem*>("remoteDropWords")->property("text").toString(), "Drop to upload to dev-b");
            QDropEvent dropped(QPointF(centre), Qt::CopyAction, &held, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&shown.window, &dropped);
            EXPECT_TRUE(runUntil([&] { return QFile::exists(m_root + "/held.txt"); }));
            EXPECT_FALSE(veil->isVisible());
            test::drainEvents();
        }
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(VelkRemotePageTest, AnUploadShowsItsLineOneAtATimeAndLandsInTheFolder) {
    open(paired(PeerPermission::edit));
    put(m_local + "/first.txt", "first");
    put(m_local + "/second.txt", "second");
    m_folder->upload({m_local + "/first.txt"});
    ASSERT_TRUE(m_folder->sending());
    EXPECT_TRUE(m_folder->sendingText().startsWith("Uploading first.txt to dev-b"));
    // A second upload while one runs starts nothing.
    m_folder->upload({m_local + "/second.txt"});
    ASSERT_TRUE(runUntil([this] { return !m_folder->sending(); }));
    EXPECT_EQ(m_folder->sendingText(), "");
    EXPECT_TRUE(QFile::exists(m_root + "/first.txt"));
    EXPECT_FALSE(QFile::exists(m_root + "/second.txt"));
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/first.txt"); }));
}

TEST_F(VelkRemotePageTest, AStoppedUploadLeavesNoFileUnderItsName) {
    open(paired(PeerPermission::edit));
    put(m_local + "/big.bin", QByteArray(8 * 1024 * 1024, 'b'));
    m_folder->upload({m_local + "/big.bin"});
    ASSERT_TRUE(m_folder->sending());
    m_folder->stopSending();
    EXPECT_TRUE(m_folder->sendingStopping());
    ASSERT_TRUE(runUntil([this] { return !m_folder->sending(); }));
    EXPECT_FALSE(QFile::exists(m_root + "/big.bin"));
}

TEST_F(VelkRemotePageTest, FilesCopiedOnThisComputerArePastedIntoTheDeviceFolder) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    QStringList held;
    // Text copied on this computer: the host writes it into the folder the paste asks for.
    QString copiedText;
    QStringList pasteFolders;
    // What the host says when the clipboard's content did not come or could not be saved.
    QString hostError;
    QString hostReason;
    host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("readFiles")) {
            result.success(QVariant(held));
        } else if (call.method == QLatin1String("copyInto")) {
            const QString folder = call.arguments.toMap().value("folder").toString();
            pasteFolders.append(folder);
            if (!hostError.isEmpty()) {
                result.error(hostError, hostReason);
                return;
            }
            if (copiedText.isEmpty()) {
                result.success(QVariant(QStringList()));
                return;
            }
            put(folder + "/Pasted text.txt", copiedText.toUtf8());
            // A path outside the folder asked for is never taken.
            result.success(QVariant(QStringList{folder + "/Pasted text.txt", m_local + "/elsewhere.txt"}));
        } else {
            result.success();
        }
    });
    PlatformChannels::install(&messenger.libraryEnd());
    open(paired(PeerPermission::edit));
    m_folder->setPath("/Trip");
    ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    // Nothing copied: nothing is sent.
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return !m_folder->busy(); }));
    EXPECT_EQ(m_toasts.message(), "Nothing to paste. Copy files first.");
    // Something copied that could not be read is not "nothing": it says so, in the host's words
    // when it has some.
    hostError = QStringLiteral("unreadable");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message() == "Could not read what was copied" && !m_folder->busy(); }));
    hostError = QStringLiteral("not_saved");
    hostReason = QStringLiteral("No space left on device");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message() == "No space left on device" && !m_folder->busy(); }));
    hostError.clear();
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(pasteFolders.last()); })) << "its folder is gone too";
    // Text copied: it arrives as a file, and the folder it went through is gone.
    put(m_local + "/elsewhere.txt", "not this");
    copiedText = QStringLiteral("a note");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_root + "/Trip/Pasted text.txt") && !m_folder->busy(); }));
    EXPECT_FALSE(QFile::exists(m_root + "/Trip/elsewhere.txt"));
    ASSERT_EQ(pasteFolders.size(), 4);
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(pasteFolders.last()); }));
    copiedText.clear();
    put(m_local + "/notes.txt", "notes");
    held = {m_local + "/notes.txt"};
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_root + "/Trip/notes.txt") && !m_folder->busy(); }));
    PlatformChannels::install(nullptr);
    QFile arrived(m_root + "/Trip/notes.txt");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "notes");
}

// The device's pages in the window, as a person walks them: a folder opened from its tile flies
// its peek's faces onto its files' tiles and back again, a folder with nothing to fan flies its
// art into its page's heading, and a picture opened from its tile flies into the viewer.
TEST_F(VelkRemotePageTest, ADevicesFoldersAndPicturesFlyWhereTheyOpen) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(m_root + "/photo.png"));
    ASSERT_TRUE(picture.save(m_root + "/Trip/sea.png"));
    put(m_root + "/Album/Day/x.jpg", "x");
    put(m_root + "/Album/Day/y.jpg", "y");
    const PageDevice device(m_client, true);
    test::QtWarningCapture qml;
    qml.start();
    {
        WindowParts windowParts;
        QQuickWindow window;
        window.resize(1200, 800);
        MyApp app(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const std::function<QQuickItem*(QQuickItem*, const QString&)> below = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
            if (!item)
                return nullptr;
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = below(child, name))
                    return found;
            }
            return nullptr;
        };
        const auto find = [&](const QString& name) { return below(app.root(), name); };
        // The page on top of the tab's stack, and an item of it.
        const auto topPage = [&]() -> QQuickItem* {
            QQuickItem* stack = find("pageStack");
            return stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        };
        const auto onTop = [&](const QString& name) { return below(topPage(), name); };
        const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const auto doubleClick = [&](QQuickItem* item) {
            QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, sceneRect(item).center().toPoint());
        };
        const auto entryPath = [](QQuickItem* face) {
            const QVariant entry = face->property("entry");
            if (entry.metaType() == QMetaType::fromType<QJSValue>())
                return entry.value<QJSValue>().property(QStringLiteral("path")).toString();
            return entry.toMap().value(QStringLiteral("path")).toString();
        };
        // The flights under way, and whether all have landed.
        const auto flying = [&](const char* shuttle) {
            QList<QQuickItem*> flights;
            for (QQuickItem* child : find("folderArrival")->childItems())
                if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool() &&
                    (!shuttle || below(child, QString::fromLatin1(shuttle))))
                    flights.append(child);
            return flights;
        };
        const auto landed = [&] {
            for (QQuickItem* child : find("folderArrival")->childItems())
                if (child->objectName().startsWith("folderFlight"))
                    return false;
            return true;
        };
        const auto ends = [](QQuickItem* flight) {
            const QPointF at = flight->mapToScene(QPointF(0, 0));
            return std::pair{flight->property("startRect").toRectF().translated(at), flight->property("endRect").toRectF().translated(at)};
        };

        auto* tabs = find("desktopShell")->property("tabs").value<VelkTabs*>();
        tabs->go(3);
        tabs->pushDevice("dev-b", m_client->fingerprint(), "/");
        QQuickItem* trip = nullptr;
        QQuickItem* peek = nullptr;
        ASSERT_TRUE(runUntil([&] {
            trip = onTop("remoteItem:folders:Trip");
            peek = trip ? below(trip, "remotePeek") : nullptr;
            return peek && peek->property("entries").toList().size() == 2 && below(peek, "peekCard1") &&
                   below(peek, "fan")->opacity() == 1;
        }, 10'000));
        // The device's first page shows: its tiles rise into place one after another.
        EXPECT_TRUE(below(trip, "remoteEntrance")->property("playing").toBool());
        ASSERT_TRUE(runUntil([&] { return below(trip, "remoteEntrance")->property("v").toDouble() == 1; }));
        QHash<QString, QRectF> faceRects;
        for (const char* name : {"peekCard0", "peekCard1"}) {
            QQuickItem* card = below(peek, QString::fromLatin1(name));
            faceRects.insert(entryPath(card), sceneRect(card));
        }
        EXPECT_EQ(QSet<QString>(faceRects.keyBegin(), faceRects.keyEnd()), (QSet<QString>{"/Trip/a.jpg", "/Trip/sea.png"}));
        // Each face shows the device's picture of its file, or its kind's card where the device
        // has none (a.jpg holds no picture).
        const auto kindCardShows = [&](const QString& path) {
            for (const char* name : {"peekCard0", "peekCard1"}) {
                QQuickItem* card = below(peek, QString::fromLatin1(name));
                if (entryPath(card) == path)
                    return below(card, "peekKindCard")->isVisible();
            }
            return false;
        };
        EXPECT_TRUE(runUntil([&] { return !kindCardShows("/Trip/sea.png"); }, 10'000));
        EXPECT_TRUE(kindCardShows("/Trip/a.jpg"));

        // Opened from its tile, each face flies onto the tile of its file on the folder's page,
        // which waits hidden until its face has landed.
        doubleClick(trip);
        QList<QQuickItem*> faces;
        ASSERT_TRUE(runUntil([&] { return (faces = flying("flyingFace")).size() == 2; }));
        QSet<QString> flown;
        for (QQuickItem* flight : faces) {
            const QString path = entryPath(below(flight, "flyingFace"));
            flown.insert(path);
            const auto [start, end] = ends(flight);
            EXPECT_NEAR(start.center().x(), faceRects.value(path).center().x(), 6) << "from its card: " << path.toStdString();
            QQuickItem* tile = below(onTop("remoteItem:files:" + QFileInfo(path).fileName()), "remoteHeroArea");
            ASSERT_TRUE(tile) << path.toStdString();
            EXPECT_NEAR(end.x(), sceneRect(tile).x(), 40) << "onto its file's tile: " << path.toStdString();
            EXPECT_EQ(tile->opacity(), 0) << "the tile waits for its face";
        }
        EXPECT_EQ(flown, (QSet<QString>{"/Trip/a.jpg", "/Trip/sea.png"}));
        // The faces' page shows its tiles at once, with no entrance of their own.
        EXPECT_FALSE(below(onTop("remoteItem:files:sea.png"), "remoteEntrance")->property("playing").toBool());
        ASSERT_TRUE(runUntil(landed));
        EXPECT_EQ(below(onTop("remoteItem:files:sea.png"), "remoteHeroArea")->opacity(), 1);

        // A folder whose peek has nothing to fan shows its art, which flies into its page's heading.
        QQuickItem* empty = nullptr;
        ASSERT_TRUE(runUntil([&] { return (empty = onTop("remoteItem:folders:empty")) && empty->width() > 0; }));
        runUntil([] { return false; }, 400);
        doubleClick(empty);
        QList<QQuickItem*> art;
        ASSERT_TRUE(runUntil([&] { return !(art = flying(nullptr)).isEmpty(); }));
        EXPECT_FALSE(below(art.first(), "flyingFace"));
        const auto [artStart, artEnd] = ends(art.first());
        EXPECT_NEAR(artStart.center().x(), sceneRect(empty).center().x(), 20) << "from the folder's tile";
        EXPECT_NEAR(artEnd.width(), 68, 1) << "the heading's art, not the tile's";
        ASSERT_TRUE(runUntil(landed));
        ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->property("remotePath").toString() == "/Trip/empty"; }));

        // Back in Trip, and back again to the device: each file's picture flies back onto its
        // face of Trip's tile, tilting and framing again.
        tabs->back();
        ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->property("remotePath").toString() == "/Trip" && landed(); }));
        // The way back has played out: the tiles stand where they stay, measured once they have
        // been still a while (on a busy machine they may still be rising into place).
        runUntil([] { return false; }, 400);
        QHash<QString, QRectF> tileRects;
        const auto measured = [&] {
            QHash<QString, QRectF> rects;
            for (const QString& path : {QStringLiteral("/Trip/a.jpg"), QStringLiteral("/Trip/sea.png")})
                if (QQuickItem* tile = below(onTop("remoteItem:files:" + QFileInfo(path).fileName()), "remoteHeroArea"))
                    rects.insert(path, sceneRect(tile));
            return rects;
        };
        QElapsedTimer still;
        still.start();
        ASSERT_TRUE(runUntil([&] {
            const QHash<QString, QRectF> now = measured();
            if (now != tileRects || now.size() < 2) {
                tileRects = now;
                still.restart();
            }
            return tileRects.size() == 2 && still.elapsed() >= 300;
        }));
        tabs->back();
        QList<QQuickItem*> returns;
        ASSERT_TRUE(runUntil([&] { return (returns = flying("returningFace")).size() == 2; }));
        for (QQuickItem* flight : returns) {
            const QString path = entryPath(below(flight, "returningFace"));
            const auto [start, end] = ends(flight);
            EXPECT_NEAR(start.center().x(), tileRects.value(path).center().x(), 6) << "from its file's tile: " << path.toStdString();
            EXPECT_NEAR(end.center().x(), faceRects.value(path).center().x(), 12) << "onto its card: " << path.toStdString();
        }
        ASSERT_TRUE(runUntil(landed));

        // A folder with no files of its own peeks into its subfolder: opened, each face flies onto
        // the same file's face on the subfolder's tile, turning to that face's tilt, and back.
        QQuickItem* album = nullptr;
        QQuickItem* albumPeek = nullptr;
        ASSERT_TRUE(runUntil([&] {
            album = onTop("remoteItem:folders:Album");
            albumPeek = album ? below(album, "remotePeek") : nullptr;
            return albumPeek && albumPeek->property("entries").toList().size() == 2 && below(albumPeek, "peekCard1") &&
                   below(albumPeek, "fan")->opacity() == 1;
        }));
        runUntil([] { return false; }, 300);
        doubleClick(album);
        QList<QQuickItem*> crossing;
        ASSERT_TRUE(runUntil([&] { return (crossing = flying("crossingFace")).size() == 2; }));
        QQuickItem* dayPeek = below(onTop("remoteItem:folders:Day"), "remotePeek");
        ASSERT_TRUE(dayPeek);
        for (QQuickItem* flight : crossing) {
            const QString path = entryPath(below(flight, "crossingFace"));
            QQuickItem* landing = nullptr;
            for (const char* name : {"peekCard0", "peekCard1"})
                if (QQuickItem* card = below(dayPeek, QString::fromLatin1(name)); card && entryPath(card) == path)
                    landing = card;
            ASSERT_TRUE(landing) << path.toStdString();
            EXPECT_NEAR(ends(flight).second.center().x(), sceneRect(landing).center().x(), 12) << "onto the subfolder's face: " << path.toStdString();
        }
        ASSERT_TRUE(runUntil(landed));
        tabs->back();
        ASSERT_TRUE(runUntil([&] { return flying("crossingFace").size() == 2; }));
        ASSERT_TRUE(runUntil(landed));

        // A picture of the device opened from its tile flies into the viewer once its copy is here.
        QQuickItem* photo = nullptr;
        ASSERT_TRUE(runUntil([&] {
            photo = below(onTop("remoteItem:files:photo.png"), "remoteHeroArea");
            return photo && photo->property("pictureSize").toSizeF().width() > 0;
        }, 10'000));
        doubleClick(photo);
        QQuickItem* flight = nullptr;
        ASSERT_TRUE(runUntil([&] { return (flight = find("viewerFlight")) && flight->property("flying").toBool(); }, 10'000));
        EXPECT_EQ(below(flight, "heroPicture")->property("sourceItem").value<QQuickItem*>(), photo);
        QQuickItem* landing = find("viewerLanding");
        ASSERT_TRUE(landing);
        EXPECT_NEAR(landing->width() / landing->height(), 64.0 / 48.0, 0.02) << "the picture's own shape, shown whole";
        ASSERT_TRUE(runUntil([&] { return !flight->property("flying").toBool(); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return find("fileViewer") == nullptr; }));

        // A narrow window draws the heading smaller: the title at 26 instead of 32.
        QQuickItem* title = onTop("remoteTitle");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 32);
        window.resize(560, 800);
        EXPECT_TRUE(runUntil([&] { return title->property("font").value<QFont>().pixelSize() == 26; }));
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}
