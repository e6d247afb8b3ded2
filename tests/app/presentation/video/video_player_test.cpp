#include "app/core/store/settings_store.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/video/velk_media_page.h"
#include "app/presentation/video/velk_video_pip.h"
#include "app/presentation/video/video_controller.h"
#include "app/presentation/video/video_resume_link.h"
#include "app/services/media/video_resume.h"

#include "tests/app/presentation/video/fake_video_controller.h"
#include "tests/support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// A grey video of `seconds` made with ffmpeg, silent or with a tone: small and quick to make,
// long enough to resume in.
QString makeVideo(const QTemporaryDir& dir, int seconds, bool sound = false) {
    const QString path = dir.filePath(sound ? QStringLiteral("tone.mp4") : QStringLiteral("clip.mp4"));
    QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i",
                          QStringLiteral("color=c=gray:s=64x36:r=2:d=%1").arg(seconds)};
    if (sound)
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("sine=d=%1").arg(seconds) << "-c:a" << "aac";
    arguments << "-c:v" << "mpeg4" << "-q:v" << "10" << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

std::unique_ptr<MediaVideoController> open(const QString& path) {
    auto controller = std::make_unique<MediaVideoController>(path, QUrl::fromLocalFile(path));
    if (!test::runUntil([&] { return controller->initialised() || !controller->error().isEmpty(); }, 20'000))
        ADD_FAILURE() << "the player neither opened nor failed";
    return controller;
}

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        video = makeVideo(dir, 200);
        ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not make the test video";
        key = VideoResume::localKey(video, QFileInfo(video).size());
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.json")); }

    QTemporaryDir dir;
    QString video;
    QString key;
};

TEST_F(VideoPlayerTest, AVideoStoppedAt310OpensThereAgainAfterARestart) {
    {
        SettingsStore settings(settingsPath());
        VideoResume resume(settings);
        auto player = open(video);
        ASSERT_TRUE(player->initialised()) << player->error().toStdString();
        EXPECT_NEAR(player->length(), 200'000, 1000);
        EXPECT_EQ(player->pictureSize(), QSize(64, 36));
        watchResume(resume, *player, key);
        // A second follower, even under another key, is never added.
        watchResume(resume, *player, QStringLiteral("f:elsewhere|1"));
        player->play();
        player->seek(190'000);
        ASSERT_TRUE(test::runUntil([&] { return player->playing() && player->position() >= 190'000; }, 20'000));
        player->pause();
        ASSERT_TRUE(test::runUntil([&] { return resume.point(key).has_value(); }));
        EXPECT_FALSE(resume.point(QStringLiteral("f:elsewhere|1")));
        EXPECT_TRUE(test::await(resume.flush()));
    }

    SettingsStore settings(settingsPath());
    VideoResume resume(settings);
    auto player = open(video);
    ASSERT_TRUE(player->initialised());
    std::optional<qint64> told;
    restoreResume(
        resume, *player, key, [] { return true; }, [&](qint64 at) { told = at; });
    ASSERT_TRUE(test::runUntil([&] { return told.has_value(); }));
    EXPECT_GE(*told, 190'000);
    EXPECT_LT(*told, 191'500);
    EXPECT_NEAR(player->position(), *told, 600);

    // A page that went away meanwhile is not told.
    auto again = open(video);
    bool toldGone = false;
    restoreResume(
        resume, *again, key, [] { return false; }, [&](qint64) { toldGone = true; });
    ASSERT_TRUE(test::runUntil([&] { return again->position() >= 190'000; }));
    test::drainEvents();
    EXPECT_FALSE(toldGone);
}

// The viewer's page over real players, with the store made afresh from the settings file as a
// new run of the program makes it: the page seeks before it plays, and playing must not lose
// that place.
TEST_F(VideoPlayerTest, ThePageOpensAVideoClosedAt310ThereAfterARestartAndPlaysOnFromThere) {
    const auto openPage = [this](VideoResume& resume) {
        auto page = std::make_unique<VelkMediaPage>(VelkMediaPage::Hooks{
            .resume = &resume,
            .pip = nullptr,
            .makePlayer = [](const QString& path) -> VideoController* {
                return new MediaVideoController(path, QUrl::fromLocalFile(path));
            },
            .keyFor = [](QString path) -> Task<std::optional<QString>> {
                co_return VideoResume::localKey(path, QFileInfo(path).size());
            },
            .isStream = {},
            .holdStream = {},
            .timers = [] { return std::make_unique<QtKitTimer>(); },
        });
        page->setPath(video);
        if (!test::runUntil([&] { return page->ready() || !page->error().isEmpty(); }, 20'000))
            ADD_FAILURE() << "the page's player neither opened nor failed";
        return page;
    };
    {
        SettingsStore settings(settingsPath());
        VideoResume resume(settings);
        auto page = openPage(resume);
        ASSERT_TRUE(page->ready()) << page->error().toStdString();
        EXPECT_EQ(page->resumedAt(), -1);
        VideoController* player = page->controller();
        player->seek(190'000);
        ASSERT_TRUE(test::runUntil([&] { return player->playing() && player->position() >= 190'000; }, 20'000));
        player->pause();
        ASSERT_TRUE(test::runUntil([&] { return !player->playing(); }));
        // Closing the page keeps the place; the store's save on the way out writes it.
        page.reset();
        ASSERT_TRUE(resume.point(key).has_value());
        EXPECT_TRUE(test::await(resume.flush()));
    }

    SettingsStore settings(settingsPath());
    VideoResume resume(settings);
    auto page = openPage(resume);
    ASSERT_TRUE(page->ready()) << page->error().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return page->resumedAt() >= 0; }, 10'000));
    EXPECT_GE(page->resumedAt(), 190'000);
    EXPECT_LT(page->resumedAt(), 191'500);
    EXPECT_EQ(page->resumedText(), QStringLiteral("Started at 3:10"));
    // It plays on from the kept place, not from the start.
    VideoController* player = page->controller();
    ASSERT_TRUE(test::runUntil([&] { return player->playing() && player->position() > page->resumedAt(); }, 20'000));
    EXPECT_GE(player->position(), 190'000);
    // The place the closing page keeps is written before the test's folder goes.
    page.reset();
    EXPECT_TRUE(test::await(resume.flush()));
}

TEST_F(VideoPlayerTest, ThePlayerGoesToTheFloatingWindowAndBackWithoutStopping) {
    VelkVideoPip pip(nullptr);
    auto player = open(video);
    ASSERT_TRUE(player->initialised());
    player->seek(30'000);
    player->play();
    ASSERT_TRUE(test::runUntil([&] { return player->position() > 30'000; }, 20'000));
    VideoController* const handed = player.get();
    pip.show(player.release(), video, QRectF(), QStringLiteral("page"));
    const qint64 atHandOff = handed->position();
    ASSERT_TRUE(test::runUntil([&] { return handed->position() > atHandOff; }, 20'000));

    std::unique_ptr<VideoController> back(pip.take(video));
    EXPECT_EQ(back.get(), handed);
    EXPECT_TRUE(back->playing());
    EXPECT_GE(back->position(), atHandOff);
}

// The tests run with no sound device, as a machine without a sound server does: there the
// platform's player crashed as soon as a video with sound started.
TEST_F(VideoPlayerTest, AVideoWithSoundOpensAndStartsWhereNoSoundCanBePlayed) {
    const QString toned = makeVideo(dir, 6, true);
    ASSERT_FALSE(toned.isEmpty());
    auto player = open(toned);
    ASSERT_TRUE(player->initialised());
    player->play();
    test::runUntil([] { return false; }, 1500);
    EXPECT_TRUE(player->error().isEmpty());
    player->setVolume(0);
    EXPECT_EQ(player->volume(), 0.0);
}

TEST_F(VideoPlayerTest, AFileThatIsNoVideoFails) {
    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video at all");
    file.close();
    auto player = open(text);
    EXPECT_FALSE(player->initialised());
    EXPECT_FALSE(player->error().isEmpty());
}

// A place noted at 83 s of a 600 s video, and the link that restores it into a player, telling
// where it moved it.
class VideoResumeLink : public ::testing::Test {
protected:
    VideoResumeLink() {
        using namespace std::chrono_literals;
        resume.note(kKey, 83s, 600s);
    }
    void link(test::FakeVideoController& player) {
        told.reset();
        restoreResume(
            resume, player, kKey, [] { return true; }, [this](qint64 at) { told = at; });
    }

    const QString kKey = QStringLiteral("k");
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    VideoResume resume{settings};
    std::optional<qint64> told;
};

// A player that learns its length after it opened is moved once it knows it, unless the user
// has already moved on past the first 3 s.
TEST_F(VideoResumeLink, APlaceIsRestoredOnceALateLengthIsKnown) {
    for (const auto& [movedTo, resumes] : {std::pair{3'000, true}, std::pair{3'500, false}}) {
        test::FakeVideoController player(0);
        link(player);
        player.moveTo(movedTo);
        EXPECT_TRUE(player.seeks.isEmpty());
        player.setLength(600'000);
        player.setLength(600'001);
        EXPECT_EQ(player.seeks, resumes ? QList<qint64>{83'000} : QList<qint64>{}) << movedTo;
        if (resumes) {
            player.finishSeek();
            EXPECT_EQ(told, 83'000);
        }
    }
}

TEST_F(VideoResumeLink, ALengthThatChangedByMoreThanTwoSecondsStartsAtTheBeginning) {
    for (const auto& [length, resumes] : {std::pair{597'500, false}, std::pair{598'500, true}}) {
        test::FakeVideoController player(length);
        link(player);
        EXPECT_EQ(player.seeks.isEmpty(), !resumes) << length;
        if (resumes) {
            EXPECT_FALSE(told);
            player.finishSeek();
            EXPECT_EQ(told, 83'000);
        }
    }
}

} // namespace
} // namespace parvolan
