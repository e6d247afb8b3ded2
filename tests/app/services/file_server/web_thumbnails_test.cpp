// Previews and media facts for browsers: the picture kinds, the refusals, the disk cache and its
// trim, and the PDF page count read as a stream.

#include "app/services/file_server/web_thumbnails_feature.h"

#include "app/core/host/platform_channels.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QImage>
#include <QTimer>

namespace parvolan::test {
namespace {

using ThumbnailsTest = WebServerTest;

// The slashes of the path are encoded as well, so a path with spaces, '&' or '#' stays a single
// query value.
QByteArray thumbTarget(const QString& path) { return "/thumbnail?file=" + QUrl::toPercentEncoding(path); }

TEST_F(ThumbnailsTest, APictureIsPreviewedKeptOnDiskAndClearedAgain) {
    const QByteArray token = admit(WebAccessDecision::allowEdit); // clearing the cache changes files
    const QString folder = freshFolder();
    // Wider than the 240 pixels expected of the preview, so the width check below proves that the
    // picture was scaled down.
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(root + u'/' + folder + QStringLiteral("/red.png")));

    const WebAnswerSeen first = get(thumbTarget(root + u'/' + folder + QStringLiteral("/red.png")), {withToken(token)});
    ASSERT_EQ(first.status, 200) << first.body.constData();
    EXPECT_EQ(first.header("content-type"), "image/png");
    EXPECT_EQ(first.header("cache-control"), "public, max-age=86400");
    const QImage preview = QImage::fromData(first.body);
    EXPECT_EQ(preview.width(), 240);
    const QString thumbs = storeDir.filePath(QStringLiteral("thumbs"));
    // The cache file may land after the answer has gone out, so the test waits for it instead of
    // looking once.
    EXPECT_TRUE(runUntil([&] { return QDir(thumbs).entryList(QDir::Files).size() == 1; }));
    // Asked again, the picture comes from the cache, byte for byte.
    EXPECT_EQ(get(thumbTarget(root + u'/' + folder + QStringLiteral("/red.png")), {withToken(token)}).body, first.body);

    // A change needs the server's own origin beside the token.
    const WebAnswerSeen cleared = askWeb(port, {"POST", "/clear-thumbnail-cache",
                                                {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)}}, {}});
    ASSERT_EQ(cleared.status, 200);
    // Two requests were answered, yet one file is deleted: the second made no cache entry of its
    // own.
    EXPECT_EQ(cleared.json().value(u"filesDeleted").toInt(), 1);
    EXPECT_TRUE(QDir(thumbs).entryList(QDir::Files).isEmpty());
}

// The contents are all plain text, so the differing answers follow the file's name. A video or
// song without a picture is a 404, while a broken PDF or image still gets a drawn SVG with status
// 200.
TEST_F(ThumbnailsTest, EachKindWithoutAPreviewGetsItsOwnAnswer) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/notes.txt"), "text");
    writeFile(folder + QStringLiteral("/clip.mp4"), "not a video");
    writeFile(folder + QStringLiteral("/song.mp3"), "not a song");
    writeFile(folder + QStringLiteral("/broken.pdf"), "not a pdf");
    writeFile(folder + QStringLiteral("/broken.jpg"), "not a picture");
    // The file really exists, so a refusal of its path cannot be mistaken for "File not found". It
    // lies in the root's .ssh, outside the test's own folder.
    writeFile(QStringLiteral(".ssh/key.png"), "secret");
    struct Case {
        QString path;
        int status;
        QByteArray bodyStart;
    };
    const QString base = root + u'/' + folder;
    const QList<Case> cases{
        {base + QStringLiteral("/notes.txt"), 404, "Not a supported media file"},
        {base + QStringLiteral("/missing.png"), 404, "File not found"},
        {base + QStringLiteral("/clip.mp4"), 404, "Thumbnail generation failed"},
        {base + QStringLiteral("/song.mp3"), 404, "Album art not available"},
        {base + QStringLiteral("/broken.pdf"), 200, "<svg"},
        {base + QStringLiteral("/broken.jpg"), 200, "<svg"},
        {root + QStringLiteral("/.ssh/key.png"), 0, ""},
        {base + QStringLiteral("/../../etc/passwd.png"), 0, ""},
    };
    for (const Case& c : cases) {
        const WebAnswerSeen answer = get(thumbTarget(c.path), {withToken(token)});
        // 0: refused as a path, whichever of the two refusals the path check gives.
        if (c.status == 0)
            EXPECT_TRUE(answer.status == 400 || answer.status == 403) << c.path.toStdString() << " " << answer.status;
        else
            EXPECT_EQ(answer.status, c.status) << c.path.toStdString() << " " << answer.body.constData();
        // The refused rows have an empty `bodyStart`, which any body starts with, so for them only
        // the status and the search for "secret" count.
        EXPECT_TRUE(answer.body.startsWith(c.bodyStart)) << c.path.toStdString() << " " << answer.body.constData();
        EXPECT_FALSE(answer.body.contains("secret"));
    }
}

// A host that makes a video's frame slowly: while it works, the test lets parts of the server go,
// as the program does when it ends, and only then does the host answer that it has no frame.
class ThumbnailsGoingTest : public ThumbnailsTest {
protected:
    // The server is started first, then the host's end of the channel is put in place. `going` has
    // to be set before a request reaches the host, since calling an empty function throws.
    void SetUp() override {
        ThumbnailsTest::SetUp();
        PlatformChannels::install(&messenger.libraryEnd());
        host.setMethodCallHandler([this](const toolkit::MethodCall&, toolkit::MethodResult result) {
            // The handler returns before `going` runs. Destroying the queue or the server inside
            // the call would pull them away from under the code that is still asking for the
            // frame. `result` is copied into the timer so that it can be answered later.
            QTimer::singleShot(0, [this, result] {
                going();
                result.error(QStringLiteral("NO_FRAME"));
            });
        });
    }
    void TearDown() override {
        // The installed pointer leads into `messenger`, a member of this test, so it is taken out
        // before the member is destroyed.
        PlatformChannels::install(nullptr);
        // A test may have let the service go already; the base class would call stopServer on it.
        if (service)
            ThumbnailsTest::TearDown();
    }

    // Asks for a video's preview, which leads to the host and so to `going`. The events are
    // drained before returning, so that work queued by the late answer still runs inside the test,
    // where touching a destroyed object can show itself.
    WebAnswerSeen videoFrame() {
        const QByteArray token = admit(WebAccessDecision::allowView);
        const QString folder = freshFolder();
        writeFile(folder + QStringLiteral("/clip.mp4"), "not a video");
        const WebAnswerSeen answer = get(thumbTarget(root + u'/' + folder + QStringLiteral("/clip.mp4")), {withToken(token)});
        drainEvents();
        return answer;
    }

    // Declared before `host`, which is built on its host end, and so destroyed after it.
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("native_video_thumbnail")};
    std::function<void()> going;
};

// Only the queue goes: the browser still gets the answer for no frame, and the queue that went
// is not asked for a second try.
TEST_F(ThumbnailsGoingTest, AVideoFrameAnsweredAfterTheQueueWentTouchesItNot) {
    going = [this] { thumbnailQueue.reset(); };
    const WebAnswerSeen answer = videoFrame();
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "Thumbnail generation failed");
}

// The server with its features goes, then the queue: the late answer reaches neither, and the
// browser's connection is simply cut.
TEST_F(ThumbnailsGoingTest, AVideoFrameAnsweredAfterTheServerAndItsQueueWentTouchesNeither) {
    going = [this] {
        // The fixture shares these features with the service. Its own handles go first, as they
        // would otherwise keep the features alive after the service. The queue goes last because
        // the thumbnails feature was built on it.
        thumbnails.reset();
        discovery.reset();
        desktops.reset();
        service.reset();
        thumbnailQueue.reset();
    };
    // Status 0 is what askWeb gives when the connection ends without an answer.
    EXPECT_EQ(videoFrame().status, 0);
}

TEST(ThumbnailTrim, CutsAFullFolderOldestFirstAndLeavesAModestOneAlone) {
    struct Case {
        int files;
        int expectKept;
    };
    // Files of 10 MiB each: 15 stay (150 MiB), 20 are cut to 12 (120 MiB), the newest ones.
    for (const Case c : {Case{15, 15}, Case{20, 12}}) {
        QTemporaryDir dir;
        // The files are dated one minute apart, so the order of age is definite: 0.jpg is the
        // oldest and the highest number the newest.
        const QDateTime start = QDateTime::currentDateTime().addDays(-1);
        for (int i = 0; i < c.files; ++i) {
            QFile file(dir.filePath(QStringLiteral("%1.jpg").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Resizing gives the file its length without writing 10 MiB. The date is set
            // afterwards, because changing the length would renew it.
            ASSERT_TRUE(file.resize(10 * 1024 * 1024));
            ASSERT_TRUE(file.setFileTime(start.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        WebThumbnailsFeature::trimThumbnails(dir.path());
        QStringList kept = QDir(dir.path()).entryList(QDir::Files);
        EXPECT_EQ(kept.size(), c.expectKept);
        // Exactly the oldest have to be gone: of 20 files with 12 kept, 0.jpg to 7.jpg. With 15
        // kept of 15 the loop does not run.
        for (int i = 0; i < c.files - c.expectKept; ++i)
            EXPECT_FALSE(kept.contains(QStringLiteral("%1.jpg").arg(i))) << i;
    }
}

TEST(PdfPageCount, CountsPageMarkersAcrossPiecesElseTheLargestCountElseOne) {
    QTemporaryDir dir;
    // Each call overwrites the same file. It is closed as the lambda returns, so the bytes are on
    // disk before the count opens it.
    auto pdf = [&](const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("d.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    };
    // One marker straddles the 1 MiB piece boundary, one sits inside the overlap before it.
    QByteArray straddling(1024 * 1024 - 6, ' ');
    straddling.replace(1024 * 1024 - 200, 12, "/Type /Page\n");
    // The text so far is 1,048,570 bytes long, so the boundary at 1,048,576 splits this marker
    // into "/Type/" and "Page". Two are expected: the early marker is not counted twice, "/Pages"
    // is no page, and "/Count 9" does not matter once markers are found.
    straddling += "/Type/Page /Type /Pages /Count 9";
    EXPECT_EQ(WebThumbnailsFeature::pdfPageCount(pdf(straddling)), 2);
    // Without a page marker the largest count wins, not the first; without either, the answer is
    // 1.
    EXPECT_EQ(WebThumbnailsFeature::pdfPageCount(pdf("/Type /Pages /Count 3 /Count 12 >>")), 12);
    EXPECT_EQ(WebThumbnailsFeature::pdfPageCount(pdf("%PDF-1.4 nothing")), 1);
}

TEST(WebThumbnailTexts, DurationsPathsAndPictureTypes) {
    // Durations are in milliseconds and show at most two units: 3,725 seconds are 1h 2m 5s, and
    // the seconds are dropped.
    EXPECT_EQ(WebThumbnailsFeature::formatDuration(3'725'000), QStringLiteral("1h 2m"));
    EXPECT_EQ(WebThumbnailsFeature::formatDuration(125'000), QStringLiteral("2m 5s"));
    EXPECT_EQ(WebThumbnailsFeature::formatDuration(42'000), QStringLiteral("42s"));
    // In a comma list the names are trimmed and percent-decoded, and empty ones are left out.
    EXPECT_EQ(WebThumbnailsFeature::metadataPaths(QStringLiteral("a, b%20c,,c")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("c")}));
    EXPECT_EQ(WebThumbnailsFeature::metadataPaths(QStringLiteral("[\"x\",\"y\"]")), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    // One entry that is not a string spoils the whole list; it is not merely skipped.
    EXPECT_FALSE(WebThumbnailsFeature::metadataPaths(QStringLiteral("[\"x\",1]")).has_value());
    EXPECT_EQ(WebThumbnailsFeature::thumbnailMime("\x89PNG\r\n\x1a\n"), "image/png");
    // Only the full eight-byte signature counts as PNG; anything shorter falls back to JPEG.
    EXPECT_EQ(WebThumbnailsFeature::thumbnailMime("\x89PNG"), "image/jpeg");
}

TEST_F(ThumbnailsTest, MetadataAnswersTheFirstFiftyPathsOncePerPath) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    QStringList paths;
    for (int i = 0; i < 60; ++i) {
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), "x");
        paths << root + u'/' + folder + QStringLiteral("/f%1.txt").arg(i);
    }
    writeFile(folder + QStringLiteral("/doc.pdf"), "/Type /Page\n/Type /Page\n");
    const QString pdf = root + u'/' + folder + QStringLiteral("/doc.pdf");
    // The list now holds 62 paths: the PDF twice, then f0 to f59. The first 50 are the PDF twice
    // and f0 to f47, which makes 49 different keys.
    paths.prepend(pdf);
    paths.prepend(pdf);
    const QByteArray list = QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
    const WebAnswerSeen answer = get("/metadata?files=" + QUrl::toPercentEncoding(QString::fromUtf8(list)), {withToken(token)});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    const QJsonObject facts = answer.json();
    EXPECT_EQ(facts.size(), 49); // the 50 first paths hold the PDF twice
    EXPECT_EQ(facts.value(pdf).toObject().value(u"metadata").toObject().value(u"pages").toInt(), 2);
    EXPECT_EQ(facts.value(paths[2]).toObject().value(u"type").toString(), QStringLiteral("none"));

    EXPECT_EQ(get("/metadata?files=", {withToken(token)}).body, "Missing files parameter");
    // The value decodes to [1], a list whose entry is not a path.
    EXPECT_EQ(get("/metadata?files=%5B1%5D", {withToken(token)}).status, 400);
}

} // namespace
} // namespace parvolan::test
