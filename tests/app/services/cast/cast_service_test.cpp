/*
 * Runs the cast service against a fake renderer and checks what it decides: how found receivers
 * are merged, which place, type and autoplay a start gets, and when shares, held streams, local
 * players and finders are let go. Most tests build a Rig and await a cast; the service then calls
 * the starter registered for DLNA, which records the CastStart and hands back a fake session. A
 * starter has to be registered before the cast, and one service runs one cast at a time, so later
 * casts in a test replace earlier ones.
 */
#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/cast_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/media/video_resume.h"

#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::FakeCastSession;
using test::FakeLocalPlayer;
using test::runUntil;

// Claims both pictures and sound, so what is cast where depends on the mode and the file. Passing
// nullopt leaves the host unset, which stands for a receiver found without an address.
CastTarget target(const char* id, const char* name, CastKind kind, std::optional<const char*> host) {
    CastTarget t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromLatin1(name);
    t.kind = kind;
    if (host)
        t.host = QHostAddress(QString::fromLatin1(*host));
    t.pictures = t.sound = true;
    return t;
}

// A renderer is dropped when a cast receiver has its address, whatever the names say: d1 goes
// because c1 is also at 10.0.0.5. Two renderers at one address both stay, as d2 and d3 do, and so
// does d4 without an address. The order ignores case; a plain comparison would put "Box" before
// "attic".
TEST(CastServiceTest, AReceiverFoundBothWaysIsListedOnceAsACastReceiver) {
    const QList<CastTarget> casts{target("c1", "living Room", CastKind::chromecast, "10.0.0.5")};
    const QList<CastTarget> renderers{target("d1", "Living room TV", CastKind::dlna, "10.0.0.5"),
                                      target("d2", "attic", CastKind::dlna, "10.0.0.7"),
                                      target("d3", "Box", CastKind::dlna, "10.0.0.7"),
                                      target("d4", "nowhere", CastKind::dlna, std::nullopt)};
    const QList<CastTarget> merged = CastService::merge(casts, renderers);
    QStringList names;
    for (const CastTarget& t : merged)
        names.append(t.name);
    EXPECT_EQ(names, (QStringList{"attic", "Box", "living Room", "nowhere"}));
    // Index 2 is "living Room", so this shows that the Chromecast entry survived and not its DLNA
    // twin.
    EXPECT_EQ(merged[2].kind, CastKind::chromecast);
}

// The flag swaps the video type for the audio one of the same container. Film.MKV, a.mov and the
// unknown suffix zzzq all come out as video/mp4, so an odd name still gets a type to announce.
TEST(CastServiceTest, ContentTypes) {
    const struct {
        const char* path;
        bool soundOnly;
        const char* type;
    } cases[] = {
        {"/v/Film.MKV", false, "video/mp4"}, {"/v/Film.MKV", true, "audio/mp4"},  {"/v/a.webm", true, "audio/webm"},
        {"/v/a.webm", false, "video/webm"},  {"/v/a.mov", false, "video/mp4"},    {"/v/song.mp3", true, "audio/mpeg"},
        {"/v/odd.zzzq", false, "video/mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CastService::castTypeOf(QString::fromLatin1(c.path), c.soundOnly), c.type) << c.path;
}

// A service over a media server that believes it is on 10.0.0.0/24, with a starter for DLNA
// renderers that hands out fake sessions and keeps what it was given.
struct Rig {
    // Members are built in this order and torn down in reverse: settings needs the directory,
    // resume needs settings, and the service refers to both server and resume.
    QTemporaryDir dir;
    // The resume store, the media server and the fake sessions read this through the captured Rig,
    // so one change moves time for them together.
    qint64 now = 1'700'000'000'000;
    SettingsStore settings{dir.filePath("settings.json")};
    VideoResume resume{settings, {.now = [this] { return now; }}};
    CastMediaServer server{{.address = QHostAddress::LocalHost,
                            .clock = [this] { return now; },
                            .interfaces = [] {
                                return QList<net::InterfaceAddress>{{"eth0", QHostAddress("10.0.0.1")}};
                            }}};
    // Grace and short look are tens of milliseconds because the finder test waits for them in real
    // time. The tick is an hour apart, so none falls inside a test.
    CastService service{server, &resume,
                        {.browser = nullptr, .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9},
                         .grace = Millis(60), .aWhile = Millis(40), .tickEvery = Millis(3'600'000)}};
    // Refused starts are recorded here too, so a count of entries is a count of attempts.
    std::vector<CastStart> starts;
    // Not owned: the session belongs to whoever took it from make(), and the pointer dangles once
    // that session is destroyed.
    FakeCastSession* last = nullptr;
    bool refuse = false;
    QString film;

    Rig() {
        film = dir.filePath("Film.mkv");
        QFile file(film);
        file.open(QIODevice::WriteOnly);
        // The text is 17 bytes long, the same number the resume test passes to localKey with this
        // path. No test decodes the file.
        file.write("not really a film");
        service.setStarter(CastKind::dlna, [this](CastTarget, CastStart start) { return make(start); });
    }

    // A coroutine, so the exception for a refusal surfaces where the task is awaited, as a
    // renderer's own failure would. The start is taken by value to live in the coroutine's frame.
    Task<std::unique_ptr<CastSession>> make(CastStart start) {
        starts.push_back(start);
        if (refuse)
            throw CastFailed(QStringLiteral("TV said no"));
        auto session = std::make_unique<FakeCastSession>([this] { return now; });
        // Taken before the unique pointer is handed over, since afterwards the rig has no other
        // way to reach the fake.
        last = session.get();
        co_return session;
    }
};

// An explicit place beats the player's, so 10,000 wins over 83,000. Without a player the resume
// point counts, and with nothing known the cast starts at zero. Autoplay is off in just one case,
// where the place comes from a paused player; an explicit place plays even though the player was
// paused.
TEST(CastServiceTest, WhereACastStartsAndWhetherItPlays) {
    const CastTarget tv = target("d1", "TV", CastKind::dlna, "10.0.0.9");
    struct Case {
        const char* name;
        bool withPlayer;
        bool playing;
        // Has no effect in the cases without a player, because the player is then not passed to
        // the cast.
        Millis playerAt;
        std::optional<Millis> at;
        std::optional<Millis> kept;
        Millis startsAt;
        bool autoplay;
    };
    const Case cases[] = {
        {"paused player, no at", true, false, Millis(83'000), std::nullopt, std::nullopt, Millis(83'000), false},
        {"playing player", true, true, Millis(83'000), std::nullopt, std::nullopt, Millis(83'000), true},
        {"no player, resume point", false, false, Millis(0), std::nullopt, Millis(61'000), Millis(61'000), true},
        {"explicit at beats the player", true, false, Millis(83'000), Millis(10'000), std::nullopt, Millis(10'000), true},
        {"nothing at all", false, false, Millis(0), std::nullopt, std::nullopt, Millis(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps resume points from leaking into the next one and lets the
        // counts of one start and one share hold.
        Rig rig;
        FakeLocalPlayer player;
        player.isPlaying = c.playing;
        player.at = c.playerAt;
        const QString key = VideoResume::localKey(rig.film, 17);
        // Noted before the cast and under the same key the cast is given, or the service would not
        // find it.
        if (c.kept)
            rig.resume.note(key, std::chrono::duration_cast<VideoResume::Duration>(*c.kept),
                            std::chrono::minutes(10));
        auto playback = await(rig.service.cast(CastMode::both, rig.film, tv, true, c.at,
                                               c.withPlayer ? &player : nullptr, key));
        // Stops the case here, since the lines below index the first start.
        ASSERT_EQ(rig.starts.size(), 1u);
        EXPECT_EQ(rig.starts[0].at, c.startsAt);
        EXPECT_EQ(rig.starts[0].autoplay, c.autoplay);
        EXPECT_EQ(rig.starts[0].title, "Film");
        EXPECT_EQ(rig.starts[0].contentType, "video/mp4");
        EXPECT_EQ(rig.starts[0].media.host(), "10.0.0.1") << "the media server's address toward the TV";
        EXPECT_FALSE(player.isPlaying) << "the local player waits while the receiver plays";
        EXPECT_EQ(rig.service.current(), playback);
        EXPECT_FALSE(rig.service.starting());
        EXPECT_EQ(rig.server.shareCount(), 1);
    }
}

// The steps share one rig on purpose: each cast meets what the one before left behind, and the
// share count shows whether that was cleaned up.
TEST(CastServiceTest, ModesAndFailures) {
    Rig rig;
    const CastTarget tv = target("d1", "TV", CastKind::dlna, "10.0.0.9");
    // A file without pictures plays whole there; with pictures and the sound there, a receiver
    // that cannot split is handed the sound alone.
    auto song = await(rig.service.cast(CastMode::pictureThere, rig.film, tv, false));
    EXPECT_EQ(song->mode(), CastMode::both);
    auto sound = await(rig.service.cast(CastMode::soundThere, rig.film, tv, true));
    // The last entry is looked at because the song's start is still in the list. The mkv is
    // announced as audio, which shows that the sound alone was handed over.
    EXPECT_EQ(rig.starts.back().contentType, "audio/mp4");
    EXPECT_TRUE(song->isOver()) << "a new cast stops the running one";
    EXPECT_EQ(rig.server.shareCount(), 1) << "and withdraws its share";

    // The sound cast is still running at this point. After the refusal there is neither a share
    // nor a current cast, so the old one ended as well and is not brought back.
    rig.refuse = true;
    try {
        await(rig.service.cast(CastMode::both, rig.film, tv, true));
        // Reached when nothing was thrown; without it a cast that wrongly starts would pass
        // unnoticed.
        ADD_FAILURE() << "the cast started";
    } catch (const CastFailed& e) {
        EXPECT_EQ(e.message(), "TV said no");
    }
    EXPECT_EQ(rig.server.shareCount(), 0) << "a failed start withdraws its share";
    EXPECT_FALSE(rig.service.current());
    EXPECT_FALSE(rig.service.starting());

    try {
        // The rig registers no starter for this kind. The rig still refuses, yet its "TV said no"
        // does not appear, so the failure comes before any starter is asked.
        await(rig.service.cast(CastMode::both, rig.film, target("pv:k", "Phone", CastKind::parvolan, "10.0.0.3"), true));
        ADD_FAILURE() << "the cast started";
    } catch (const CastFailed& e) {
        EXPECT_EQ(e.message(), "Can not cast to Phone from here");
    }
}

// A player that leaves is let go when picture and sound are both on the receiver, but ends a cast
// that shares the work with it. Another player leaving changes nothing.
TEST(CastServiceTest, LeavingEndsOnlyItsOwnPlayersSplitCast) {
    Rig rig;
    const CastTarget tv = target("d1", "TV", CastKind::dlna, "10.0.0.9");
    FakeLocalPlayer player;
    FakeLocalPlayer other;
    auto both = await(rig.service.cast(CastMode::both, rig.film, tv, true, std::nullopt, &player));
    rig.service.leaving(&other);
    EXPECT_EQ(both->local(), &player);
    // Some speed other than 1.0, so that the reset on letting go can be seen.
    player.speed = 1.06;
    rig.service.leaving(&player);
    EXPECT_FALSE(both->isOver()) << "with picture and sound there the cast goes on";
    EXPECT_EQ(both->local(), nullptr);
    EXPECT_EQ(player.speed, 1.0);

    auto split = await(rig.service.cast(CastMode::pictureThere, rig.film, tv, true, std::nullopt, &player));
    // Set by hand so that the pause expected at the end is a real change.
    player.isPlaying = true;
    rig.service.leaving(&player);
    // The cast does not end within leaving(); the events have to run until the stop has gone
    // through.
    ASSERT_TRUE(runUntil([&] { return split->isOver(); }));
    EXPECT_EQ(rig.last->stops, 1);
    EXPECT_FALSE(player.isPlaying);
}

// The short look lasts 40 ms and the grace 60 ms. A new look falls inside that grace and must
// cancel it, and the last stopLooking() begins a fresh one.
TEST(CastServiceTest, FindersStopAGraceAfterTheLastLooker) {
    Rig rig;
    rig.service.lookAWhile();
    EXPECT_TRUE(rig.service.findersLooking());
    // The short look ends by itself; the finders go on for the grace, and a look then keeps them.
    ASSERT_TRUE(runUntil([&] { return rig.service.lookers() == 0; }));
    rig.service.look();
    // The condition is never true, so this simply runs events for 150 ms, well past the 60 ms
    // grace that would have stopped the finders.
    test::runUntil([] { return false; }, 150);
    EXPECT_TRUE(rig.service.findersLooking());
    rig.service.stopLooking();
    EXPECT_TRUE(rig.service.findersLooking());
    EXPECT_TRUE(runUntil([&] { return !rig.service.findersLooking(); }));
}

// The same rules as for leaving(), here reached through the player's closing signal and without a
// call to the service.
TEST(CastServiceTest, AClosingViewerLetsGoOfItsPlayerOrEndsItsSplitCast) {
    Rig rig;
    const CastTarget tv = target("d1", "TV", CastKind::dlna, "10.0.0.9");
    FakeLocalPlayer player;
    auto both = await(rig.service.cast(CastMode::both, rig.film, tv, true, std::nullopt, &player));
    player.speed = 1.06;
    emit player.closing();
    EXPECT_FALSE(both->isOver()) << "with picture and sound there the cast goes on";
    EXPECT_EQ(both->local(), nullptr);
    EXPECT_EQ(player.speed, 1.0);

    FakeLocalPlayer next;
    auto split = await(rig.service.cast(CastMode::soundThere, rig.film, tv, true, std::nullopt, &next));
    // This player was let go by the first cast and replaced by the next one, so its signal must
    // not end a cast that holds another player.
    emit player.closing();
    EXPECT_FALSE(split->isOver()) << "a player the running cast does not hold changes nothing";
    next.isPlaying = true;
    emit next.closing();
    ASSERT_TRUE(runUntil([&] { return split->isOver(); }));
    EXPECT_FALSE(next.isPlaying);
}

TEST(CastServiceTest, AConnectedDevicesFileIsCastFromItsStreamHeldWhileItRuns) {
    Rig rig;
    const QString remote = rig.dir.filePath("remote/Clip.mp4");  // nothing is ever written there
    // Declared before the service because its callbacks capture both counters by reference.
    int held = 0;
    int released = 0;
    // The stream callbacks are options given at construction, so the rig's own service can not be
    // used. The media server is the rig's, which keeps its share count meaningful here.
    CastService service{rig.server, &rig.resume,
                        {.browser = nullptr,
                         .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9},
                         .tickEvery = Millis(3'600'000),
                         .streamOf = [&](const QString& path) -> std::optional<QUrl> {
                             if (path != remote)
                                 return std::nullopt;
                             return QUrl("http://127.0.0.1:9/stream/clip");
                         },
                         .holdStream = [&](const QString& path) -> std::function<void()> {
                             // An empty function means there is nothing to release for this path.
                             if (path != remote)
                                 return {};
                             ++held;
                             return [&] { ++released; };
                         }}};
    // Starters belong to one service, so the one the rig registered does not count here.
    service.setStarter(CastKind::dlna, [&rig](CastTarget, CastStart start) { return rig.make(start); });
    const CastTarget tv = target("d1", "TV", CastKind::dlna, "10.0.0.9");

    auto playback = await(service.cast(CastMode::both, remote, tv, true));
    EXPECT_EQ(rig.server.shareCount(), 1) << "the stream is shared, not a file that is not there";
    EXPECT_EQ(held, 1);
    EXPECT_EQ(released, 0) << "the stream stays open while the receiver plays it";
    await(service.stop(false));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(rig.server.shareCount(), 0);

    // A local file holds nothing; a failed start lets go of what it held.
    await(service.cast(CastMode::both, rig.film, tv, true));
    EXPECT_EQ(held, 1);
    rig.refuse = true;
    // The hold is taken before the starter refuses, so both counters move from 1 to 2: the failed
    // start released what it had just taken.
    EXPECT_THROW(await(service.cast(CastMode::both, remote, tv, true)), CastFailed);
    EXPECT_EQ(held, 2);
    EXPECT_EQ(released, 2);
}

} // namespace
} // namespace parvolan
