/*
 * Runs the finder and the session against fake renderers on the local host. Finder tests aim the
 * search at the fake's own port and wait until its counters or the found list change. Session
 * tests start a cast, change what the fake reports, call refresh, and then compare the recorded
 * calls and the session's status. Where the result depends on the time, a clock is moved by hand,
 * so pauses and positions are exact numbers. A fake's state has to be set before the refresh meant
 * to see it, because the session learns of it only by asking.
 */
#include "app/services/cast/dlna_finder.h"
#include "app/services/cast/dlna_session.h"

#include "tests/app/services/cast/fake_renderer.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::FakeRenderer;
using test::runUntil;

// Searches go to the fake's port on the loopback address and are repeated every 200 ms, which
// keeps tests that wait for several searches short.
DlnaFinder::Options searchOn(const FakeRenderer& renderer) {
    DlnaFinder::Options options;
    options.searchAddress = QHostAddress::LocalHost;
    options.searchPort = renderer.ssdpPort();
    options.resend = Millis(200);
    return options;
}

TEST(DlnaFinderTest, FindsARendererOnceAndKnowsWhetherItShowsPictures) {
    FakeRenderer renderer;
    // With two replies to a search the same address comes twice within one round, not only again
    // in later rounds.
    renderer.repliesPerSearch = 2;
    DlnaFinder finder(searchOn(renderer));
    QSignalSpy changed(&finder, &DlnaFinder::foundChanged);
    finder.look();
    ASSERT_TRUE(runUntil([&] { return !finder.found().isEmpty(); }));
    // Without these further rounds of replies, the single read checked next would prove little.
    ASSERT_TRUE(runUntil([&] { return renderer.searches >= 3; })) << "searches again while looking";
    EXPECT_EQ(renderer.descriptionReads, 1) << "one read per description address, however often it is named";
    const CastTarget target = finder.found().first();
    EXPECT_EQ(target.id, "uuid:renderer-1");
    EXPECT_EQ(target.name, "Living room");
    EXPECT_EQ(target.kind, CastKind::dlna);
    EXPECT_EQ(target.host, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(target.port, renderer.location().port());
    EXPECT_EQ(target.location, renderer.location());
    EXPECT_TRUE(target.pictures);
    EXPECT_TRUE(target.sound);
    EXPECT_FALSE(target.splits);

    finder.stop();
    EXPECT_FALSE(finder.isLooking());
    EXPECT_EQ(finder.found().size(), 1) << "the list stays after stopping";
}

// A description that failed is left alone while its pause lasts, however often the renderer
// answers the searches, and read again once the pause is over.
TEST(DlnaFinderTest, SoundOnlyRenderersAndRetriesAfterAFailedReadsPause) {
    FakeRenderer renderer;
    renderer.sink = QStringLiteral("http-get:*:audio/mpeg:*");
    renderer.descriptionStatus = 500;
    // The finder's clock refers to this variable, so time stands still until the test moves it. It
    // is declared before the finder and therefore outlives it.
    qint64 now = 1'000'000;
    DlnaFinder::Options options = searchOn(renderer);
    options.failurePause = Millis(60'000);
    options.clock = [&now] { return now; };
    DlnaFinder finder(options);
    finder.look();
    ASSERT_TRUE(runUntil([&] { return renderer.descriptionReads == 1; }));
    // Counted from the failed read onwards, since searches went out before it. The clock does not
    // move during the next three, so their replies all fall within the pause.
    const int searchesThen = renderer.searches;
    ASSERT_TRUE(runUntil([&] { return renderer.searches >= searchesThen + 3; })) << "searches go on";
    // One millisecond short of the 60'000 ms pause. Stopping and looking anew shows that the
    // finder remembers the failure across searches.
    now += 59'999;
    finder.stop();
    finder.look();
    ASSERT_TRUE(runUntil([&] { return renderer.searches >= searchesThen + 5; }));
    EXPECT_EQ(renderer.descriptionReads, 1) << "not read again at every answer, nor after looking anew";
    EXPECT_TRUE(finder.found().isEmpty());

    renderer.descriptionStatus = 200;
    // 59'999 + 1 makes exactly 60'000 ms since the failure: the pause is over when it is reached,
    // not only once it has passed.
    now += 1;
    ASSERT_TRUE(runUntil([&] { return !finder.found().isEmpty(); })) << "read again once the pause is over";
    EXPECT_EQ(renderer.descriptionReads, 2);
    EXPECT_FALSE(finder.found().first().pictures);

    // The sink is audio only here too, but without a ConnectionManager there is no service to ask
    // for it, so the result differs from the renderer above.
    FakeRenderer silent;
    silent.withConnectionManager = false;
    silent.sink = QStringLiteral("http-get:*:audio/mpeg:*");
    DlnaFinder other(searchOn(silent));
    other.look();
    ASSERT_TRUE(runUntil([&] { return !other.found().isEmpty(); }));
    EXPECT_TRUE(other.found().first().pictures) << "a renderer that cannot be asked is taken to show pictures";
}

TEST(DlnaFinderTest, DroppingTheFinderWhileADescriptionIsReadIsSafe) {
    FakeRenderer renderer;
    // The fake holds its description back until this is completed, which keeps the read open while
    // the finder is destroyed.
    toolkit::Completer<void> release;
    renderer.holdDescription = release;
    auto finder = std::make_unique<DlnaFinder>(searchOn(renderer));
    finder->look();
    // The read must have begun before the finder goes; otherwise there would be nothing left to
    // outlive it.
    ASSERT_TRUE(runUntil([&] { return renderer.descriptionReads == 1; }));
    finder.reset();
    // The read under way ends quietly against state the finder left behind.
    release.complete();
    // Lets the late answer and whatever waits for it run before the test ends; without this, a
    // touch on the destroyed finder could go unnoticed.
    test::drainEvents();
}

// Host and port stay unset, so the session tests also show that the description address is enough
// to reach a renderer.
CastTarget targetOf(const FakeRenderer& renderer) {
    CastTarget target;
    target.id = renderer.udn;
    target.name = renderer.name;
    target.kind = CastKind::dlna;
    target.location = renderer.location();
    return target;
}

// The function from wall() reads now through this object. A test moves time by changing now, and
// the Clock must outlive every session that holds the function.
struct Clock {
    qint64 now = 1'700'000'000'000;
    WallClock wall() {
        return [this] { return now; };
    }
};

// Without the start watch: these tests drive every exchange through refresh().
std::unique_ptr<DlnaSession> startOn(FakeRenderer& renderer, Clock& clock, DlnaSession::Media media) {
    // Waits for the whole start, so its calls are already recorded when the session is handed
    // back; a failed start throws from here.
    return await(DlnaSession::start(targetOf(renderer), media, {.clock = clock.wall(), .startWatchEvery = Millis(0)}));
}

// The & in the title is there to be found again, escaped, in the metadata of the load.
DlnaSession::Media video(Millis at, bool autoplay = true) {
    return {.startAt = at, .autoplay = autoplay, .contentType = QStringLiteral("video/mp4"),
            .mediaAddress = QStringLiteral("http://192.168.1.5:4000/m/abc/Film.mp4"), .title = QStringLiteral("Film & more")};
}

TEST(DlnaSessionTest, LoadsThenSeeksOnceTheRendererPlays) {
    FakeRenderer renderer;
    Clock clock;
    auto session = startOn(renderer, clock, video(Millis(95'000)));
    // No Seek yet, although the cast is to start at 95 seconds: the place is taken later, once the
    // renderer plays.
    EXPECT_EQ(renderer.actions(), QStringList({"Stop", "SetAVTransportURI", "Play"}));
    const test::SoapCall load = renderer.calls[1];
    EXPECT_EQ(load.arguments.value("InstanceID"), "0");
    EXPECT_EQ(load.arguments.value("CurrentURI"), "http://192.168.1.5:4000/m/abc/Film.mp4");
    // The envelope's level of escaping is gone once the argument has been read; the &amp; left
    // over belongs to the DIDL itself.
    EXPECT_TRUE(load.arguments.value("CurrentURIMetaData").contains("<dc:title>Film &amp; more</dc:title>"));
    EXPECT_EQ(renderer.calls[2].arguments.value("Speed"), "1");
    // Nothing has been reported yet, so the status shows what was asked for: the wanted place,
    // playing and still buffering.
    EXPECT_EQ(session->status().position, Millis(95'000));
    EXPECT_TRUE(session->status().playing);
    EXPECT_TRUE(session->status().buffering);

    // Not yet playing: no seek, the status follows the renderer.
    renderer.transportState = QStringLiteral("TRANSITIONING");
    await(session->refresh());
    EXPECT_FALSE(renderer.actions().contains("Seek"));
    renderer.transportState = QStringLiteral("PLAYING");
    renderer.relTime = QStringLiteral("0:00:00");
    // Set up just before the refresh that seeks, so that signals from earlier refreshes do not
    // count.
    QSignalSpy published(session.get(), &CastSession::statusChanged);
    await(session->refresh());
    EXPECT_EQ(renderer.calls.last().action, "Seek");
    EXPECT_EQ(renderer.calls.last().arguments.value("Unit"), "REL_TIME");
    // 95'000 ms are 60 + 35 seconds, hence 0:01:35.
    EXPECT_EQ(renderer.calls.last().arguments.value("Target"), "0:01:35");
    // The position read in this refresh is still 0:00:00, from before the seek; publishing it
    // would make the display jump back from 95 seconds to zero.
    EXPECT_TRUE(published.isEmpty()) << "the refresh that seeks publishes nothing";
    renderer.relTime = QStringLiteral("0:01:36");
    renderer.trackDuration = QStringLiteral("0:10:00");
    await(session->refresh());
    EXPECT_EQ(renderer.actions().count("Seek"), 1);
    EXPECT_EQ(session->status().position, Millis(96'000));
    EXPECT_EQ(session->status().length, Millis(600'000));
    EXPECT_FALSE(session->status().buffering);

    // Positions run on from the last report while playing.
    clock.now += 2'000;
    // 96'000 from the last report plus 2'000 on the clock, with no refresh in between.
    EXPECT_EQ(session->position(), Millis(98'000));

    FakeRenderer near;
    auto early = startOn(near, clock, video(Millis(800), false));
    EXPECT_EQ(near.actions(), QStringList({"Stop", "SetAVTransportURI"})) << "no autoplay, no play";
    // Set to playing so that a missing Seek is down to the short start of 800 ms and not to a
    // renderer that has yet to play.
    near.transportState = QStringLiteral("PLAYING");
    await(early->refresh());
    EXPECT_FALSE(near.actions().contains("Seek")) << "a start under a second is not worth a seek";
}

// The renderer starts at the place without waiting for the owner's refresh: as soon as it plays
// with the media's length known (a seek before that is dropped by a renderer still loading),
// and not at all when it is already there.
TEST(DlnaSessionTest, SeeksToTheStartAsSoonAsTheRendererHasLoadedTheMedia) {
    struct Case {
        const char* name;
        QString relTimeWhenLoaded;
        bool seeks;
    };
    for (const Case& c : {Case{"at the beginning", QStringLiteral("0:00:00"), true},
                          Case{"already at the place", QStringLiteral("0:01:35"), false}}) {
        SCOPED_TRACE(c.name);
        FakeRenderer renderer;
        Clock clock;
        // The watch runs every 20 ms here and no refresh is called until the end, so a seek can
        // only come from the watch.
        auto session = await(DlnaSession::start(targetOf(renderer), video(Millis(95'000)),
                                                {.clock = clock.wall(), .startWatchEvery = Millis(20)}));
        renderer.transportState = QStringLiteral("PLAYING");
        // The renderer plays but has been given no duration yet, so each of these questions is a
        // chance to seek too early.
        ASSERT_TRUE(runUntil([&] { return renderer.actions().count("GetPositionInfo") >= 3; }));
        EXPECT_FALSE(renderer.actions().contains("Seek")) << "no seek while the renderer does not know the length";
        renderer.relTime = c.relTimeWhenLoaded;
        renderer.trackDuration = QStringLiteral("0:10:00");
        // The condition never holds, so this only lets events run for a while: many rounds of the
        // watch, enough for a second seek to show up.
        test::runUntil([] { return false; }, 300);
        EXPECT_EQ(renderer.actions().count("Seek"), c.seeks ? 1 : 0);
        if (c.seeks)
            EXPECT_EQ(renderer.calls[renderer.actions().indexOf("Seek")].arguments.value("Target"), "0:01:35");
        // One more question from the watch would raise this count.
        const qsizetype after = renderer.calls.size();
        test::runUntil([] { return false; }, 200);
        EXPECT_EQ(renderer.calls.size(), after) << "the watch ends once the place is taken";
        renderer.relTime = QStringLiteral("0:01:36");
        await(session->refresh());
        EXPECT_EQ(renderer.actions().count("Seek"), c.seeks ? 1 : 0) << "the refresh does not seek again";
    }
}

TEST(DlnaSessionTest, DroppingTheSessionWhileItAsksIsSafe) {
    FakeRenderer renderer;
    Clock clock;
    auto session = startOn(renderer, clock, video(Millis(0)));
    renderer.transportState = QStringLiteral("PLAYING");
    // Started but not awaited, so the session is destroyed while its question is still open. The
    // task is awaited afterwards and has to finish without it.
    Task<void> asking = session->refresh();
    session.reset();
    await(std::move(asking));
    // A refresh of a playing renderer needs the position too, so the missing question shows that
    // the refresh gave up once the session was gone.
    EXPECT_FALSE(renderer.actions().contains("GetPositionInfo")) << "nothing more is asked for a dropped session";
}

TEST(DlnaSessionTest, EndsWhenTheRendererStopsAfterPlaying) {
    FakeRenderer renderer;
    Clock clock;
    auto session = startOn(renderer, clock, video(Millis(0)));
    QSignalSpy closed(session.get(), &CastSession::closed);
    renderer.transportState = QStringLiteral("STOPPED");
    await(session->refresh());
    EXPECT_TRUE(closed.isEmpty()) << "stopped before it ever played is still loading";

    // Having been seen playing once is what turns a later STOPPED into the end of the session.
    renderer.transportState = QStringLiteral("PLAYING");
    renderer.relTime = QStringLiteral("0:02:58");
    renderer.trackDuration = QStringLiteral("0:03:00");
    await(session->refresh());
    renderer.transportState = QStringLiteral("STOPPED");
    renderer.relTime = QStringLiteral("0:00:00");
    await(session->refresh());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(session->status().ended);
    // The length is taken as the final position, neither the 0:00:00 of the stopped renderer nor
    // the 178 seconds heard last.
    EXPECT_EQ(session->status().position, Millis(180'000));
    const int calls = int(renderer.calls.size());
    await(session->refresh());
    EXPECT_EQ(renderer.calls.size(), calls) << "an ended session asks nothing";

    // Played to its end between two refreshes: last heard ten seconds before it, ended all the same.
    FakeRenderer late;
    auto between = startOn(late, clock, video(Millis(0)));
    QSignalSpy betweenClosed(between.get(), &CastSession::closed);
    late.transportState = QStringLiteral("PLAYING");
    late.relTime = QStringLiteral("0:02:50");
    late.trackDuration = QStringLiteral("0:03:00");
    await(between->refresh());
    // 170 seconds at the last report plus 11 on the clock is 181, past the length of 180, so the
    // stop counts as the natural end.
    clock.now += 11'000;
    late.transportState = QStringLiteral("STOPPED");
    late.relTime = QStringLiteral("0:00:00");
    await(between->refresh());
    EXPECT_EQ(betweenClosed.size(), 1);
    EXPECT_TRUE(between->status().ended);
    EXPECT_EQ(between->status().position, Millis(180'000));

    // Stopped far from the end: over, but not ended.
    FakeRenderer other;
    auto cut = startOn(other, clock, video(Millis(0)));
    QSignalSpy cutClosed(cut.get(), &CastSession::closed);
    other.transportState = QStringLiteral("PLAYING");
    other.relTime = QStringLiteral("0:01:00");
    other.trackDuration = QStringLiteral("0:03:00");
    await(cut->refresh());
    // This state closes the session just as STOPPED does. The clock has not moved since 60 of 180
    // seconds, so the stop is nowhere near the end.
    other.transportState = QStringLiteral("NO_MEDIA_PRESENT");
    await(cut->refresh());
    EXPECT_EQ(cutClosed.size(), 1);
    EXPECT_FALSE(cut->status().ended);
}

TEST(DlnaSessionTest, FiveFailedRefreshesInARowEndTheSession) {
    FakeRenderer renderer;
    Clock clock;
    auto session = startOn(renderer, clock, video(Millis(0)));
    QSignalSpy closed(session.get(), &CastSession::closed);
    bool failing = true;
    // Returns the text of a refusal, or nothing to let the call through. failing is captured by
    // reference, so switching it takes effect at the next call.
    renderer.refuse = [&](const test::SoapCall& call) -> std::optional<QString> {
        if (failing && call.action == QLatin1String("GetTransportInfo"))
            return QStringLiteral("busy");
        return std::nullopt;
    };
    for (int i = 0; i < 4; ++i)
        await(session->refresh());
    failing = false;
    await(session->refresh()); // a success in between starts the count again
    failing = true;
    // Eight failures in all after this loop but only four in a row; a count that was not reset
    // would have closed the session already.
    for (int i = 0; i < 4; ++i)
        await(session->refresh());
    EXPECT_TRUE(closed.isEmpty());
    // The fifth failure in a row.
    await(session->refresh());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(session->status().error, QStringLiteral("Living room stopped answering"));
}

TEST(DlnaSessionTest, ControlsReachTheRenderer) {
    FakeRenderer renderer;
    Clock clock;
    auto session = startOn(renderer, clock, video(Millis(0)));
    renderer.transportState = QStringLiteral("PLAYING");
    renderer.relTime = QStringLiteral("0:00:10");
    // Gives the session a report of 10 seconds at the current clock, from which the positions
    // below are reckoned.
    await(session->refresh());
    // Drops the calls made by the start and the refresh, so the indexes below begin at the first
    // control.
    renderer.calls.clear();
    // Controls start from where the receiver is by now, not from its last report.
    clock.now += 5'000;
    await(session->play());
    // 10'000 reported plus 5'000 on the clock. The pause below adds its own 2'000, and no refresh
    // is needed for either.
    EXPECT_EQ(session->status().position, Millis(15'000));
    clock.now += 2'000;
    await(session->pause());
    EXPECT_EQ(session->status().position, Millis(17'000));
    EXPECT_FALSE(session->status().playing);
    clock.now += 2'000;
    EXPECT_EQ(session->position(), Millis(17'000)) << "a paused cast stays put";
    await(session->seek(Millis(3'725'000)));
    // The sought place is taken into the status at once, without waiting for the renderer to
    // report it.
    EXPECT_EQ(session->status().position, Millis(3'725'000));
    await(session->setMuted(true));
    EXPECT_TRUE(session->status().muted);
    await(session->play());
    EXPECT_EQ(renderer.actions(), QStringList({"Play", "Pause", "Seek", "SetMute", "Play"}));
    EXPECT_EQ(renderer.calls[2].arguments.value("Target"), "1:02:05");
    // Muting belongs to another service than the transport controls, so the call has to go to that
    // service's address.
    EXPECT_EQ(renderer.calls[3].service, DlnaService::kRenderingControl);
    EXPECT_EQ(renderer.calls[3].arguments.value("Channel"), "Master");
    EXPECT_EQ(renderer.calls[3].arguments.value("DesiredMute"), "1");

    renderer.refuse = [](const test::SoapCall& call) -> std::optional<QString> {
        return call.action == QLatin1String("Pause") ? std::optional<QString>("Transition not available") : std::nullopt;
    };
    try {
        await(session->pause());
        // Reached only when the pause did not throw.
        ADD_FAILURE() << "a refused pause went unnoticed";
    } catch (const CastFailed& e) {
        EXPECT_EQ(e.message(), "Transition not available");
    }

    QSignalSpy closed(session.get(), &CastSession::closed);
    // From here on each call is refused, the Stop included.
    renderer.refuse = [](const test::SoapCall&) { return std::optional<QString>("no"); };
    await(session->stop());
    EXPECT_EQ(closed.size(), 1) << "stop ends the session even when the renderer refuses";
}

TEST(DlnaSessionTest, StartFailuresSayWhatWentWrong) {
    Clock clock;
    // Has a name but no location, so the start must fail before any renderer is asked.
    CastTarget nowhere;
    nowhere.name = QStringLiteral("Kitchen");
    // Turns a failed start into its message, so each case is one comparison. A start that succeeds
    // gives a text that matches none of the expected ones.
    const auto failure = [&](CastTarget target, DlnaSession::Media media) -> QString {
        try {
            await(DlnaSession::start(target, media, {.clock = clock.wall(), .descriptionLimit = Millis(2'000)}));
        } catch (const CastFailed& e) {
            return e.message();
        }
        return QStringLiteral("(started)");
    };
    EXPECT_EQ(failure(nowhere, video(Millis(0))), "Kitchen has no address");

    FakeRenderer gone;
    gone.descriptionStatus = 404;
    // The message carries the renderer's name rather than the status 404.
    EXPECT_EQ(failure(targetOf(gone), video(Millis(0))), "Could not reach Living room");

    FakeRenderer picky;
    // Stop is refused too, with a different text. Since the load's text is expected, a refused
    // Stop must not end the start; an idle renderer may have nothing to stop.
    picky.refuse = [](const test::SoapCall& call) -> std::optional<QString> {
        if (call.action == QLatin1String("SetAVTransportURI"))
            return QStringLiteral("Illegal MIME-type");
        return call.action == QLatin1String("Stop") ? std::optional<QString>("nothing to stop") : std::nullopt;
    };
    EXPECT_EQ(failure(targetOf(picky), video(Millis(0))), "Illegal MIME-type");

    // Without RenderingControl there is nowhere to send a mute. The start must succeed regardless
    // and still report the cast as muted.
    FakeRenderer mutes;
    mutes.withRenderingControl = false;
    DlnaSession::Media quiet = video(Millis(0));
    quiet.muteThere = true;
    auto session = await(DlnaSession::start(targetOf(mutes), quiet, {.clock = clock.wall()}));
    EXPECT_TRUE(session->status().muted) << "the status says the sound stays here";
    EXPECT_FALSE(mutes.actions().contains("SetMute"));
}

} // namespace
} // namespace parvolan
