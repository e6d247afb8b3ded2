#include "app/core/store/settings_store.h"
#include "app/presentation/video/velk_media_page.h"
#include "app/presentation/video/velk_video_pip.h"
#include "app/presentation/video/video_preloads.h"
#include "app/services/media/video_resume.h"
#include "app/services/playback/audio_playback_service.h"
#include "app/services/playback/speaker_turns.h"

#include "tests/app/presentation/video/fake_video_controller.h"
#include "tests/app/presentation/video/manual_clock.h"
#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::FakeVideoController;

const QString kVideo = QStringLiteral("/videos/trip.mp4");
const QString kStream = QStringLiteral("/streams/phone/clip.mp4");
const QString kKey = QStringLiteral("f:/videos/trip.mp4|1000");

// Pages over fake players, a real resume store and the floating video, as the viewer builds them.
class VelkMediaPageTest : public ::testing::Test {
protected:
    // The places the pages kept are written before their folder goes, not by a worker after it.
    ~VelkMediaPageTest() override {
        test::await(resume.flush());
        test::await(settings.flush());
    }

    VelkMediaPage::Hooks hooks() {
        return VelkMediaPage::Hooks{
            .resume = &resume,
            .pip = &pip,
            .makePlayer =
                [this](const QString& path) {
                    auto* player = new FakeVideoController(600'000, path);
                    player->setInitialised(initialiseAtOnce);
                    made.append(player);
                    // Whatever the page does with it in between, it is seen if it ever plays.
                    QObject::connect(player, &VideoController::changed, player, [this, player] {
                        if (player->playing())
                            played.insert(player->path());
                    });
                    return player;
                },
            .keyFor = [](QString path) -> Task<std::optional<QString>> {
                if (path == kVideo)
                    co_return kKey;
                co_return std::nullopt;
            },
            .isStream = [](const QString& path) { return path == kStream; },
            .holdStream = [this](const QString& path) -> std::function<void()> {
                if (path != kStream)
                    return {};
                ++streamHolds;
                return [this, path] { --streamHolds; };
            },
            .timers = [this] { return clock.timer(); },
            .joinCast =
                [this](const QString& path, CastLocalPlayer* player) {
                    joined.append({path, player});
                    return path == castPath;
                },
            .viewers = &playback,
        };
    }

    std::unique_ptr<VelkMediaPage> open(const QString& path, VideoPreloads* preloads = nullptr) {
        auto page = std::make_unique<VelkMediaPage>(hooks());
        page->setProperty("preloads", QVariant::fromValue(preloads));
        page->setProperty("playerKey", QStringLiteral("surface-") + path);
        page->setPath(path);
        EXPECT_TRUE(test::runUntil([&] { return page->ready() || !page->error().isEmpty(); }));
        return page;
    }

    FakeVideoController* player(VelkMediaPage& page) {
        return static_cast<FakeVideoController*>(page.controller());
    }

    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    VideoResume resume{settings};
    test::ManualClock clock;
    VelkVideoPip pip{VelkVideoPip::Hooks{.timers = [this] { return clock.timer(); }, .takeSpeaker = {}}};
    QList<QPointer<FakeVideoController>> made;
    bool initialiseAtOnce = true;
    int streamHolds = 0;
    SpeakerTurns speaker;
    AudioPlaybackService playback{{{}, RemoteStreamLookup::none(), {}, {}}, speaker};
    // The file a running cast plays, and what the pages asked of it.
    QString castPath;
    QList<std::pair<QString, QPointer<CastLocalPlayer>>> joined;
    QSet<QString> played;
};

TEST_F(VelkMediaPageTest, AVideoOpensWhereItStoppedAndSaysSoForSixSeconds) {
    resume.note(kKey, 83s, 600s);
    auto page = open(kVideo);
    FakeVideoController* video = player(*page);
    EXPECT_TRUE(video->playing());
    ASSERT_EQ(video->seeks, QList<qint64>{83'000});
    EXPECT_EQ(page->resumedAt(), -1);
    video->finishSeek();
    EXPECT_EQ(page->resumedText(), QStringLiteral("Started at 1:23"));
    clock.advance(VelkMediaPage::kNoteMs);
    EXPECT_EQ(page->resumedAt(), -1);

    // Start over: back to 0, and the place is gone for good.
    page->startOver();
    EXPECT_EQ(video->seeks.last(), 0);
    EXPECT_FALSE(resume.point(kKey));

    // Closing the page keeps where it was.
    video->finishSeek();
    video->moveTo(200'000);
    page.reset();
    EXPECT_EQ(resume.point(kKey)->position, 200'000);
}

TEST_F(VelkMediaPageTest, APlayingVideoGoesToTheFloatingWindowAndTheNextViewerTakesItBack) {
    auto page = open(kVideo);
    QPointer<FakeVideoController> video = player(*page);
    video->moveTo(120'000);
    ASSERT_TRUE(page->handOff(QRectF(0, 0, 800, 450)));
    page.reset();
    ASSERT_TRUE(video);
    EXPECT_EQ(pip.controller(), video);
    EXPECT_TRUE(video->playing());
    EXPECT_EQ(pip.surfaceKey(), QStringLiteral("surface-") + kVideo);

    auto again = open(kVideo);
    EXPECT_EQ(again->controller(), video);
    EXPECT_TRUE(again->fromPip());
    // It plays on where it was, with no seek to a resume point.
    EXPECT_TRUE(video->seeks.isEmpty());
    EXPECT_EQ(video->position(), 120'000);
    EXPECT_EQ(made.size(), 1);
}

TEST_F(VelkMediaPageTest, OnlyAPlayingLocalVideoIsHandedOffAndAnotherPauses) {
    auto paused = open(kVideo);
    paused->controller()->pause();
    EXPECT_FALSE(paused->handOff({}));

    auto stream = open(kStream);
    EXPECT_EQ(streamHolds, 1);
    EXPECT_TRUE(stream->controller()->playing());
    EXPECT_FALSE(stream->handOff({}));
    // Not handed off, it stops where it is as the viewer closes.
    EXPECT_FALSE(stream->controller()->playing());
    QPointer<VideoController> streamed = stream->controller();
    stream.reset();
    EXPECT_EQ(streamHolds, 0);
    EXPECT_FALSE(streamed);
    EXPECT_EQ(pip.controller(), nullptr);
}

TEST_F(VelkMediaPageTest, ALeftVideoWaitsInThePreloadsAndStartsAgainWithoutANewPlayer) {
    VideoPreloads preloads([this](const QString& path) { return hooks().makePlayer(path); });
    auto page = open(kVideo, &preloads);
    QPointer<VideoController> video = page->controller();
    page.reset();
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->playing());
    EXPECT_TRUE(preloads.holds(kVideo));

    auto back = open(kVideo, &preloads);
    EXPECT_EQ(back->controller(), video);
    EXPECT_TRUE(video->playing());
    EXPECT_EQ(made.size(), 1);

    // A neighbour warmed ahead is taken when the user pages to it.
    preloads.warm(QStringLiteral("/videos/next.mp4"));
    preloads.warm(QStringLiteral("/videos/gone.mp4"));
    preloads.keepOnly({QStringLiteral("/videos/next.mp4")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(made.size(), 3);
    EXPECT_FALSE(made[2]);
    auto next = open(QStringLiteral("/videos/next.mp4"), &preloads);
    EXPECT_EQ(next->controller(), made[1]);
}

TEST_F(VelkMediaPageTest, APlayerThatCannotOpenShowsTheCodecMessage) {
    initialiseAtOnce = false;
    auto page = std::make_unique<VelkMediaPage>(hooks());
    page->setPath(kVideo);
    ASSERT_TRUE(test::runUntil([&] { return !made.isEmpty(); }));
    EXPECT_FALSE(page->ready());
    made[0]->setError(QStringLiteral("no decoder"));
    EXPECT_EQ(page->error(), VelkMediaPage::kCannotPlay);
    EXPECT_FALSE(page->ready());
    EXPECT_FALSE(made[0]->playing());
}

// Another device's playback carried on here: the place and speed it was handed, playing or
// paused as it says, and its sender told only once the player really runs, or why not.
TEST_F(VelkMediaPageTest, AHandedOverPlaybackStartsWhereAndHowItWasHandedAndSaysWhenItRuns) {
    struct Case {
        const char* name;
        QVariantMap playback;
        qint64 seek;             // where the player is sent
        bool playing;            // played or held
        bool watched;            // the start is watched: told only once the place moves on
    };
    const QList<Case> cases{
        {"playing", {{"positionMs", 90'500}, {"speed", 1.5}, {"autoplay", true}}, 90'500, true, true},
        {"paused", {{"positionMs", 42'000}, {"speed", 0.5}, {"autoplay", false}}, 42'000, false, false},
        // Past the end it is put at the end and nothing waits for a start.
        {"past the end", {{"positionMs", 700'000}, {"speed", 1}, {"autoplay", true}}, 600'000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A kept place of its own gives way to the handed one.
        resume.note(kKey, 83s, 600s);
        auto page = std::make_unique<VelkMediaPage>(hooks());
        QStringList told;
        QObject::connect(page.get(), &VelkMediaPage::started, [&] { told.append(QStringLiteral("started")); });
        QObject::connect(page.get(), &VelkMediaPage::startFailed, [&](const QString& e) { told.append(e); });
        page->setPath(kVideo);
        page->setPlayback(c.playback);
        ASSERT_TRUE(test::runUntil([&] { return page->ready(); }));
        FakeVideoController* video = player(*page);
        EXPECT_EQ(video->seeks, QList<qint64>{c.seek});
        EXPECT_EQ(video->speed(), c.playback.value(QStringLiteral("speed")).toDouble());
        EXPECT_EQ(video->playing(), c.playing);
        video->finishSeek();
        EXPECT_EQ(page->resumedAt(), -1);
        if (c.watched) {
            clock.advance(3'000);
            EXPECT_TRUE(told.isEmpty());
            video->moveTo(c.seek + 200);
            clock.advance(VelkMediaPage::kStartPollMs);
        }
        EXPECT_EQ(told, QStringList{QStringLiteral("started")});
        EXPECT_TRUE(page->error().isEmpty());
    }
}

TEST_F(VelkMediaPageTest, AHandedOverPlaybackThatNeverRunsOrFailsTellsItsSenderWhy) {
    const QVariantMap playback{{"positionMs", 10'000}, {"speed", 1}, {"autoplay", true}};
    for (const bool breaks : {false, true}) {
        SCOPED_TRACE(breaks ? "the player fails" : "the player never moves");
        auto page = std::make_unique<VelkMediaPage>(hooks());
        QStringList told;
        QObject::connect(page.get(), &VelkMediaPage::started, [&] { told.append(QStringLiteral("started")); });
        QObject::connect(page.get(), &VelkMediaPage::startFailed, [&](const QString& e) { told.append(e); });
        page->setPlayback(playback);
        page->setPath(kVideo);
        ASSERT_TRUE(test::runUntil([&] { return page->ready(); }));
        player(*page)->finishSeek();
        clock.advance(VelkMediaPage::kStartWaitMs - 200);
        EXPECT_TRUE(told.isEmpty());
        if (breaks)
            player(*page)->setError(QStringLiteral("decoder gone"));
        clock.advance(400);
        EXPECT_EQ(told, QStringList{breaks ? VelkMediaPage::kStartError : VelkMediaPage::kStartTimedOut});
        EXPECT_EQ(page->error(), VelkMediaPage::kCannotPlay);
        // Told once: a later tick says nothing more.
        clock.advance(VelkMediaPage::kStartWaitMs);
        EXPECT_EQ(told.size(), 1);
    }
}

// A video that plays on another device is not started here as well: the page asks the cast
// before its player ever plays, and hands it its player to take over at the cast's end.
TEST_F(VelkMediaPageTest, AVideoCastElsewhereNeverPlaysHere) {
    castPath = kVideo;
    test::FakeLocalPlayer asCast;
    auto page = std::make_unique<VelkMediaPage>(hooks());
    page->setCastPlayer(&asCast);
    page->setPath(kVideo);
    ASSERT_TRUE(test::runUntil([&] { return page->ready(); }));
    EXPECT_FALSE(played.contains(kVideo));
    ASSERT_EQ(joined.size(), 1);
    EXPECT_EQ(joined[0].first, kVideo);
    EXPECT_EQ(joined[0].second.data(), &asCast);

    // One that floated on, playing, waits too when the viewer takes it back.
    QPointer<VideoController> floating = new FakeVideoController(600'000, kVideo);
    floating->play();
    pip.show(floating, kVideo, {}, QStringLiteral("surface"));
    page.reset();
    auto back = open(kVideo);
    EXPECT_EQ(back->controller(), floating);
    EXPECT_FALSE(floating->playing());

    // Another file plays as ever.
    auto other = open(QStringLiteral("/videos/other.mp4"));
    EXPECT_TRUE(other->controller()->playing());
}

// Each video page counts itself among the open media viewers from its opening until it goes,
// a page that could not play included, so the mini player stays out of the way meanwhile.
TEST_F(VelkMediaPageTest, APageIsCountedAmongTheOpenViewersWhileItLives) {
    auto first = open(kVideo);
    EXPECT_EQ(playback.viewers(), 1);
    initialiseAtOnce = false;
    auto second = std::make_unique<VelkMediaPage>(hooks());
    second->setPath(QStringLiteral("/videos/broken.mp4"));
    ASSERT_TRUE(test::runUntil([&] { return made.size() == 2; }));
    made[1]->setError(QStringLiteral("no decoder"));
    EXPECT_EQ(playback.viewers(), 2);
    second.reset();
    EXPECT_EQ(playback.viewers(), 1);
    first.reset();
    EXPECT_EQ(playback.viewers(), 0);
    // A page that never opened a file was never counted.
    { VelkMediaPage unopened(hooks()); }
    EXPECT_EQ(playback.viewers(), 0);
}

} // namespace
} // namespace parvolan
