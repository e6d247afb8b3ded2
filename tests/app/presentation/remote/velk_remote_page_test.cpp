// A connected device's folder as its page reads and works it, against a real peer server in
// the same process: searching the device, its information sheet, its trash, downloads into a
// chosen folder, saves of the viewer's copy, a drag out of the window that fetches the file only
// when it is dropped, and the page's rows, search and sheets.

#include "tests/app/presentation/remote/velk_remote_page_fixture.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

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
