/*
 * Checks how a preview is obtained for each kind of file: pictures and PDFs are shrunk in-process,
 * while videos, songs and very large pictures go to a host at the other end of an in-memory
 * messenger. The fixture wires a FilePreviewService to that messenger, and tests that need a host
 * register a handler on its host end and record the calls. Counting those calls is how caching is
 * observed, since a cached preview produces no new one. The cache belongs to one service and is
 * keyed by path and modification stamp.
 */
#include "app/services/files/previews.h"

#include "app/core/host/platform_channels.h"
#include "app/core/memory/spare_caches.h"
#include "app/services/files/thumbnail_queue.h"
#include "tests/support/test_env.h"

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using test::await;

namespace {

// No preview gives the invalid QSize(-1, -1), while bytes that do not decode give QSize(0, 0), so
// neither can pass for a real size.
QSize pngSize(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return {};
    QImage image;
    image.loadFromData(*bytes, "PNG");
    return image.size();
}

// Members are built before SetUp, so the thumbnails object exists before the channels are
// installed. `previews` is built from `*thumbnails` and has to stay declared after it, which also
// makes it the first to be destroyed.
class PreviewsTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformChannels::install(&messenger.libraryEnd()); }
    // Runs before the members are destroyed, so the global channels do not keep pointing at a dead
    // messenger.
    void TearDown() override { PlatformChannels::install(nullptr); }

    QString picture(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // The stamp is passed as given and need not match the file's real time; a test picks another
    // one to step past a cached preview.
    std::optional<QByteArray> preview(const QString& path, qint64 modified = 1) {
        return await(previews.thumbnail(path, modified));
    }

    QTemporaryDir folder{test::sandboxRoot() + QStringLiteral("/previews-XXXXXX")};
    toolkit::Messenger messenger;
    std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    FilePreviewService previews{*thumbnails};
};

TEST_F(PreviewsTest, PicturesShrinkToALongerSideOf240AndAreNeverEnlarged) {
    // 240 / 4000 = 0.06, and 3000 * 0.06 = 180.
    EXPECT_EQ(pngSize(preview(picture(QStringLiteral("big.jpg"), QSize(4000, 3000)))), QSize(240, 180));
    EXPECT_EQ(pngSize(preview(picture(QStringLiteral("small.png"), QSize(100, 50)))), QSize(100, 50));
    // The width would scale to 1 * 240 / 5000 = 0.048, so it is held at one pixel.
    EXPECT_EQ(pngSize(preview(picture(QStringLiteral("thin.png"), QSize(1, 5000)))), QSize(1, 240));
    EXPECT_EQ(FilePreviewService::pictureTarget(QSize(1001, 2)), QSize(240, 1)); // never below one pixel
}

TEST_F(PreviewsTest, ThePdfFirstPageFillsTheSideEvenWhenSmaller) {
    // 792 points become 240, and 612 * 240 / 792 = 185.45 gives 185. Unlike pictures, a 100 by 50
    // page is scaled up, by 2.4.
    EXPECT_EQ(FilePreviewService::pageTarget(QSizeF(612, 792)), QSize(185, 240));
    EXPECT_EQ(FilePreviewService::pageTarget(QSizeF(100, 50)), QSize(240, 120));

    const QString path = folder.filePath(QStringLiteral("doc.pdf"));
    {
        // The inner scope ends the painter first and then the writer, which completes the PDF on
        // disk before it is previewed.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 200, 200), Qt::red);
    }
    // The width comes from a rounded fraction and gets one pixel of slack; the height is the
    // longer side and must be exact.
    EXPECT_NEAR(pngSize(preview(path)).width(), 185, 1);
    EXPECT_EQ(pngSize(preview(path)).height(), 240);
}

TEST_F(PreviewsTest, MissingBrokenAndUnpicturableFilesHaveNoPreview) {
    EXPECT_EQ(preview(folder.filePath(QStringLiteral("gone.png"))), std::nullopt);
    QFile broken(folder.filePath(QStringLiteral("broken.pdf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A header and an end mark with no objects between them, so there is no first page to draw.
    broken.write("%PDF-1.7\n%%EOF");
    broken.close();
    EXPECT_EQ(preview(broken.fileName()), std::nullopt);
    EXPECT_EQ(preview(folder.filePath(QStringLiteral("notes.txt"))), std::nullopt);
    // No host here: videos and songs have no picture, and that is not an error.
    EXPECT_EQ(preview(folder.filePath(QStringLiteral("clip.mp4"))), std::nullopt);
}

TEST_F(PreviewsTest, VideosAndSongsAskTheHostForA240Box) {
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("native_video_thumbnail"));
    QList<toolkit::MethodCall> asked;
    host.setMethodCallHandler([&asked](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        asked << call;
        if (call.method == QLatin1String("generateVideoThumbnail"))
            result.success(QByteArrayLiteral("jpeg"));
        else
            result.error(QStringLiteral("NO_ALBUM_ART"), QStringLiteral("No album artwork found in audio file"));
    });
    // The host's bytes are handed on as they are: "jpeg" is no image, and the path does not exist
    // here.
    EXPECT_EQ(preview(QStringLiteral("/x/clip.mp4")), QByteArrayLiteral("jpeg"));
    // The host's error reply turns into an empty result instead of an exception.
    EXPECT_EQ(preview(QStringLiteral("/x/song.mp3")), std::nullopt);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].arguments, (QVariantMap{{QStringLiteral("videoPath"), QStringLiteral("/x/clip.mp4")},
                                               {QStringLiteral("maxWidth"), 240},
                                               {QStringLiteral("maxHeight"), 240},
                                               {QStringLiteral("quality"), 75}}));
    EXPECT_EQ(asked[1].method, QStringLiteral("generateAudioAlbumArt"));

    // The same path with another stamp is another preview; the same stamp is kept.
    EXPECT_EQ(preview(QStringLiteral("/x/clip.mp4")), QByteArrayLiteral("jpeg"));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(preview(QStringLiteral("/x/clip.mp4"), 2), QByteArrayLiteral("jpeg"));
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(PreviewsTest, TrimmingSpareCachesEmptiesTheCacheOfEachLivingServiceOnly) {
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("native_video_thumbnail"));
    int asked = 0;
    host.setMethodCallHandler([&asked](const toolkit::MethodCall&, toolkit::MethodResult result) {
        ++asked;
        result.success(QByteArrayLiteral("jpeg"));
    });
    EXPECT_EQ(preview(QStringLiteral("/x/clip.mp4")), QByteArrayLiteral("jpeg"));
    {
        // Gone before the trim: its cache must not be reached any more.
        FilePreviewService dropped(*thumbnails);
        // Same path and stamp as above, yet the host is asked again because this service has its
        // own cache. That makes two calls before the trim.
        EXPECT_EQ(await(dropped.thumbnail(QStringLiteral("/x/clip.mp4"), 1)), QByteArrayLiteral("jpeg"));
    }
    EXPECT_EQ(asked, 2);
    trimSpareCaches();
    EXPECT_EQ(preview(QStringLiteral("/x/clip.mp4")), QByteArrayLiteral("jpeg"));
    // The third call proves the trim emptied the cache of `previews`; otherwise the count would
    // have stayed at 2.
    EXPECT_EQ(asked, 3);
}

TEST_F(PreviewsTest, PicturesOver20MiBAreLeftToTheHostThumbnailer) {
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/media_tools"));
    const QString made = folder.filePath(QStringLiteral("host-thumb.jpg"));
    QFile thumb(made);
    ASSERT_TRUE(thumb.open(QIODevice::WriteOnly));
    thumb.write("host picture");
    thumb.close();
    QStringList asked;
    host.setMethodCallHandler([&asked, made](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        asked << call.argumentMap().value(QStringLiteral("path")).toString();
        result.success(made);
    });
    // Resizing a new file fills it with zeros, which gives an exact size without writing 20 MiB of
    // data.
    const auto sized = [this](const QString& name, qint64 size) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    };
    const QString atLimit = sized(QStringLiteral("limit.jpg"), FilePreviewService::kLargePicture);
    const QString over = sized(QStringLiteral("over.jpg"), FilePreviewService::kLargePicture + 1);
    EXPECT_EQ(preview(atLimit), std::nullopt); // decoded here: zeros are no picture
    EXPECT_TRUE(asked.isEmpty());
    // One byte over the limit is enough to go to the host, which answers with a path; the preview
    // is the content of the file at that path.
    EXPECT_EQ(preview(over), QByteArrayLiteral("host picture"));
    EXPECT_EQ(asked, QStringList{over});

    // The host's file went away: no preview, and the next request asks the host again.
    QFile::remove(made);
    // Stamp 2 is needed because the picture for stamp 1 is already cached.
    EXPECT_EQ(preview(over, 2), std::nullopt);
    ASSERT_TRUE(thumb.open(QIODevice::WriteOnly));
    thumb.write("again");
    thumb.close();
    EXPECT_EQ(preview(over, 2), QByteArrayLiteral("again"));
    // One call for stamp 1 and two for stamp 2: the failed attempt was not cached.
    EXPECT_EQ(asked.size(), 3);
}

} // namespace
