/*
 * Runs the host's thumbnail and picture decoding on files made on the spot: images, PDF pages and,
 * where an ffmpeg tool is installed, videos and songs. The channel tests call from the library's
 * end of a messenger and run events until the answer comes; the decoder and cache tests call their
 * classes directly. Timing and sharing are checked with thumbnailers supplied by the tests, which
 * can block or come back empty, and cache trimming with a clock the test moves by hand. Most
 * expectations are picture sizes that follow from the source's shape and the box it has to fit.
 */
#include "host/media/media_decoder.h"
#include "host/media_tools.h"
#include "host/thumbnail_cache.h"
#include "host/video_thumbnail_channel.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace parvolan;

namespace {

// Bytes that cannot be decoded leave the image null, with a size of 0 by 0, so comparing the size
// also checks that decoding worked.
QSize jpegSize(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes, "JPEG");
    return image.size();
}

// Asks the reader for the size without decoding the picture; an unreadable file gives an invalid
// size, which matches none of the expected ones.
QSize fileImageSize(const QString& path) { return QImageReader(path).size(); }

QString writePicture(const QString& path, QSize size, const char* format = "PNG") {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Fills the top left quarter and leaves the rest clear. The painter is a temporary, so it has
    // finished with the image before the save below.
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::red);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

QString writePdf(const QString& path, QSizeF points) {
    QPdfWriter writer(path);
    // The size is in points and the margins are set to nothing, so the page keeps exactly the
    // shape the caller asked for.
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins({});
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 100, 100), Qt::blue);
    painter.end();
    return path;
}

// Runs the ffmpeg tool quietly; false when it is missing or fails.
bool ffmpeg(const QStringList& arguments) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (tool.isEmpty())
        return false;
    QProcess process;
    // The -y flag lets ffmpeg overwrite an existing output; without it a leftover file would make
    // it ask or give up.
    process.start(tool, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                    QStringLiteral("-y")} +
                            arguments);
    // Running over a minute, crashing and a non-zero exit code all count as failure.
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A two-second 320×240 test-pattern video, or "" when no encoder is there.
QString makeVideo(const QString& folder) {
    const QString path = folder + QStringLiteral("/clip.mp4");
    const bool made = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc=size=320x240:rate=10:duration=2"), QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"), path});
    return made ? path : QString();
}

// Marks the video's only track as shown turned a quarter, as a phone held upright records:
// the track header's display matrix becomes a 90-degree one.
bool turnQuarter(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // Finds the box by its four type letters, so `box` is the offset of the type and not of the
    // size field in front of it.
    const qsizetype box = bytes.indexOf("tkhd");
    if (box < 0 || bytes.at(box + 4) != 0) // version 0 headers only
        return false;
    // Counted from the type: 4 bytes for the type itself, 4 for version and flags, five 32-bit
    // fields, 8 reserved bytes and four 16-bit fields. That puts the matrix 44 bytes on. A version
    // 1 header has wider times and duration, which would shift it, hence the check above.
    const qsizetype matrix = box + 4 + 4 + 4 * 5 + 8 + 2 * 4;
    const quint32 values[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
    // The container stores numbers big-endian. Each value overwrites the old one in place, so the
    // file keeps its length and no other box moves.
    for (int i = 0; i < 9; ++i)
        qToBigEndian(values[i], bytes.data() + matrix + 4 * i);
    // readAll() left the position at the end; without going back, the changed copy would be
    // appended.
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

// A one-second FLAC whose tags hold `cover` as its picture, or "" when ffmpeg cannot make it.
QString makeSongWithCover(const QString& folder, const QString& cover) {
    const QString path = folder + QStringLiteral("/song.flac");
    // Takes the sound from the first input and the picture from the second. The attached_pic mark
    // makes the picture a cover in the tags.
    const bool made = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=duration=1"), QStringLiteral("-i"), cover, QStringLiteral("-map"),
                              QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1:v"), QStringLiteral("-c:a"),
                              QStringLiteral("flac"), QStringLiteral("-c:v"), QStringLiteral("png"),
                              QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), path});
    return made ? path : QString();
}

class VideoThumbnailChannelTest : public ::testing::Test {
protected:
    toolkit::MethodOutcome call(const QString& method, const QVariant& arguments) {
        // Stays empty until the answer comes. The callback writes to this local, so the method
        // waits for it, for up to a minute as decoding can be slow. Without an answer the check
        // fails and NotImplemented is returned, so callers do not read an empty optional.
        std::optional<toolkit::MethodOutcome> outcome;
        channel.invokeMethod(method, arguments, [&outcome](toolkit::MethodOutcome answer) { outcome = std::move(answer); });
        EXPECT_TRUE(test::runUntil([&] { return outcome.has_value(); }, 60'000));
        return outcome.value_or(toolkit::NotImplemented{});
    }
    // Builds the arguments for a square box. The key differs between videos and songs, and quality
    // is a QVariant so that a test can pass a value of the wrong kind.
    static QVariantMap box(const QString& key, const QString& path, int side, QVariant quality = 75) {
        return {{key, path}, {QStringLiteral("maxWidth"), side}, {QStringLiteral("maxHeight"), side},
                {QStringLiteral("quality"), quality}};
    }
    // Anything but an error gives an empty text, so comparing with an expected code also fails
    // when the call succeeded.
    static QString errorCode(const toolkit::MethodOutcome& outcome) {
        const auto* error = std::get_if<toolkit::PlatformError>(&outcome);
        return error ? error->code : QString();
    }

    QTemporaryDir folder{test::sandboxRoot() + QStringLiteral("/media-XXXXXX")};
    // The feature and the channel are declared after the messenger they use, so they are destroyed
    // before it.
    toolkit::Messenger messenger;
    VideoThumbnailChannel feature{messenger.hostEnd()};
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("native_video_thumbnail")};
};

TEST_F(VideoThumbnailChannelTest, AVideoFrameComesBackAsAJpegInsideTheBoxAndUpright) {
    const QString video = makeVideo(folder.path());
    if (video.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot encode a test video here";
    const auto outcome = call(QStringLiteral("generateVideoThumbnail"), box(QStringLiteral("videoPath"), video, 240));
    ASSERT_TRUE(std::holds_alternative<QVariant>(outcome)) << errorCode(outcome).toStdString();
    // The 320 by 240 video is limited by its width: 240 / 320 is 0.75, and 240 * 0.75 gives a
    // height of 180.
    EXPECT_EQ(jpegSize(std::get<QVariant>(outcome).toByteArray()), QSize(240, 180));

    // A phone held upright records sideways and marks the turn; the picture comes back upright.
    ASSERT_TRUE(turnQuarter(video));
    const auto upright = call(QStringLiteral("generateVideoThumbnail"), box(QStringLiteral("videoPath"), video, 240));
    ASSERT_TRUE(std::holds_alternative<QVariant>(upright));
    // Turned, the frame is 240 by 320, so now the height sets the scale: again 0.75, giving 180 by
    // 240. With the turn ignored it would be 240 by 180 as before.
    EXPECT_EQ(jpegSize(std::get<QVariant>(upright).toByteArray()), QSize(180, 240));
}

TEST_F(VideoThumbnailChannelTest, BadArgumentsMissingFilesAndBrokenVideosAreErrorsNotCrashes) {
    // No such file exists. The next three calls must therefore fail because of their arguments (a
    // fractional quality, missing box values, no map at all), while the fourth has proper
    // arguments and fails because of the file.
    const QString path = folder.filePath(QStringLiteral("x.mp4"));
    EXPECT_EQ(errorCode(call(QStringLiteral("generateVideoThumbnail"), box(QStringLiteral("videoPath"), path, 240, 80.5))),
              QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_EQ(errorCode(call(QStringLiteral("generateVideoThumbnail"), QVariantMap{{QStringLiteral("videoPath"), path}})),
              QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_EQ(errorCode(call(QStringLiteral("generateVideoThumbnail"), QStringLiteral("x"))),
              QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_EQ(errorCode(call(QStringLiteral("generateVideoThumbnail"), box(QStringLiteral("videoPath"), path, 240))),
              QStringLiteral("THUMBNAIL_GENERATION_FAILED"));
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(call(QStringLiteral("getAudioMetadata"), QVariantMap{})));

    // A video cut off after its first kilobytes, and a picture file posing as one.
    const QString video = makeVideo(folder.path());
    if (!video.isEmpty()) {
        QFile whole(video);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray head = whole.read(3000);
        QFile cut(folder.filePath(QStringLiteral("cut.mp4")));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(head);
        cut.close();
        EXPECT_EQ(errorCode(call(QStringLiteral("generateVideoThumbnail"),
                                 box(QStringLiteral("videoPath"), cut.fileName(), 240))),
                  QStringLiteral("THUMBNAIL_GENERATION_FAILED"));
    }
    const QString picture = writePicture(folder.filePath(QStringLiteral("still.mp4")), QSize(20, 20));
    const auto still = call(QStringLiteral("generateVideoThumbnail"), box(QStringLiteral("videoPath"), picture, 240));
    // Whether a picture under a video's name yields a frame is left open. What counts is that an
    // answer comes: a call that gets none returns NotImplemented and fails here.
    EXPECT_TRUE(std::holds_alternative<toolkit::PlatformError>(still) || std::holds_alternative<QVariant>(still));
}

TEST_F(VideoThumbnailChannelTest, AlbumArtIsScaledDownIntoTheBoxButNeverEnlarged) {
    const QString cover = writePicture(folder.filePath(QStringLiteral("cover.png")), QSize(600, 400));
    const QString song = makeSongWithCover(folder.path(), cover);
    if (song.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot write a FLAC with a cover here";
    const auto art = call(QStringLiteral("generateAudioAlbumArt"), box(QStringLiteral("audioPath"), song, 240));
    ASSERT_TRUE(std::holds_alternative<QVariant>(art)) << errorCode(art).toStdString();
    // The width sets the scale: 240 / 600 is 0.4, so 400 becomes 160.
    EXPECT_EQ(jpegSize(std::get<QVariant>(art).toByteArray()), QSize(240, 160));

    const auto large = call(QStringLiteral("generateAudioAlbumArt"), box(QStringLiteral("audioPath"), song, 1000));
    ASSERT_TRUE(std::holds_alternative<QVariant>(large));
    // The cover is smaller than a box of 1000, so it keeps its own size.
    EXPECT_EQ(jpegSize(std::get<QVariant>(large).toByteArray()), QSize(600, 400));

    const QString silent = folder.filePath(QStringLiteral("silent.flac"));
    if (ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=1"),
                silent})) {
        // A readable song without a picture has its own code, which tells it apart from a file
        // that could not be decoded.
        EXPECT_EQ(errorCode(call(QStringLiteral("generateAudioAlbumArt"), box(QStringLiteral("audioPath"), silent, 240))),
                  QStringLiteral("NO_ALBUM_ART"));
    }
}

TEST(MediaDecoderTest, PicturesAndPdfPagesFitTheirBox) {
    QTemporaryDir folder(test::sandboxRoot() + QStringLiteral("/decode-XXXXXX"));
    const auto wide = media::readImage(writePicture(folder.filePath(QStringLiteral("w.jpg")), QSize(4000, 1000), "JPEG"),
                                       QSize(896, 896));
    ASSERT_TRUE(wide);
    // 896 / 4000 is 0.224, so the height of 1000 becomes 224.
    EXPECT_EQ(wide->size(), QSize(896, 224));
    const auto small = media::readImage(writePicture(folder.filePath(QStringLiteral("s.png")), QSize(100, 80)), QSize(896, 896));
    ASSERT_TRUE(small);
    // Already fits the box and is not enlarged.
    EXPECT_EQ(small->size(), QSize(100, 80));

    const auto page = media::renderPdfPage(writePdf(folder.filePath(QStringLiteral("p.pdf")), QSizeF(612, 792)), QSize(480, 480));
    ASSERT_TRUE(page);
    // The page's height sets the scale: 612 * 480 / 792 is about 370.9. One pixel either way
    // allows for rounding.
    EXPECT_NEAR(page->width(), 371, 1);
    EXPECT_EQ(page->height(), 480);

    // Truncated and foreign bytes decode to nothing.
    QFile broken(folder.filePath(QStringLiteral("broken.pdf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("%PDF-1.4\n1 0 obj <<");
    broken.close();
    EXPECT_FALSE(media::renderPdfPage(broken.fileName(), QSize(100, 100)));
    // The PNG signature with almost nothing behind it. The literal takes its length from the
    // array, so the zero bytes at the end are kept.
    EXPECT_FALSE(media::decodePicture(QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0"), QSize(100, 100)));
    EXPECT_TRUE(media::embeddedPictures(broken.fileName()).isEmpty());
}

// Each test makes its own MediaTools through make(), since the options differ and have to be set
// before it is constructed.
class MediaToolsTest : public ::testing::Test {
protected:
    QVariant call(const QString& method, const QVariant& arguments) { return test::await(channel.call(method, arguments)); }
    // Keeps the raw outcome, for tests that expect an error or an unhandled method; call() is for
    // answers expected to be a value.
    toolkit::MethodOutcome outcome(const QString& method, const QVariant& arguments) {
        std::optional<toolkit::MethodOutcome> answer;
        channel.invokeMethod(method, arguments, [&answer](toolkit::MethodOutcome value) { answer = std::move(value); });
        EXPECT_TRUE(test::runUntil([&] { return answer.has_value(); }, 60'000));
        return answer.value_or(toolkit::NotImplemented{});
    }
    // Leaves "size" out of the map when none is given, so such requests exercise the size
    // MediaTools picks by itself.
    static QVariantMap ask(const QString& path, const QString& kind, QVariant size = {}) {
        QVariantMap arguments{{QStringLiteral("path"), path}, {QStringLiteral("kind"), kind}};
        if (size.isValid())
            arguments.insert(QStringLiteral("size"), size);
        return arguments;
    }
    MediaTools& make(MediaTools::Options options) {
        // Replaces whatever folder the options name, so the thumbnails stay inside the test's
        // temporary folder.
        options.folder = cacheFolder;
        tools = std::make_unique<MediaTools>(messenger.hostEnd(), std::move(options));
        return *tools;
    }

    QTemporaryDir folder{test::sandboxRoot() + QStringLiteral("/tools-XXXXXX")};
    // Only a path at this point: neither "cache" nor "thumbs" exists yet, so MediaTools has to
    // create them. It is built from `folder`, which must stay declared before it.
    QString cacheFolder = folder.filePath(QStringLiteral("cache/thumbs"));
    toolkit::Messenger messenger;
    // Declared after the messenger, so the tools go first and do not outlive the end they were
    // given.
    std::unique_ptr<MediaTools> tools;
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan/media_tools")};
};

TEST_F(MediaToolsTest, ThumbnailsAreJpegFilesInAPrivateCacheFolder) {
    make({});
    const QString photo = writePicture(folder.filePath(QStringLiteral("photo.png")), QSize(4000, 1000));
    const QString path = call(QStringLiteral("thumbnail"), ask(photo, QStringLiteral("image"))).toString();
    ASSERT_TRUE(path.startsWith(cacheFolder + QLatin1Char('/')));
    // No size was asked for; the result equals what ThumbnailCache::storedSize gives for this
    // picture and a size of 448.
    EXPECT_EQ(fileImageSize(path), QSize(896, 224));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(cacheFolder).constData(), &info), 0);
    // The mask drops the file type bits. What is left must let the owner in and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Another size is another file; the same request again is the same file.
    const QString other = call(QStringLiteral("thumbnail"), ask(photo, QStringLiteral("image"), 200)).toString();
    // The size is part of what identifies a stored file, so a small request cannot be answered
    // with the large picture or the other way round.
    EXPECT_NE(other, path);
    EXPECT_EQ(call(QStringLiteral("thumbnail"), ask(photo, QStringLiteral("image"))).toString(), path);

    const QString pdf = writePdf(folder.filePath(QStringLiteral("doc.pdf")), QSizeF(612, 792));
    const QString page = call(QStringLiteral("thumbnail"), ask(pdf, QStringLiteral("pdf"), 100)).toString();
    ASSERT_FALSE(page.isEmpty());
    // Width is the shorter side of this page, the one held to the requested size; the extra pixel
    // allows for rounding.
    EXPECT_LE(fileImageSize(page).width(), 100 + 1);

    // A kind that gets no picture here and a file that is gone are both answered with an empty
    // value, not with an error.
    EXPECT_FALSE(call(QStringLiteral("thumbnail"), ask(photo, QStringLiteral("apk"))).isValid());
    EXPECT_FALSE(call(QStringLiteral("thumbnail"), ask(folder.filePath(QStringLiteral("gone.png")), QStringLiteral("image"))).isValid());
    EXPECT_EQ(call(QStringLiteral("animationScale"), {}), QVariant(1.0));
    EXPECT_FALSE(call(QStringLiteral("apkInfo"), QVariantMap{}).isValid());
    // Unlike apkInfo, which is answered without a value, this method is not handled at all.
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(outcome(QStringLiteral("installApk"), QVariantMap{})));
}

TEST_F(MediaToolsTest, SizesAreClampedAndEqualRequestsShareOneGeneration) {
    // Atomic, as is `release`, because the thumbnailer runs on another thread while the test reads
    // and sets them. The box has two parts and takes a lock instead.
    std::atomic_int calls = 0;
    std::atomic_bool release = false;
    QSize lastBox;
    std::mutex boxLock;
    MediaTools::Options options;
    options.thumbnailer = [&](const QString&, const QString&, QSize box, const std::atomic_bool&) -> std::optional<QImage> {
        ++calls;
        {
            std::lock_guard guard(boxLock);
            lastBox = box;
        }
        // Holds the first generation open until the test lets go, so that the second request meets
        // one still under way.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QImage image(box, QImage::Format_RGB32);
        image.fill(Qt::green);
        return image;
    };
    make(std::move(options));
    const QString file = writePicture(folder.filePath(QStringLiteral("a.png")), QSize(10, 10));

    // Sized up front: the callbacks keep references to the elements, which growing the vector
    // would break.
    std::vector<std::optional<toolkit::MethodOutcome>> answers(2);
    for (auto& answer : answers)
        channel.invokeMethod(QStringLiteral("thumbnail"), ask(file, QStringLiteral("image"), 5000),
                             [&answer](toolkit::MethodOutcome value) { answer = std::move(value); });
    ASSERT_TRUE(test::runUntil([&] { return calls.load() == 1; }));
    // Gives the second request time to be handled while the first is still blocked. Released too
    // early, it could be answered from the finished file and sharing would not be tested.
    test::drainEvents();
    release = true;
    ASSERT_TRUE(test::runUntil([&] { return answers[0] && answers[1]; }));
    EXPECT_EQ(calls.load(), 1);
    // Both callers get the same path from the one generation.
    EXPECT_EQ(std::get<QVariant>(*answers[0]), std::get<QVariant>(*answers[1]));
    {
        std::lock_guard guard(boxLock);
        // A size of 5000 was asked for, yet the thumbnailer was handed a box of 2048 by 2048.
        EXPECT_EQ(lastBox, QSize(2048, 2048));
    }
    // `release` is still true, so this generation does not block. Its size of 10 is raised, and
    // the box comes out as 96 by 96.
    call(QStringLiteral("thumbnail"), ask(file, QStringLiteral("image"), 10));
    std::lock_guard guard(boxLock);
    EXPECT_EQ(lastBox, QSize(96, 96));
}

TEST_F(MediaToolsTest, AHangingThumbnailerTimesOutAndIsAskedAgainNextTime) {
    std::atomic_int calls = 0;
    MediaTools::Options options;
    // Short, so that each round gives up quickly; the thumbnailer below does not return by itself
    // within any limit.
    options.waitLimit = std::chrono::milliseconds(50);
    options.thumbnailer = [&](const QString&, const QString&, QSize, const std::atomic_bool& cancel) -> std::optional<QImage> {
        ++calls;
        // Ends only when `cancel` is set, so the test also relies on MediaTools raising that flag
        // once it stops waiting; otherwise this thread would run on.
        while (!cancel)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QImage late(10, 10, QImage::Format_RGB32);
        late.fill(Qt::red);
        return late; // arrives after the wait ended: dropped
    };
    make(std::move(options));
    const QString file = writePicture(folder.filePath(QStringLiteral("a.png")), QSize(10, 10));
    // The second round shows that a timeout is not remembered: the same file reaches the
    // thumbnailer again and is not answered from a stored failure.
    for (int round = 1; round <= 2; ++round) {
        const auto answer = outcome(QStringLiteral("thumbnail"), ask(file, QStringLiteral("image")));
        const auto* error = std::get_if<toolkit::PlatformError>(&answer);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, QStringLiteral("timeout"));
        EXPECT_EQ(error->message, QStringLiteral("Quick Look took too long"));
        // The wait can end before a loaded machine has even started the decoder's thread; the
        // ask still reaches the thumbnailer, once per round.
        EXPECT_TRUE(test::runUntil([&] { return calls.load() >= round; }));
        // Exactly one more call per round, so a request that timed out is not retried behind the
        // caller's back.
        EXPECT_EQ(calls.load(), round);
    }
    // Neither the late pictures nor a marker for a missing one were written.
    EXPECT_TRUE(QDir(cacheFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(MediaToolsTest, AlbumArtFromTagsIsStoredOrRememberedAsMissing) {
    MediaTools::Options options;
    // Finds no picture in any file, which leaves saveAlbumArt as the only source of one.
    options.thumbnailer = [](const QString&, const QString&, QSize, const std::atomic_bool&) -> std::optional<QImage> {
        return std::nullopt;
    };
    make(std::move(options));
    const QString song = folder.filePath(QStringLiteral("song.mp3"));
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(song).open(QIODevice::WriteOnly);
    EXPECT_FALSE(call(QStringLiteral("thumbnail"), ask(song, QStringLiteral("audio"), 100)).isValid());

    // Without a "picture" the call records that this song has none. The next request then gets an
    // empty text, where the one before got no value at all, so the caller can tell "known to be
    // missing" from "not known yet".
    EXPECT_FALSE(call(QStringLiteral("saveAlbumArt"), QVariantMap{{QStringLiteral("path"), song}, {QStringLiteral("size"), 100}}).isValid());
    EXPECT_EQ(call(QStringLiteral("thumbnail"), ask(song, QStringLiteral("audio"), 100)), QVariant(QString()));

    QImage cover(400, 300, QImage::Format_RGB32);
    cover.fill(Qt::yellow);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    const QString art = call(QStringLiteral("saveAlbumArt"),
                             QVariantMap{{QStringLiteral("path"), song}, {QStringLiteral("size"), 100}, {QStringLiteral("picture"), png}})
                            .toString();
    ASSERT_FALSE(art.isEmpty());
    // The shorter side goes from 300 to 100, a third, and 400 becomes 133.
    EXPECT_EQ(fileImageSize(art), QSize(133, 100)); // shorter side at most the size
    EXPECT_EQ(call(QStringLiteral("thumbnail"), ask(song, QStringLiteral("audio"), 100)).toString(), art);
    // Storing a real picture also removes the marker that said there was none.
    EXPECT_TRUE(QDir(cacheFolder).entryList({QStringLiteral("*.none")}).isEmpty());
}

TEST(ThumbnailCacheTest, StoredPicturesKeepTheirShapeWithinTwiceTheSizeOnWhite) {
    // Two limits apply at a size of 448: the shorter side may reach 448 and the longer one 896.
    // For 4000 by 1000 the longer side decides, with a scale of 0.224; for the square it is the
    // shorter side, with 0.448. A picture of 100 by 80 is inside both and stays as it is.
    EXPECT_EQ(ThumbnailCache::storedSize(QSize(4000, 1000), 448), QSize(896, 224));
    EXPECT_EQ(ThumbnailCache::storedSize(QSize(100, 80), 448), QSize(100, 80));
    EXPECT_EQ(ThumbnailCache::storedSize(QSize(1000, 1000), 448), QSize(448, 448));

    QTemporaryDir folder(test::sandboxRoot() + QStringLiteral("/store-XXXXXX"));
    ThumbnailCache cache(folder.filePath(QStringLiteral("thumbs")));
    QImage clear(20, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto stored = cache.store(clear, 448, QStringLiteral("k"));
    ASSERT_TRUE(stored);
    // JPEG has no transparency, so a clear picture needs a background before it is stored. The
    // source is clear everywhere, so this pixel shows the background alone.
    EXPECT_EQ(QImage(*stored).pixelColor(5, 5), QColor(Qt::white));
}

TEST(ThumbnailCacheTest, AFullFolderIsTrimmedOldestFirstAndScannedAgainOnlyWhenDue) {
    QTemporaryDir folder(test::sandboxRoot() + QStringLiteral("/trim-XXXXXX"));
    const QString thumbs = folder.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(thumbs);
    constexpr qint64 MiB = 1024 * 1024;
    // Sparse files: their sizes count, their bytes cost nothing.
    const auto place = [&](const QString& name, qint64 size, int ageSeconds) {
        QFile file(thumbs + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        // Set after the resize, which would itself bring the time up to date. Trimming goes by
        // this time, so it decides which files are oldest.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    // Makes 170 MiB in 17 files, aged from 1000 seconds down to 984, so the order of the names is
    // also the order of age.
    for (int i = 0; i < 17; ++i)
        place(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 10 * MiB, 1000 - i); // f00 oldest
    // The cache reads this clock through a reference, so the test decides when the next scan is
    // due without waiting. The ages of the files still use the real time.
    auto now = std::chrono::steady_clock::time_point{};
    ThumbnailCache cache(thumbs, ThumbnailCache::Limits(), [&now] { return now; });
    cache.keepUnderLimit();
    QStringList left = QDir(thumbs).entryList(QDir::Files, QDir::Name);
    // The five oldest, f00 to f04, are gone and 120 MiB remain.
    EXPECT_EQ(left.size(), 12);
    EXPECT_EQ(left.first(), QStringLiteral("f05.jpg"));

    // Under the limit and scanned a moment ago: no new scan, however full the folder became.
    place(QStringLiteral("g.jpg"), 60 * MiB, 0);
    // The folder now holds 180 MiB, more than at the start, but ten seconds are too few for
    // another scan, so all 13 files stay.
    now += std::chrono::seconds(10);
    cache.keepUnderLimit();
    EXPECT_EQ(QDir(thumbs).entryList(QDir::Files).size(), 13);
    // With 610 seconds gone since the first scan a new one is due, and it finds the folder too
    // full again.
    now += std::chrono::seconds(600);
    cache.keepUnderLimit();
    EXPECT_LT(QDir(thumbs).entryList(QDir::Files).size(), 13);
}

} // namespace
