// The recorder's movies as another program reads them: ffprobe finds the first picture's size,
// the frame rate the pictures came at and their length; names never replace a file; a picture
// of another size mid-way is scaled, not refused; a recording without pictures leaves nothing.
#include "host/camera/camera_files.h"
#include "host/camera/camera_recorder.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace parvolan::camera;

namespace {

QImage solid(int width, int height, QColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// The answer holds only the first video stream, so callers can take the first entry of "streams".
// An empty object comes back when ffprobe cannot start or needs more than 20 seconds; the values
// read from it are then zeros and empty strings, which fail the expectations.
QJsonObject probe(const QString& path) {
    QProcess ffprobe;
    // With -count_frames ffprobe decodes the stream, so nb_read_frames is the number of pictures
    // that really come out, not a number taken from the header.
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                              "stream=width,height,codec_name,avg_frame_rate,nb_read_frames:format=duration,format_name",
                                              "-of", "json", path});
    if (!ffprobe.waitForFinished(20000))
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// "30/1", "60000/1999": frames a second.
double rate(const QString& fraction) {
    const QStringList parts = fraction.split('/');
    // "60000/1999" gives 30.015. A text without exactly one slash, or with a denominator of 0 such
    // as "0/0", gives 0 instead of a division by zero.
    return parts.size() == 2 && parts[1].toDouble() > 0 ? parts[0].toDouble() / parts[1].toDouble() : 0;
}

// Turns the callback of finish into a plain return value. The lambda may refer to the local
// promise because get() holds this function until the value is set. No Qt event loop runs
// meanwhile, so the answer has to come from finish itself or from another thread.
std::optional<QString> finished(CameraRecorder& recorder) {
    std::promise<std::optional<QString>> answer;
    recorder.finish([&](std::optional<QString> path) { answer.set_value(path); });
    return answer.get_future().get();
}

// Both clocks are fields that the recorder reads through lambdas holding this fixture's address,
// so a recorder must not outlive the fixture. The tests keep theirs as locals of the test body.
struct RecorderFixture : ::testing::Test {
    QTemporaryDir folder{parvolan::test::sandboxRoot() + QStringLiteral("/movies-XXXXXX")};

    // Microseconds. The clock stands still until a test adds to it, so the times of the pictures
    // do not depend on how fast the test runs.
    qint64 nowUs = 5'000'000;
    QDateTime wall = QDateTime(QDate(2026, 12, 20), QTime(10, 4, 5));

    std::unique_ptr<CameraRecorder> start() {
        CameraRecorder::Options options;
        options.folder = folder.path();
        options.nowUs = [this] { return nowUs; };
        options.wallClock = [this] { return wall; };
        // The test's pictures come faster than real time: none may be dropped as late.
        options.backlog = 1000;
        // ASSERT cannot be used in a function that returns a value, so a failed start is reported
        // with its reason and the null pointer goes back to the caller.
        QString why;
        auto recorder = CameraRecorder::start(options, &why);
        EXPECT_TRUE(recorder) << why.toStdString();
        return recorder;
    }
};

TEST_F(RecorderFixture, AMovieHasTheFirstPicturesSizeTheRateThePicturesCameAtAndTheirLength) {
    auto recorder = start();
    for (int i = 0; i < 60; ++i) {
        // Half way the sender turns its phone: the movie stays 320×240.
        recorder->append(i < 30 ? solid(320, 240, QColor(200, 30, 30)) : solid(240, 320, QColor(30, 200, 30)));
        // Sixty steps of 33,333 µs make 1.99998 s, and the last picture begins at 1.967 s. Both
        // lie within the 0.05 s allowed around 2.0 below.
        nowUs += 33'333;
        // The host clock moves while the encoder works: the test waits for it to keep up.
        QThread::msleep(2);
    }
    const std::optional<QString> path = finished(*recorder);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder.path() + QStringLiteral("/Parvolan Camera 2026-12-20 at 10.04.05.mov"));
    const QJsonObject info = probe(*path);
    const QJsonObject stream = info.value("streams").toArray().first().toObject();
    EXPECT_EQ(stream.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(stream.value("width").toInt(), 320);
    EXPECT_EQ(stream.value("height").toInt(), 240);
    EXPECT_NEAR(rate(stream.value("avg_frame_rate").toString()), 30.0, 0.5);
    // ffprobe writes this count as text. Sixty means that no picture was lost, neither at the
    // change of size nor after it.
    EXPECT_EQ(stream.value("nb_read_frames").toString(), QStringLiteral("60"));
    EXPECT_NEAR(info.value("format").toObject().value("duration").toString().toDouble(), 2.0, 0.05);
    // ffprobe names a whole family of formats here, separated by commas, hence the search for a
    // part of the text.
    EXPECT_TRUE(info.value("format").toObject().value("format_name").toString().contains("mov"));
    // A second stop has nothing more to give.
    EXPECT_FALSE(finished(*recorder));
}

TEST_F(RecorderFixture, GapsBetweenPicturesStayGaps) {
    auto recorder = start();
    for (int i = 0; i < 10; ++i) {
        recorder->append(solid(160, 120, Qt::blue));
        // Nine steps of 0.1 s and one of 1 s make 1.9 s. Ten pictures laid out evenly at ten a
        // second would last only 1 s, far outside the tolerance.
        nowUs += i == 4 ? 1'000'000 : 100'000;
        QThread::msleep(2);
    }
    const std::optional<QString> path = finished(*recorder);
    ASSERT_TRUE(path);
    EXPECT_NEAR(probe(*path).value("format").toObject().value("duration").toString().toDouble(), 1.9, 0.15);
}

TEST_F(RecorderFixture, StoppingBeforeAnyPictureLeavesNoMovie) {
    auto recorder = start();
    // Asked for before the stop, because finish gives no path when there was no picture.
    const QString path = recorder->path();
    EXPECT_FALSE(finished(*recorder));
    EXPECT_FALSE(QFile::exists(path));
}

// The wall clock stands still and no picture is appended, so the three names have to differ from
// the start on. Numbering begins with 2; the first movie carries no number.
TEST_F(RecorderFixture, RecordingsStartedInTheSameSecondGetNamesOfTheirOwn) {
    auto first = start();
    auto second = start();
    auto third = start();
    const QString stamp = QStringLiteral("/Parvolan Camera 2026-12-20 at 10.04.05");
    EXPECT_EQ(first->path(), folder.path() + stamp + ".mov");
    EXPECT_EQ(second->path(), folder.path() + stamp + " 2.mov");
    EXPECT_EQ(third->path(), folder.path() + stamp + " 3.mov");
}

TEST(CameraFiles, OnlyPhotosInsideTheBackgroundsFolderAreRead) {
    QTemporaryDir root(parvolan::test::sandboxRoot() + QStringLiteral("/backgrounds-XXXXXX"));
    const QString folder = root.path() + "/Camera Backgrounds";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Opening for writing creates an empty file, and the temporary QFile closes it again. Only
    // where a file lies is tested here, not what it contains.
    QFile(folder + "/Background.jpg").open(QIODevice::WriteOnly);
    QFile(root.path() + "/secret.jpg").open(QIODevice::WriteOnly);
    QFile::link(root.path() + "/secret.jpg", folder + "/link.jpg");
    // This folder's name begins with the whole name of the allowed one, so comparing the paths as
    // plain text would let its photo through.
    QDir().mkpath(root.path() + "/Camera Backgrounds Else");
    QFile(root.path() + "/Camera Backgrounds Else/x.jpg").open(QIODevice::WriteOnly);
    EXPECT_TRUE(CameraFiles::confinedPhoto(folder + "/Background.jpg", folder));
    EXPECT_FALSE(CameraFiles::confinedPhoto(root.path() + "/secret.jpg", folder));
    // As text this path begins with the folder too; only once ".." is resolved does it turn out to
    // lie outside.
    EXPECT_FALSE(CameraFiles::confinedPhoto(folder + "/../secret.jpg", folder));
    EXPECT_FALSE(CameraFiles::confinedPhoto(folder + "/link.jpg", folder)) << "a link out of the folder";
    EXPECT_FALSE(CameraFiles::confinedPhoto(root.path() + "/Camera Backgrounds Else/x.jpg", folder));
    EXPECT_FALSE(CameraFiles::confinedPhoto(folder + "/missing.jpg", folder));
}

} // namespace
