// A paired device's wider reads of this device's files, both ends in one process on loopback:
// the index, search and folder sizes within the scope, pictures of files made by the host's
// decoders and kept by the remote picture cache, streams of a file's ranges through the
// loopback proxy, and the transfer list's record of an upload.

#include "app/core/async/worker.h"
#include "app/core/store/settings_store.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/files/remote_file_feeds.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/private_temp.h"
#include "app/services/transfers/transfer_center.h"
#include "host/media/media_decoder.h"
#include "tests/support/peer_server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Missing bytes and bytes that do not decode both leave the image null, whose size is 0×0, so a
// caller comparing sizes sees a plain mismatch and needs no check of its own first.
QSize pictureSize(const std::optional<QByteArray>& bytes) {
    QImage image;
    if (bytes)
        image.loadFromData(*bytes);
    return image.size();
}

// Stands in for the host's thumbnail channel with the host's own decoders: the picture is
// fitted into the asked box and kept as a JPEG file, whose path is the answer.
Task<QVariant> hostThumbnail(QString folder, QString method, QVariantMap arguments) {
    // A method other than "thumbnail" gets the same invalid QVariant as a file that could not be
    // pictured, so the asker has a single form of "no picture" to handle.
    if (method != QLatin1String("thumbnail"))
        co_return QVariant();
    const QString path = arguments.value(QStringLiteral("path")).toString();
    const QString kind = arguments.value(QStringLiteral("kind")).toString();
    const int side = arguments.value(QStringLiteral("size")).toInt();
    // The lambda captures its inputs by value, so it holds no reference into this coroutine's
    // frame while the worker runs it.
    auto making = [folder, path, kind, side]() -> QVariant {
        const QSize box(side, side);
        std::optional<QImage> image;
        // A kind that matches none of these branches leaves the optional empty and ends in the
        // invalid answer below, just as a failed decode does.
        if (kind == QLatin1String("image"))
            image = media::readImage(path, box);
        else if (kind == QLatin1String("pdf"))
            image = media::renderPdfPage(path, box);
        else if (kind == QLatin1String("video"))
            image = media::videoFrame(path, box).image;
        if (!image || image->isNull())
            return QVariant();
        // The name comes from the source path alone, not the asked size, so a second request for
        // the same file overwrites its earlier JPEG.
        const QString file = folder + QLatin1Char('/') + QString::number(qHash(path)) + QStringLiteral(".jpg");
        QFile out(file);
        // write gives -1 on an error and 0 for an empty encoding, and both count as no picture. On
        // success the QFile closes as the lambda returns, so the bytes are flushed before the path
        // reaches the asker.
        if (!out.open(QIODevice::WriteOnly) || out.write(media::jpeg(*image, 80)) <= 0)
            return QVariant();
        return file;
    };
    co_return co_await inWorker(std::move(making));
}

// The format is given as PNG, so the path's suffix does not decide it. The check is an EXPECT
// because ASSERT macros need a function that returns void, and this one hands the path back.
QString writePicture(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Sizes are in points, 72 to the inch, so 612×792 is a US Letter page of 8.5×11 inches. Margins
// are cleared so that the drawing area is the whole page.
QString writePdf(const QString& path, QSizeF points) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins({});
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 100, 100), Qt::blue);
    // Ending the painter finishes the document on disk, so the path is ready to read once it is
    // returned.
    painter.end();
    return path;
}

// A two-second 320×240 video made by the ffmpeg tool, or "" when it cannot.
QString writeVideo(const QString& path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // A machine without the tool gets the empty string, which callers take as leave to skip their
    // video checks instead of failing.
    if (tool.isEmpty())
        return {};
    QProcess process;
    // The "-y" lets ffmpeg overwrite an existing file instead of asking on a terminal nobody
    // watches. The yuv420p pixel format is the one that common H.264 decoders accept.
    process.start(tool, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=320x240:rate=10:duration=2", "-pix_fmt", "yuv420p", path});
    // waitForFinished is false both when the tool fails to start and when a minute is not enough.
    // A crash is told apart from a normal exit before the exit code is looked at.
    const bool made = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    return made ? path : QString();
}

// A parsed HTTP response. The status stays 0 when no connection was made, so such a failure shows
// up as a wrong status in the test that asked.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Names match without regard to case, and the first matching line wins. Splitting at '\n'
    // leaves a '\r' on each line, which trimmed() removes along with the space after the colon. An
    // absent header gives an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// One plain request to the stream proxy, read until it closes the connection.
Answer fetch(const QUrl& url, const QByteArray& extra = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    // The socket's state changes only as events are processed, so the wait goes through runUntil.
    // A blocking wait on the socket could hold up the proxy, which runs in this same process.
    if (!runUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    // The path goes out percent-encoded, since a raw space would break the request line.
    // "Connection: close" makes the disconnect mark the end of the body. Each header line in extra
    // must bring its own "\r\n", because the blank line is added right after it.
    socket.write("GET " + url.path(QUrl::FullyEncoded).toLatin1() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
    QByteArray raw;
    runUntil(
        [&] {
            raw += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        20'000);
    // Takes whatever is still buffered when the wait ends, whether that was the close or the time
    // limit running out.
    raw += socket.readAll();
    Answer answer;
    const qsizetype split = raw.indexOf("\r\n\r\n");
    answer.head = raw.left(split);
    // The body starts after the four bytes of the blank line. A reply cut off before that line has
    // no body, rather than having its headers taken for one.
    answer.body = split < 0 ? QByteArray() : raw.mid(split + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits of the code start at index 9:
    // "HTTP/1.1 206" gives 206. Text that is no number gives 0.
    answer.status = raw.mid(9, 3).toInt();
    return answer;
}

// Fixture for a device reading a small tree of known files. The server runs with its files, inbox
// and upload features joined, and each test pairs the devices it needs, with or without a scope.
class RemoteReadsTest : public PeerServerTest {
protected:
    void SetUp() override {
        PeerServerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the steps below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        // The lengths matter to the folder size tests: these three files hold 5, 6 and 11 bytes.
        // The fourth file lies beside the root, so its name or text in an answer means a read got
        // out.
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/alpha notes.txt"), "alpha"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/deep/beta notes.txt"), "beta!!"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Shared/gamma notes.txt"), "gamma-gamma"));
        ASSERT_TRUE(writeFile(m_base + QStringLiteral("/outside/secret notes.txt"), "secret"));
        ASSERT_TRUE(QDir().mkpath(m_base + QStringLiteral("/thumbs")));
        m_host = std::bind_front(&hostThumbnail, m_base + QStringLiteral("/thumbs"));
        // The lambda looks m_host up at each call instead of copying it, which is what lets a test
        // assign another host after SetUp and have this same queue use it.
        m_queue = std::make_unique<Thumbnails>(
            [this](QString method, QVariantMap arguments) { return m_host(std::move(method), std::move(arguments)); },
            [](QString) -> Task<std::optional<QByteArray>> { co_return std::nullopt; },
            [](int ms, std::function<void()> fire) { QTimer::singleShot(ms, std::move(fire)); });
        makeServer(loopbackOptions(), true);
        // The features join before the service starts, so their routes are there for the first
        // request. The inbox comes before the uploads, which take their receiving parts from it.
        m_files = RemoteFilesFeature::joining(*m_service, *m_queue);
        m_inbox = InboxFeature::joining(*m_service);
        m_uploads = UploadFeature::joining(*m_service, {m_inbox->receiveParts(), {}});
        await(m_service->start());
    }

    // Sends one request straight to the server with a token of the test's choosing, so a test can
    // see the status, headers and refusal text of a target that the client calls would not build.
    PeerAnswer ask(const QByteArray& target, const QString& token, const QByteArray& method = "GET",
                   const QByteArray& body = {}) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(), {method, target, token, {}, body});
    }
    static QStringList pathsOf(const QList<RemoteEntry>& entries) {
        QStringList out;
        for (const RemoteEntry& entry : entries)
            out.append(entry.path);
        // The walk gives entries in the file system's order, so paths are sorted before they are
        // compared with a fixed list.
        out.sort();
        return out;
    }
    static QStringList pathsOf(const QList<RemoteSearchHit>& hits) {
        QStringList out;
        for (const RemoteSearchHit& hit : hits)
            out.append(hit.path);
        out.sort();
        return out;
    }
    // Describes a file as it stands on disk, with its size and modification time in milliseconds.
    // The wire path starts with a slash and is appended to the root as it is.
    RemoteThumbEntry thumbEntry(const QString& wire) const {
        const QFileInfo info(m_root + wire);
        return {wire, info.size(), info.lastModified().toMSecsSinceEpoch()};
    }

    // The host's thumbnailer behind the feature's queue; a test may put another in its place
    // before its first request.
    Thumbnails::HostCall m_host;
    // Members are destroyed in reverse order, so the queue outlives the handle on the feature that
    // was given it and goes before m_host, which its lambda calls.
    std::unique_ptr<Thumbnails> m_queue;
    std::shared_ptr<RemoteFilesFeature> m_files;
    std::shared_ptr<InboxFeature> m_inbox;
    std::shared_ptr<UploadFeature> m_uploads;
};

TEST_F(RemoteReadsTest, TheIndexSearchAndFolderSizesCoverTheWholeTreeOfAnUnscopedSession) {
    const auto client = paired(PeerPermission::read);
    EXPECT_EQ(pathsOf(await(remoteIndex(client))),
              (QStringList{"/Docs/alpha notes.txt", "/Docs/deep/beta notes.txt", "/Shared/gamma notes.txt"}));

    // The query is in capitals while the file names are in lower case, so these hits show that
    // names match without regard to case.
    const RemoteSearchResults found = await(remoteSearch(client, QStringLiteral("NOTES")));
    EXPECT_EQ(pathsOf(found.names),
              (QStringList{"/Docs/alpha notes.txt", "/Docs/deep/beta notes.txt", "/Shared/gamma notes.txt"}));
    // This fixture joins the files feature without a content search, so there are no hits from
    // inside files.
    EXPECT_TRUE(found.inside.isEmpty());
    const RemoteSearchResults beta = await(remoteSearch(client, QStringLiteral("beta")));
    ASSERT_EQ(beta.names.size(), 1);
    EXPECT_EQ(beta.names[0].snippet, "beta notes.txt");
    EXPECT_EQ(beta.names[0].size, 6);
    EXPECT_EQ(beta.names[0].kind, 5);
    EXPECT_TRUE(beta.names[0].modified.isValid());
    // A blank query asks nothing: even an ended connection answers it.
    client->close();
    EXPECT_TRUE(await(remoteSearch(client, QStringLiteral("   "))).names.isEmpty());

    // The first client was closed above, so the folder sizes need a newly paired one.
    const auto again = paired(PeerPermission::read);
    const RemoteFolderMetrics docs = await(remoteFolderMetrics(again, QStringLiteral("/Docs")));
    EXPECT_EQ(docs.itemCount, 2);
    // 5 bytes of alpha and 6 of beta make 11, so the file in the nested folder is added in too.
    EXPECT_EQ(docs.totalBytes, 11);
    EXPECT_FALSE(docs.partial);
}

// With the content index behind it, "/search" answers its names and what files hold, each
// path the device's wire path, and only what the session may see.
class ContentSearchReadsTest : public PeerServerTest {
protected:
    void SetUp() override {
        PeerServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/alpha notes.txt"), "alpha"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Shared/gamma notes.txt"), "gamma"));
        m_queue = std::make_unique<Thumbnails>(
            [](QString, QVariantMap) -> Task<QVariant> { co_return QVariant{}; },
            [](QString) -> Task<std::optional<QByteArray>> { co_return std::nullopt; },
            [](int ms, std::function<void()> fire) { QTimer::singleShot(ms, std::move(fire)); });
        makeServer(loopbackOptions(), true);
        RemoteFilesDeps deps;
        // Replaces the content index with the fixture's own coroutine. The root is passed by value
        // and answer is static, so a search in progress does not depend on the fixture object.
        deps.contentSearch = [this](QString query, std::function<QString(const QString&)> relative,
                                    std::function<bool(const QString&)> allowed) {
            return answer(m_root, std::move(query), std::move(relative), std::move(allowed));
        };
        m_files = RemoteFilesFeature::joining(*m_service, *m_queue, std::move(deps));
        await(m_service->start());
    }

    // Offers both files as hits whatever the query is, leaving the scope to the allowed callback.
    // The snippet repeats the query, so a test can tell that the words it sent came through.
    static Task<std::optional<QJsonObject>> answer(QString root, QString query,
                                                   std::function<QString(const QString&)> relative,
                                                   std::function<bool(const QString&)> allowed) {
        QJsonArray inside;
        for (const char* path : {"/Docs/alpha notes.txt", "/Shared/gamma notes.txt"}) {
            const QString absolute = root + QString::fromLatin1(path);
            // The scope check takes the absolute path, while the hit carries the relative one.
            // Swapping them would compare a wire path with absolute scope folders, or show the
            // device this machine's own paths.
            if (!allowed(absolute))
                continue;
            inside.append(QJsonObject{{"path", relative(absolute)}, {"kind", 5}, {"size", 5}, {"mtime", 0},
                                      {"source", 1}, {"snippet", query}, {"at", QJsonValue()}, {"page", QJsonValue()}});
        }
        co_return QJsonObject{{"names", QJsonArray()}, {"inside", inside}};
    }

    std::unique_ptr<Thumbnails> m_queue;
    std::shared_ptr<RemoteFilesFeature> m_files;
};

TEST_F(ContentSearchReadsTest, FoundInsideReachesTheDeviceUnderItsWirePathsWithinItsScope) {
    QStringList whole;
    for (const RemoteSearchHit& hit : await(remoteSearch(paired(PeerPermission::read), QStringLiteral("alpha"))).inside)
        whole.append(hit.path);
    EXPECT_EQ(whole, (QStringList{"/Docs/alpha notes.txt", "/Shared/gamma notes.txt"}));
    const auto scoped = paired(PeerPermission::read, QStringList{m_root + "/Shared"});
    const RemoteSearchResults found = await(remoteSearch(scoped, QStringLiteral("alpha")));
    ASSERT_EQ(found.inside.size(), 1);
    EXPECT_EQ(found.inside.first().path, QStringLiteral("/Shared/gamma notes.txt"));
    // The gamma file does not hold "alpha"; the snippet is the query handed back by the fixture's
    // search.
    EXPECT_EQ(found.inside.first().snippet, QStringLiteral("alpha"));
}

// Pairs one session limited to "/Shared" and one for the whole root, since the two are refused for
// different reasons: the first for leaving its scope, the second for leaving the root.
TEST_F(RemoteReadsTest, AScopedSessionReadsOnlyItsFoldersAndEveryEscapeIsRefused) {
    const auto scoped = paired(PeerPermission::read, QStringList{m_root + "/Shared"});
    // At its root the folder sizes add up its shared folders.
    const RemoteFolderMetrics top = await(remoteFolderMetrics(scoped, QStringLiteral("/")));
    // One file of 11 bytes, "gamma-gamma". The sizes are read before the links below exist, so the
    // links have no part in this count.
    EXPECT_EQ(top.itemCount, 1);
    EXPECT_EQ(top.totalBytes, 11);

    // Two links for two borders: docs-link leads from the shared folder to one that is not shared
    // but still under the root, and out leads from "/Docs" to the folder beside the root.
    ASSERT_EQ(::symlink(QFile::encodeName(m_root + "/Docs").constData(),
                        QFile::encodeName(m_root + "/Shared/docs-link").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(m_base + "/outside").constData(),
                        QFile::encodeName(m_root + "/Docs/out").constData()),
              0);
    EXPECT_EQ(pathsOf(await(remoteIndex(scoped))), QStringList{"/Shared/gamma notes.txt"});
    EXPECT_EQ(pathsOf(await(remoteSearch(scoped, QStringLiteral("notes"))).names), QStringList{"/Shared/gamma notes.txt"});

    const auto whole = paired(PeerPermission::read);
    // The client decides whose token is sent, and so which border applies. The refusal is compared
    // as a whole, so a request turned down for another reason fails its case.
    struct Case {
        const char* name;
        std::shared_ptr<SecurePeerClient> client;
        QByteArray target;
        QString refusal;
    };
    const QList<Case> cases = {
        {"sizes outside the scope", scoped, "/folder-metrics?path=/Docs", "Not shared with this device"},
        {"a picture outside the scope", scoped, "/thumbnail?path=/Docs/alpha%20notes.txt", "Not shared with this device"},
        {"a picture through a link out of the scope", scoped, "/thumbnail?path=/Shared/docs-link/alpha%20notes.txt",
         "Not shared with this device"},
        {"a picture at the root of a scoped session", scoped, "/thumbnail?path=/", "Not shared with this device"},
        {"steps up", whole, "/folder-metrics?path=/Docs/../../outside", "Invalid path"},
        {"encoded steps up", whole, "/thumbnail?path=%2FDocs%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret%20notes.txt",
         "Invalid path"},
        {"a link out of the root", whole, "/folder-metrics?path=/Docs/out", "This shortcut leads outside your storage"},
        {"a picture of a folder", whole, "/thumbnail?path=/Docs", "Not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerAnswer answer = ask(c.target, c.client->token());
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.error(), c.refusal);
        // The outside file's name and its text both contain "secret", so this catches leaked
        // content as well as a refusal that repeats the asked path.
        EXPECT_FALSE(answer.raw.contains("secret"));
    }
    // The index and the search never reach through a link, whatever the session.
    EXPECT_FALSE(pathsOf(await(remoteIndex(whole))).join(' ').contains("secret"));
    EXPECT_TRUE(await(remoteSearch(whole, QStringLiteral("secret"))).names.isEmpty());
}

// A device given one folder searches that folder, however many files the rest of the root
// holds before it in the walk's order.
TEST_F(RemoteReadsTest, AScopedSessionFindsAFileInItsFolderBehindAFullRoot) {
    for (const char* name : {"first", "second"})
        ASSERT_TRUE(QDir(m_root).mkpath(QString::fromLatin1(name)));
    // The walk goes in the file system's order: the folder it meets first gets the crowd.
    QStringList order;
    // Without the Subdirectories flag the iterator stays at the top level, and it does not sort.
    // The names are noted in the order met, skipping the fixture's own folders.
    for (QDirIterator it(m_root, QDir::Dirs | QDir::NoDotAndDotDot); it.hasNext();) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name == "first" || name == "second")
            order.append(name);
    }
    ASSERT_EQ(order.size(), 2);
    const QString crowd = m_root + QLatin1Char('/') + order[0];
    const QString shared = m_root + QLatin1Char('/') + order[1];
    // The crowd alone uses up the index limit. A search that walked from the root and filtered by
    // scope afterwards would stop before it reached the needle.
    for (int i = 0; i < LocalFilesService::kIndexLimit; ++i) {
        const QByteArray path = QFile::encodeName(crowd + QStringLiteral("/f%1").arg(i));
        // Empty files are enough, since only their number counts here. Each descriptor is closed
        // within its own turn, so the loop does not run out of them.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(writeFile(shared + QStringLiteral("/needle.txt"), "here"));
    const auto scoped = paired(PeerPermission::read, QStringList{shared});
    // The scope is given as an absolute folder, but the hit's path still starts at the root, so
    // the shared folder's name stays in it.
    const QString wire = QLatin1Char('/') + order[1] + QStringLiteral("/needle.txt");
    EXPECT_EQ(pathsOf(await(remoteSearch(scoped, QStringLiteral("needle"))).names), QStringList{wire});
}

TEST_F(RemoteReadsTest, PicturesOfAnImageAPdfAndAVideoArriveAtTheHostsSizeAndStayInThePrivateCache) {
    writePicture(m_root + "/Shared/wide.png", QSize(1000, 500));
    writePdf(m_root + "/Shared/letter.pdf", QSizeF(612, 792));
    const QString video = writeVideo(m_root + "/Shared/clip.mp4");
    ASSERT_TRUE(writeFile(m_root + "/Shared/plain.bin", "no picture"));
    const auto client = paired(PeerPermission::read);

    int fetches = 0;
    RemoteThumbSource source = thumbSourceOf(client);
    // The original function is copied out before it is replaced, so the counting wrapper calls
    // that copy and not itself. The counter is captured by reference and is declared before the
    // source and both caches, so it outlives them.
    const auto fetch = source.fetch;
    source.fetch = [&fetches, fetch](QString path) {
        ++fetches;
        return fetch(path);
    };
    const QString cache = m_base + "/private/peer-thumbs";
    // Makes the cache folder and sets it to owner access explicitly, because mkpath alone would
    // leave the mode to the process's umask.
    const auto folder = [cache] {
        QDir().mkpath(cache);
        QFile::setPermissions(cache, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return cache;
    };
    // Both caches share a fixed clock, so no time passes between them and age cannot be a reason
    // to fetch again.
    const auto now = [] { return qint64(1'000'000); };
    PeerThumbs thumbs(folder, now);

    const std::optional<QByteArray> wide = await(thumbs.get(source, thumbEntry("/Shared/wide.png")));
    // 1000×500 fitted into a box of 448 is scaled by 0.448, which gives 448×224.
    EXPECT_EQ(pictureSize(wide), QSize(448, 224));
    ASSERT_TRUE(wide);
    // FF D8 FF opens a JPEG file. The source was a PNG, so these are the bytes the host made and
    // not the file itself.
    EXPECT_TRUE(wide->startsWith("\xFF\xD8\xFF"));
    // The page is taller than wide, so its height fills the box of 448. The width would be 448 ×
    // 612 / 792, about 346.2, and is left unchecked because it depends on rounding.
    EXPECT_EQ(pictureSize(await(thumbs.get(source, thumbEntry("/Shared/letter.pdf")))).height(), 448);
    if (!video.isEmpty()) {
        // The frame is already smaller than the box and keeps its own size, so pictures are shrunk
        // to fit but not enlarged.
        EXPECT_EQ(pictureSize(await(thumbs.get(source, thumbEntry("/Shared/clip.mp4")))), QSize(320, 240));
    }
    EXPECT_FALSE(await(thumbs.get(source, thumbEntry("/Shared/plain.bin"))));
    const int asked = fetches;

    // The pictures wait on disk under their keys, where only this user can look. They are written
    // in the background through a temporary file each: wait for the keys themselves, since a
    // count of files would take a half-written one for a picture.
    QStringList keys{PeerThumbs::keyFor(source, thumbEntry("/Shared/wide.png")),
                     PeerThumbs::keyFor(source, thumbEntry("/Shared/letter.pdf"))};
    if (!video.isEmpty())
        keys << PeerThumbs::keyFor(source, thumbEntry("/Shared/clip.mp4"));
    runUntil([&] {
        return std::all_of(keys.cbegin(), keys.cend(), [&](const QString& key) { return QFile::exists(cache + "/" + key); });
    });
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &info), 0);
    // st_mode also carries the file type, so the mask keeps the permission bits alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFile::exists(cache + "/" + PeerThumbs::keyFor(source, thumbEntry("/Shared/wide.png"))));
    // A later run finds them there without asking the device.
    PeerThumbs later(folder, now);
    // A new cache object holds nothing in memory yet, so the same bytes with an unchanged fetch
    // count can only have come from disk.
    EXPECT_EQ(await(later.get(source, thumbEntry("/Shared/wide.png"))), wide);
    EXPECT_EQ(fetches, asked);
}

TEST_F(RemoteReadsTest, WithoutTheHostAnImageStillGetsItsInProcessPictureAndTheRouteSaysItsType) {
    writePicture(m_root + "/Shared/tall.png", QSize(100, 1200));
    // Put in place before the first request. The host now answers with no picture, which leaves
    // the image to the fallback inside the process.
    m_host = [](QString, QVariantMap) -> Task<QVariant> { co_return QVariant(); };
    const auto client = paired(PeerPermission::read);
    const PeerAnswer answer = ask("/thumbnail?path=/Shared/tall.png", client->token());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), "image/png");
    EXPECT_EQ(answer.header("cache-control"), "private, max-age=86400");
    // The fallback fits the picture to a height of 240: 240 / 1200 is 0.2, and 100 × 0.2 is 20
    // wide.
    EXPECT_EQ(pictureSize(await(remoteThumbnail(client, QStringLiteral("/Shared/tall.png")))), QSize(20, 240));
    drainEvents();
}

// The path is answered without a look at whether a file is there, so the reader of that path has
// to cope with one that is missing.
Task<QVariant> pictureOfItsOwnSize(QString folder, QString, QVariantMap arguments) {
    // "/Shared/<n>.jpg" is pictured by a file of n bytes.
    const QString name = QFileInfo(arguments.value(QStringLiteral("path")).toString()).fileName();
    co_return folder + QLatin1Char('/') + name;
}

// A host that answers only when told, as a slow thumbnailer does.
Task<QVariant> answerWhenTold(toolkit::Completer<QVariant> told, QString, QVariantMap) {
    // The completer arrives as a copy, through bind_front and then into this frame. The copies
    // share one state, so completing the test's own wakes this wait.
    auto waiting = told.future();
    co_return co_await std::move(waiting);
}

// The server, its files feature and their thumbnail queue go while the host still makes a
// picture the device asked for: its late answer (a file that is not there) ends the request
// without reaching the queue that went.
TEST_F(RemoteReadsTest, APictureAnsweredAfterTheServerAndItsQueueWentTouchesNeither) {
    writePicture(m_root + "/Shared/photo.png", QSize(40, 30));
    toolkit::Completer<QVariant> told;
    m_host = std::bind_front(&answerWhenTold, told);
    const auto client = paired(PeerPermission::read);
    auto fetching = remoteThumbnail(client, QStringLiteral("/Shared/photo.png"));
    // The teardown must start with the host call under way. Without this wait the request might
    // not have reached the queue yet, and nothing would be left to answer late.
    ASSERT_TRUE(runUntil([&] { return m_queue->running() > 0; }));

    // The fixture's handles on the features go first, then the service is disposed of and
    // released, and last the queue the files feature was given. The answer is completed after all
    // of them are gone.
    m_files.reset();
    m_inbox.reset();
    m_uploads.reset();
    await(m_service->dispose());
    m_service.reset();
    m_queue.reset();
    told.complete(QVariant(m_base + QStringLiteral("/thumbs/not-made.png")));
    EXPECT_FALSE(await(std::move(fetching)));
    drainEvents();
}

TEST_F(RemoteReadsTest, APictureOverTwoMebibytesIsNoPicture) {
    const qint64 limit = kRemoteThumbnailLimit;
    // Tests both sides of the border: a picture of exactly the limit arrives whole, and one byte
    // more gives none.
    for (const qint64 size : {limit, limit + 1}) {
        const QString name = QString::number(size) + QStringLiteral(".jpg");
        ASSERT_TRUE(writeFile(m_root + "/Shared/" + name, "a photo"));
        // The made "pictures" are runs of 'x' and no real JPEGs, so it is their length that
        // decides and not whether they decode.
        ASSERT_TRUE(writeFile(m_base + "/thumbs/" + name, QByteArray(size, 'x')));
    }
    m_host = std::bind_front(&pictureOfItsOwnSize, m_base + QStringLiteral("/thumbs"));
    const auto client = paired(PeerPermission::read);
    const std::optional<QByteArray> largest = await(remoteThumbnail(client, "/Shared/" + QString::number(limit) + ".jpg"));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), limit);
    EXPECT_FALSE(await(remoteThumbnail(client, "/Shared/" + QString::number(limit + 1) + ".jpg")));
    // A file that does not exist gives an empty optional too, so the caller gets no separate error
    // for it.
    EXPECT_FALSE(await(remoteThumbnail(client, QStringLiteral("/Shared/gone.jpg"))));
    drainEvents();
}

TEST_F(RemoteReadsTest, TheLoopbackProxyServesARemoteFilesRangesOnlyUnderItsId) {
    const QByteArray bytes = pattern(300'000);
    ASSERT_TRUE(writeFile(m_root + "/Shared/film.mp4", bytes));
    const auto client = paired(PeerPermission::read);
    PeerStreamProxy proxy;
    // The folder callback captures a copy of the base path instead of the fixture.
    PeerStreams streams(proxy, [base = m_base] { return base + QStringLiteral("/private"); });
    const PeerStream stream =
        await(streams.open(streamDeviceOf(client), {QStringLiteral("/Shared/film.mp4"), QStringLiteral("film.mp4"),
                                                    qint64(bytes.size())}));
    const std::optional<QUrl> url = streams.uriFor(stream.path());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "127.0.0.1");

    const Answer whole = fetch(*url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    // Both ends of a range are inclusive, so 1000-1999 is 1000 bytes starting at offset 1000.
    const Answer middle = fetch(*url, "Range: bytes=1000-1999\r\n");
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.header("content-range"), "bytes 1000-1999/300000");
    EXPECT_EQ(middle.body, bytes.mid(1000, 1000));
    // With no end given, the range runs to the last byte, 299999, which makes ten bytes.
    const Answer tail = fetch(*url, "Range: bytes=299990-\r\n");
    EXPECT_EQ(tail.body, bytes.right(10));
    // The last byte is at 299999, so an offset of 300000 is the end itself and is answered with an
    // empty body. One step further, below, gets a 416 that names the full size.
    const Answer atEnd = fetch(*url, "Range: bytes=300000-\r\n");
    EXPECT_EQ(atEnd.status, 206);
    EXPECT_TRUE(atEnd.body.isEmpty());
    const Answer beyond = fetch(*url, "Range: bytes=300001-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */300000");

    // Without its id the file is not there; and when its device goes, neither is it.
    QUrl guessed = *url;
    // Port and file name stay as they were and only the id segment changes, so the 404 comes from
    // the id.
    guessed.setPath(QStringLiteral("/%1/film.mp4").arg(QString(64, QLatin1Char('0'))));
    EXPECT_EQ(fetch(guessed).status, 404);
    client->close();
    // The stream is dropped some time after close() is called, so the test waits for that before
    // it asks for the old address again.
    runUntil([&] { return !streams.isStream(stream.path()); });
    EXPECT_EQ(fetch(*url).status, 404);
}

TEST_F(RemoteReadsTest, AnUploadIsOneReceivedRecordFromItsFirstByteToItsEnd) {
    const auto client = paired(PeerPermission::edit);
    const QString local = m_base + "/report.bin";
    ASSERT_TRUE(writeFile(local, pattern(90'000)));
    await(upload(client, local, QStringLiteral("/Docs")));
    ASSERT_EQ(m_transfers->items().size(), 1);
    // The list is newest first, which is why each check below reads its latest upload from
    // first().
    VelkTransfer record = m_transfers->items().first();
    EXPECT_EQ(record.name, "report.bin");
    EXPECT_EQ(record.device, "Phone");
    EXPECT_EQ(record.direction, VelkTransferDirection::received);
    EXPECT_EQ(record.state, VelkTransferState::done);
    EXPECT_EQ(record.bytes, 90'000);
    EXPECT_EQ(record.total, 90'000);

    // A broken body and its resume stay one record, moving until the file is whole.
    const QByteArray url = "/upload?path=/Docs&name=p.bin&size=10&part=" + SecurePeerClient::newId().toLatin1();
    // Only four of the ten bytes arrive, so the answer is 409 and the record stays open with the
    // full size as its total.
    EXPECT_EQ(ask(url + "&offset=0", client->token(), "POST", "0123").status, 409);
    ASSERT_EQ(m_transfers->items().size(), 2);
    record = m_transfers->items().first();
    EXPECT_EQ(record.name, "p.bin");
    EXPECT_EQ(record.state, VelkTransferState::moving);
    EXPECT_EQ(record.total, 10);
    // The offset is the number of bytes already held: 4 and the 6 sent now make 10, which
    // completes the file.
    EXPECT_EQ(ask(url + "&offset=4", client->token(), "POST", "456789").status, 200);
    ASSERT_EQ(m_transfers->items().size(), 2);
    // The same record id and an unchanged count show that the resume continued the first record
    // instead of adding another.
    EXPECT_EQ(m_transfers->items().first().id, record.id);
    EXPECT_EQ(m_transfers->items().first().state, VelkTransferState::done);
    EXPECT_EQ(m_transfers->items().first().bytes, 10);

    // A body that runs past its size ends stopped, and leaves nothing behind.
    EXPECT_EQ(ask("/upload?path=/Docs&name=big.bin&size=3", client->token(), "POST", "1234").status, 400);
    ASSERT_EQ(m_transfers->items().size(), 3);
    EXPECT_EQ(m_transfers->items().first().name, "big.bin");
    EXPECT_EQ(m_transfers->items().first().state, VelkTransferState::stopped);
    EXPECT_FALSE(QFile::exists(m_root + "/Docs/big.bin"));
}

} // namespace
