/*
 * Checks decoding and timed playback of animated and still pictures at a bounded size. The first
 * tests call RealTimeFrames directly, while the later ones drive RealTimePlayback, which reports
 * frames through its shown signal and errors through failed. Pictures are generated into a
 * temporary folder, so the expected sizes, delays and repeats follow from the arguments. The
 * playback tests attach a signal spy, load a path, set listening where needed, and run the event
 * loop until the wanted state or count is reached.
 */
#include "app/presentation/viewers/real_time_frames.h"
#include "app/presentation/viewers/real_time_playback.h"
#include "tests/app/presentation/viewers/viewer_fixtures.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;
using test::runUntil;

namespace {

class RealTimePlaybackTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so two tests can both write ever.gif without
    // meeting each other's file.
    QTemporaryDir dir;

    // EXPECT is used because the fatal ASSERT macros need a function returning void. A failed
    // write is recorded, but the test goes on with the path.
    QString make(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeBytes(path, bytes));
        return path;
    }
};

// The tighter side sets the scale: 6000 by 4000 within 2400 shrinks by 0.4 to 2400 by 1600. A 9000
// by 2 strip would end up under one pixel high, so its height is held at 1.
TEST(RealTimeFramesRulesTest, FramesFitTheBoundWithoutGrowingAndShortDelaysBecomeATenthOfASecond) {
    const struct {
        QSize picture;
        int maxWidth, maxHeight;
        QSize target;
    } sizes[] = {
        {{6000, 4000}, 2400, 2400, {2400, 1600}}, {{300, 200}, 2400, 2400, {300, 200}},
        {{4000, 6000}, 1200, 1200, {800, 1200}},  {{9000, 2}, 1200, 1200, {1200, 1}},
        {{1001, 1001}, 1000, 2000, {1000, 1000}},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(RealTimeFrames::targetSize(c.picture, c.maxWidth, c.maxHeight), c.target) << c.picture.width();
    // The limit lies between 10 and 11 milliseconds: 10 is still replaced by 100, and 11 is kept
    // as it is.
    EXPECT_EQ(RealTimeFrames::frameDuration(0), 100);
    EXPECT_EQ(RealTimeFrames::frameDuration(10), 100);
    EXPECT_EQ(RealTimeFrames::frameDuration(11), 11);
}

TEST_F(RealTimePlaybackTest, AHugeAnimationIsDecodedAtTheBoundedSizeFrameAfterFrameAndLoops) {
    // A 4800 by 3200 screen whose frames declare no delay.
    const QString path = make(QStringLiteral("huge.gif"), test::animatedGif(4800, 3200, 2, 0));
    std::unique_ptr<RealTimeFrames> frames = RealTimeFrames::open(path, 2400, 2400);
    EXPECT_EQ(frames->size(), QSize(2400, 1600));
    EXPECT_EQ(frames->frameCount(), 2);
    EXPECT_EQ(frames->repetitionCount(), -1);
    // Five reads of a two-frame file pass its end twice, so next() must start over by itself.
    for (int i = 0; i < 5; ++i) {
        const RealTimeFrames::Frame frame = frames->next();
        EXPECT_EQ(frame.image.size(), QSize(2400, 1600)) << i;
        EXPECT_EQ(frame.durationMs, 100) << i;
    }
    // GIF delays count hundredths of a second, so 30 reads as 300 ms.
    const QString slow = make(QStringLiteral("slow.gif"), test::animatedGif(2, 2, 1, 30, 0));
    EXPECT_EQ(RealTimeFrames::open(slow, 100, 100)->next().durationMs, 300);
    // A still WebP goes the same way, as one frame.
    const QString webp = make(QStringLiteral("still.webp"), test::picture(1800, 1200, "WEBP"));
    std::unique_ptr<RealTimeFrames> still = RealTimeFrames::open(webp, 1200, 1200);
    EXPECT_EQ(still->frameCount(), 1);
    EXPECT_EQ(still->next().image.size(), QSize(1200, 800));
}

TEST_F(RealTimePlaybackTest, AnEmptyOrDamagedFileFailsToOpenWithItsReason) {
    const QString empty = make(QStringLiteral("empty.gif"), {});
    // The message is compared as well as the type, which EXPECT_THROW alone would not do.
    try {
        (void)RealTimeFrames::open(empty, 100, 100);
        ADD_FAILURE() << "an empty file opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), empty + QStringLiteral(" is empty and cannot be loaded as an image."));
    }
    // Opening and reading share one statement, so the error may come from either step.
    const QString cut = make(QStringLiteral("cut.gif"), test::animatedGif().left(20));
    EXPECT_THROW((void)RealTimeFrames::open(cut, 100, 100)->next(), std::runtime_error);
}

TEST_F(RealTimePlaybackTest, TheFilesRepetitionCountDecidesWhenPlayingStopsAndFreesTheDecoder) {
    const struct {
        const char* name;
        int frames, repeats;
        // With a finite repeat count this is frames times (repeats + 1): twice.gif gives 2 * 2 =
        // 4. A single frame is done after one showing, even with repeats at -1.
        int shownWhenDone;  // 0: never done
    } cases[] = {
        {"still.gif", 1, -1, 1}, {"once.gif", 3, 0, 3}, {"twice.gif", 2, 1, 4}, {"ever.gif", 2, -1, 0},
    };
    for (const auto& c : cases) {
        RealTimePlayback playback;
        // The spy is attached before load(), so the first frame is counted too.
        QSignalSpy shown(&playback, &RealTimePlayback::shown);
        playback.load(make(QString::fromLatin1(c.name), test::animatedGif(3, 2, c.frames, 2, c.repeats)), 100, 100);
        playback.setListening(true);
        if (c.shownWhenDone > 0) {
            ASSERT_TRUE(runUntil([&] { return playback.finished(); })) << c.name;
            EXPECT_FALSE(playback.hasDecoder()) << c.name;
            // It stays on its last frame.
            test::drainEvents();
            EXPECT_EQ(shown.count(), c.shownWhenDone) << c.name;
            EXPECT_EQ(shown.last().first().value<QImage>().size(), QSize(3, 2)) << c.name;
        } else {
            // Seven showings of two frames mean three full passes and the start of a fourth.
            ASSERT_TRUE(runUntil([&] { return shown.count() >= 7; })) << c.name;
            EXPECT_FALSE(playback.finished());
            EXPECT_TRUE(playback.hasDecoder());
        }
    }
}

TEST_F(RealTimePlaybackTest, WithoutAListenerOnlyTheFirstFrameShowsAndPlayingResumesWhereItPaused) {
    const QString path = make(QStringLiteral("ever.gif"), test::animatedGif(2, 2, 2, 2));
    RealTimePlayback playback;
    QSignalSpy shown(&playback, &RealTimePlayback::shown);
    playback.load(path, 100, 100);
    ASSERT_TRUE(runUntil([&] { return shown.count() == 1; }));
    // The file's delay is 20 ms, so 120 ms would leave room for several more frames if playback
    // were running.
    QTest::qWait(120);
    EXPECT_EQ(shown.count(), 1);

    playback.setListening(true);
    ASSERT_TRUE(runUntil([&] { return shown.count() >= 4; }));
    playback.setListening(false);
    // Events already queued are handled before the count is taken, so a late frame is not mistaken
    // for continued playing.
    test::drainEvents();
    const int paused = shown.count();
    QTest::qWait(120);
    EXPECT_EQ(shown.count(), paused);
    playback.setListening(true);
    EXPECT_TRUE(runUntil([&] { return shown.count() > paused; }));
}

TEST_F(RealTimePlaybackTest, AFailureReachesTheListenersWithItsReason) {
    RealTimePlayback playback;
    QSignalSpy failed(&playback, &RealTimePlayback::failed);
    const QString empty = make(QStringLiteral("empty.webp"), {});
    playback.load(empty, 100, 100);
    playback.setListening(true);
    ASSERT_TRUE(runUntil([&] { return failed.count() == 1; }));
    // The signal's first argument carries the same text that RealTimeFrames::open throws for an
    // empty file.
    EXPECT_EQ(failed.first().first().toString(), empty + QStringLiteral(" is empty and cannot be loaded as an image."));
    EXPECT_FALSE(playback.hasDecoder());
}

} // namespace
