#include "app/core/store/settings_store.h"
#include "app/services/media/video_resume.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using Duration = VideoResume::Duration;

constexpr const char* kKey = "parvolan.resume";

class VideoResumeTest : public ::testing::Test {
protected:
    QString settingsPath() const { return m_dir.filePath("settings.json"); }

    VideoResume::Options clockOptions() {
        VideoResume::Options options;
        options.now = [this] { return m_now; };
        return options;
    }

    // The saved value as JSON, as the next run reads it.
    QJsonObject saved(const SettingsStore& settings) const {
        return QJsonDocument::fromJson(settings.getString(kKey).value_or("").toUtf8()).object();
    }

    QTemporaryDir m_dir;
    qint64 m_now = 1'700'000'000'000;
};

TEST_F(VideoResumeTest, KeepingRule) {
    const struct {
        Duration position;
        Duration length;
        bool kept;
    } cases[] = {
        {10s, 29s, false},     {5s, 30s, true},       {4900ms, 30s, false}, {95s, 100s, true},
        {95100ms, 100s, false}, {56s, 60s, false},    {55s, 60s, true},     {0s, 0s, false},
        {-1s, 100s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.count() << " of " << c.length.count());
        EXPECT_EQ(VideoResume::worthKeeping(c.position, c.length), c.kept);
    }
    EXPECT_EQ(VideoResume::localKey("/m/a.mp4", 12), "f:/m/a.mp4|12");
    EXPECT_EQ(VideoResume::peerKey("fp:ab", "/v.mkv", 7), "p:fp:ab:/v.mkv|7");
}

// Stopping at 3:10 and opening again after a restart resumes at 3:10: the point outlives the
// store and the settings store that held it.
TEST_F(VideoResumeTest, PointSurvivesARestart) {
    {
        SettingsStore settings(settingsPath());
        VideoResume resume(settings, clockOptions());
        resume.note("f:/a.mp4|1", 190s, 600s);
        resume.note("f:/b.mp4|1", 2s, 600s); // not worth keeping: nothing stored
        EXPECT_TRUE(test::await(resume.flush()));
        EXPECT_TRUE(test::await(settings.flush()));
    }
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    EXPECT_EQ(resume.size(), 1);
    EXPECT_EQ(resume.point("f:/a.mp4|1"), (VideoResume::Point{190'000, 600'000, m_now}));
    EXPECT_EQ(resume.placeNow("f:/a.mp4|1", 600s), Duration(190s));
    EXPECT_EQ(resume.keptAt("f:/a.mp4|1"), Duration(190s));
}

// The place is dropped when the file's length moved by more than 2 s, or when it is not worth
// keeping in the present length.
TEST_F(VideoResumeTest, PlaceFollowsTheLength) {
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    resume.note("k", 60s, 100s);
    EXPECT_EQ(resume.placeNow("k", 98500ms), Duration(60s));
    EXPECT_EQ(resume.placeNow("k", 101999ms), Duration(60s));
    EXPECT_EQ(resume.placeNow("k", 97500ms), std::nullopt);
    EXPECT_EQ(resume.placeNow("k", 102001ms), std::nullopt);
    EXPECT_EQ(resume.placeNow("other", 100s), std::nullopt);
    resume.note("k", 97s, 100s); // played to the end: the point goes
    EXPECT_EQ(resume.keptAt("k"), std::nullopt);
}

// A burst of changes is one write, 400 ms after the last; forgetting what is not there, or
// saving with nothing changed, writes nothing.
TEST_F(VideoResumeTest, ChangesAreSavedOnceAfterABurst) {
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    int writes = 0;
    QObject::connect(&settings, &SettingsStore::changed, [&writes] { ++writes; });
    resume.forget("none");
    EXPECT_TRUE(test::await(resume.flush())); // as quitting does: nothing changed, nothing written
    EXPECT_FALSE(settings.contains(kKey));
    resume.note("a", 10s, 100s);
    resume.note("b", 20s, 100s);
    resume.note("a", 30s, 100s);
    ASSERT_TRUE(test::runUntil([&] { return writes > 0; }));
    test::drainEvents();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(saved(settings).value("a").toObject().value("p").toInteger(), 30'000);
    EXPECT_TRUE(saved(settings).contains("b"));

    resume.forget("b");
    ASSERT_TRUE(test::runUntil([&] { return writes > 1; }));
    EXPECT_FALSE(saved(settings).contains("b"));
    resume.forget("b");
    test::runUntil([] { return false; }, 600); // longer than the save delay: no write comes
    EXPECT_EQ(writes, 2);
}

// The 301st point pushes out the one noted longest ago, whatever the order of the keys.
TEST_F(VideoResumeTest, KeepsTheNewest300) {
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    for (int i = 0; i < 301; ++i) {
        m_now = 1'700'000'000'000 + (i == 150 ? -1 : i);
        resume.note(QStringLiteral("k%1").arg(i), 10s, 100s);
    }
    EXPECT_TRUE(test::await(resume.flush()));
    const QJsonObject points = saved(settings);
    EXPECT_EQ(points.size(), 300);
    EXPECT_FALSE(points.contains("k150"));
    EXPECT_TRUE(points.contains("k0"));
    EXPECT_EQ(resume.size(), 300);
}

// A broken or wrongly shaped stored value never stops the store; only well-formed points load.
TEST_F(VideoResumeTest, BadStoredValuesLoadAsEmptyOrPartial) {
    const struct {
        const char* stored;
        QStringList loaded;
    } cases[] = {
        {"[]", {}},
        {"garbage", {}},
        {"\"text\"", {}},
        {R"({"a":{"p":1,"d":2,"t":3},"b":{"p":1,"d":2},"c":{"p":"1","d":2,"t":3},"d":[1,2,3],"e":{"p":1.5,"d":2,"t":3}})", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            SettingsStore settings(settingsPath());
            ASSERT_TRUE(test::await(settings.setString(kKey, c.stored)));
        }
        SettingsStore settings(settingsPath());
        VideoResume resume(settings, clockOptions());
        QStringList loaded;
        for (const QString key : {"a", "b", "c", "d", "e"})
            if (resume.point(key))
                loaded.append(key);
        EXPECT_EQ(loaded, c.loaded);
    }
}

// A change still waiting for its save when the store goes (quitting) reaches the settings store.
TEST_F(VideoResumeTest, PendingChangeIsWrittenWhenTheStoreGoes) {
    SettingsStore settings(settingsPath());
    {
        VideoResume resume(settings, clockOptions());
        resume.note("late", 40s, 100s);
    }
    EXPECT_TRUE(saved(settings).contains("late"));
}

// Following a player: the first qualifying change notes at once, then at most every 5 s, and
// always on a pause or near the end, so a video played to its end loses its point.
TEST_F(VideoResumeTest, FollowerNotesAtTheMomentsThatMatter) {
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    VideoResume::Follower follow(resume, "v");
    follow.changed(false, 20s, 100s, true); // not initialised: ignored
    follow.changed(true, 20s, 0s, true);    // length unknown: ignored
    EXPECT_FALSE(resume.point("v"));
    follow.changed(true, 20s, 100s, true);
    EXPECT_EQ(resume.point("v")->position, 20'000);
    m_now += 4000;
    follow.changed(true, 24s, 100s, true);
    EXPECT_EQ(resume.point("v")->position, 20'000);
    follow.changed(true, 24500ms, 100s, false); // paused
    EXPECT_EQ(resume.point("v")->position, 24'500);
    m_now += 5000;
    follow.changed(true, 30s, 100s, true);
    EXPECT_EQ(resume.point("v")->position, 30'000);
    m_now += 1000;
    follow.changed(true, 96s, 100s, true); // within the last 5 s
    EXPECT_FALSE(resume.point("v"));
}

// One follower per player: watching it again, even under another key, changes nothing; a new
// player after the first is gone starts afresh.
TEST_F(VideoResumeTest, OneFollowerPerPlayer) {
    SettingsStore settings(settingsPath());
    VideoResume resume(settings, clockOptions());
    auto player = std::make_unique<QObject>();
    VideoResume::Follower& first = resume.watch(player.get(), "a");
    EXPECT_EQ(&resume.watch(player.get(), "b"), &first);
    first.changed(true, 20s, 100s, true);
    EXPECT_TRUE(resume.point("a"));
    EXPECT_FALSE(resume.point("b"));
    player.reset();
    auto next = std::make_unique<QObject>();
    resume.watch(next.get(), "b").changed(true, 30s, 100s, true);
    EXPECT_EQ(resume.point("b")->position, 30'000);
}

} // namespace
} // namespace parvolan
