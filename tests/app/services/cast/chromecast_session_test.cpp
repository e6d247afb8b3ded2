/*
 * Drives real Chromecast sessions over TLS on loopback against the test receiver, from connecting
 * and launching to controls, loss and closing, and checks how the finder turns announcements into
 * targets. Each session test starts a session with short limits and a hand-moved clock, then
 * compares what the receiver recorded with the session's status. Messages cross a socket, so
 * anything that depends on the other side is waited for with runUntil before it is checked.
 */
#include "app/services/cast/chromecast_finder.h"
#include "app/services/cast/chromecast_session.h"

#include "tests/app/services/cast/cast_test_receiver.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::CastTestReceiver;
using test::runUntil;

// The returned clock points back at this object, so it has to outlive the session that uses it.
struct SessionClock {
    qint64 now = 1'700'000'000'000;
    WallClock clock() {
        return [this] { return now; };
    }
};

// The name matters as well as the port: the failure messages expected below are built from it.
CastTarget targetAt(quint16 port) {
    CastTarget target;
    target.id = QStringLiteral("tv-1");
    target.name = QStringLiteral("Living room");
    target.kind = CastKind::chromecast;
    target.host = QHostAddress(QHostAddress::LocalHost);
    target.port = port;
    target.pictures = target.sound = true;
    return target;
}

ChromecastSession::Media media(Millis at = Millis(0), bool autoplay = true, bool muteThere = false) {
    return {.startAt = at, .autoplay = autoplay, .contentType = QStringLiteral("video/mp4"),
            .mediaAddress = QStringLiteral("http://10.0.0.2:4000/m/token/film.mp4"), .muteThere = muteThere,
            .title = QStringLiteral("film")};
}

ChromecastSession::Options options(SessionClock& time) {
    ChromecastSession::Options o;
    o.clock = time.clock();
    // Real time, unlike the clock above: the silent receiver test waits this limit out, so it is
    // kept short.
    o.launchLimit = Millis(300);
    o.loadLimit = Millis(300);
    o.stopGrace = Millis(10);
    return o;
}

// Gives the message of a failed start. A start that succeeds returns a text no failure uses, so
// the comparison fails and shows what happened.
QString failureOf(QCoro::Task<std::unique_ptr<ChromecastSession>> start) {
    try {
        await(std::move(start));
    } catch (const CastFailed& e) {
        return e.message();
    }
    return QStringLiteral("(started)");
}

TEST(ChromecastSessionTest, ConnectsLaunchesLoadsAndCarriesControls) {
    CastTestReceiver receiver;
    SessionClock time;
    // An uneven place and no autoplay, so that a default or a rounding to whole seconds would show
    // in the LOAD.
    auto session = await(ChromecastSession::start(targetAt(receiver.port()), media(Millis(83'456), false), options(time)));

    // CONNECT to the platform, LAUNCH of the media application, CONNECT to its transport, LOAD.
    ASSERT_EQ(receiver.sent(CastHeartbeat::kConnectionNs, "CONNECT").size(), 2u);
    // The first message to the transport must be its CONNECT; the LOAD follows it on the same
    // address.
    EXPECT_EQ(receiver.to(receiver.transportId).front().json().value("type"), "CONNECT");
    ASSERT_EQ(receiver.sent(ChromecastSession::kReceiverNs, "LAUNCH").size(), 1u);
    EXPECT_EQ(receiver.sent(ChromecastSession::kReceiverNs, "LAUNCH")[0].value("appId"), "CC1AD845");
    const auto loads = receiver.sent(ChromecastSession::kMediaNs, "LOAD");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_DOUBLE_EQ(loads[0].value("currentTime").toDouble(), 83.456) << "whole milliseconds as seconds";
    EXPECT_EQ(loads[0].value("autoplay"), false);
    EXPECT_EQ(loads[0].value("sessionId"), receiver.sessionId);
    const QJsonObject described = loads[0].value("media").toObject();
    EXPECT_EQ(described.value("contentId"), "http://10.0.0.2:4000/m/token/film.mp4");
    EXPECT_EQ(described.value("streamType"), "BUFFERED");
    EXPECT_EQ(described.value("metadata").toObject().value("title"), "film");

    // The receiver answers the LOAD with a media status, and start() returns with that answer
    // already taken in: 120.0 seconds have become 120,000 ms.
    EXPECT_EQ(session->status().position, Millis(83'456));
    EXPECT_EQ(session->status().length, Millis(120'000));
    EXPECT_FALSE(session->status().playing);

    await(session->play());
    // Playing turns true through the receiver's answer to the PLAY, so it is waited for.
    ASSERT_TRUE(runUntil([&] { return session->status().playing; }));
    const auto plays = receiver.sent(ChromecastSession::kMediaNs, "PLAY");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].value("mediaSessionId").toInt(), receiver.mediaSessionId);

    // A seek shows the new place at once, buffering, and resumes the way the status plays.
    await(session->seek(Millis(30'000)));
    EXPECT_EQ(session->status().position, Millis(30'000));
    ASSERT_TRUE(runUntil([&] { return !receiver.sent(ChromecastSession::kMediaNs, "SEEK").empty(); }));
    const auto seeks = receiver.sent(ChromecastSession::kMediaNs, "SEEK");
    EXPECT_DOUBLE_EQ(seeks[0].value("currentTime").toDouble(), 30.0);
    // Playback was resumed just above; the seek has to say so, or the receiver would not know
    // whether to go on playing.
    EXPECT_EQ(seeks[0].value("resumeState"), "PLAYBACK_START");

    await(session->setMuted(true));
    // The test receiver does not answer SET_VOLUME, so this value is the session's own and shows
    // before any report.
    EXPECT_TRUE(session->status().muted);
    ASSERT_TRUE(runUntil([&] { return !receiver.sent(ChromecastSession::kReceiverNs, "SET_VOLUME").empty(); }));
    EXPECT_EQ(receiver.sent(ChromecastSession::kReceiverNs, "SET_VOLUME")[0].value("volume").toObject().value("muted"),
              true);

    // Attached before the stop, since closed is expected exactly once by the time stop() has
    // returned.
    QSignalSpy closed(session.get(), &CastSession::closed);
    await(session->stop());
    EXPECT_EQ(closed.size(), 1);
    ASSERT_TRUE(runUntil([&] { return !receiver.sent(ChromecastSession::kReceiverNs, "STOP").empty(); }));
    EXPECT_EQ(receiver.sent(ChromecastSession::kReceiverNs, "STOP")[0].value("sessionId"), receiver.sessionId);
}

// Each way to fail has its own message, and each receiver lives in its own block so that no
// connection or switch carries over.
TEST(ChromecastSessionTest, StartFailuresSayWhatWentWrong) {
    SessionClock time;
    {
        CastTestReceiver receiver;
        receiver.launch = CastTestReceiver::Launch::refuses;
        EXPECT_EQ(failureOf(ChromecastSession::start(targetAt(receiver.port()), media(), options(time))),
                  "Living room said no");
    }
    {
        // Nothing answers the LAUNCH, so the start gives up after the 300 ms launch limit.
        CastTestReceiver receiver;
        receiver.launch = CastTestReceiver::Launch::silent;
        EXPECT_EQ(failureOf(ChromecastSession::start(targetAt(receiver.port()), media(), options(time))),
                  "Living room did not answer");
    }
    {
        CastTestReceiver receiver;
        receiver.loadFails = true;
        EXPECT_EQ(failureOf(ChromecastSession::start(targetAt(receiver.port()), media(), options(time))),
                  "Living room could not play this file");
    }
    // The port is still set here; the missing host alone makes the start fail, with a message that
    // does not name the receiver.
    CastTarget nowhere = targetAt(1);
    nowhere.host.reset();
    EXPECT_EQ(failureOf(ChromecastSession::start(nowhere, media(), options(time))), "This TV has no address");
    // Port 1 on loopback: nothing listens.
    EXPECT_EQ(failureOf(ChromecastSession::start(targetAt(1), media(), options(time))), "Could not reach Living room");
}

// Time is moved by hand and beat() called directly, so no real waiting is needed: after 19,000 ms
// without an answer the session lives, after 21,000 ms in all it is closed.
TEST(ChromecastSessionTest, ASilentReceiverIsLostAfterTwentySeconds) {
    CastTestReceiver receiver;
    SessionClock time;
    auto session = await(ChromecastSession::start(targetAt(receiver.port()), media(), options(time)));
    // Switched off after the start, so the last sign of life dates from the clock's first value.
    receiver.answersPings = false;
    time.now += 19'000;
    session->beat();
    EXPECT_FALSE(session->isClosed());
    time.now += 2'000;
    session->beat();
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(session->status().error, "Living room stopped answering");
}

// An idle player alone proves nothing, since a receiver also goes idle between loads. FINISHED
// closes the session as ended, and ERROR closes it with a message but not as ended.
TEST(ChromecastSessionTest, IdleStatusEndsOnlyForAReason) {
    struct Case {
        std::optional<QString> reason;
        bool ends;
        bool ended;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {QStringLiteral("INTERRUPTED"), false, false, std::nullopt},
        {std::nullopt, false, false, std::nullopt},
        {QStringLiteral("FINISHED"), true, true, std::nullopt},
        {QStringLiteral("ERROR"), true, false, QStringLiteral("Living room could not play this file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)").toStdString());
        CastTestReceiver receiver;
        SessionClock time;
        auto session = await(ChromecastSession::start(targetAt(receiver.port()), media(), options(time)));
        // A status change is the one signal all four cases share; two of them close nothing that
        // could be waited for.
        QSignalSpy changed(session.get(), &CastSession::statusChanged);
        receiver.mediaStatus("IDLE", 50.0, 0, c.reason);
        ASSERT_TRUE(runUntil([&] { return !changed.isEmpty(); }));
        EXPECT_EQ(session->isClosed(), c.ends);
        EXPECT_EQ(session->status().ended, c.ended);
        EXPECT_FALSE(session->status().playing);
        EXPECT_EQ(session->status().error, c.error);
    }
}

// Two ways to lose the application: the platform reports a list without it, or the application's
// own transport sends CLOSE.
TEST(ChromecastSessionTest, EndsWhenItsApplicationLeavesOrCloses) {
    SessionClock time;
    {
        CastTestReceiver receiver;
        auto session = await(ChromecastSession::start(targetAt(receiver.port()), media(), options(time)));
        // The receiver's volume is taken from its status; an application list without ours ends the session.
        receiver.receiverStatus(true, 0, QJsonObject{{"muted", true}, {"level", 0.4}});
        ASSERT_TRUE(runUntil([&] { return session->status().muted; }));
        EXPECT_DOUBLE_EQ(session->status().volume, 0.4);
        // The first status still lists the application, so a volume change by itself must not
        // close the session.
        EXPECT_FALSE(session->isClosed());
        receiver.receiverStatus(false);
        EXPECT_TRUE(runUntil([&] { return session->isClosed(); }));
    }
    {
        CastTestReceiver receiver;
        auto session = await(ChromecastSession::start(targetAt(receiver.port()), media(), options(time)));
        // Sent with the transport as its source; the default source would make it a CLOSE from the
        // platform.
        receiver.send(CastHeartbeat::kConnectionNs, QJsonObject{{"type", "CLOSE"}}, receiver.transportId);
        EXPECT_TRUE(runUntil([&] { return session->isClosed(); }));
    }
}

// The ca number is a set of bits, of which 1 means pictures and 4 means sound: 5 has both, 4 is
// sound alone and 1 is pictures alone. When it is absent the model decides, and a "Google Cast
// Group" gets sound alone.
TEST(ChromecastFinderTest, TargetsFromAnnouncements) {
    struct Case {
        const char* ca;
        const char* model;
        bool pictures;
        bool sound;
    };
    const Case cases[] = {
        {"5", "Chromecast", true, true},
        {"4", "Speaker", false, true},
        {"1", "Screen", true, false},
        {nullptr, "Google Cast Group", false, true},
        {nullptr, "Chromecast", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The IPv6 address comes first on purpose, to show that it is passed over and not just the
        // first entry taken.
        CastAnnouncement service{QStringLiteral("Chromecast-abc"), {QStringLiteral("fe80::1"), QStringLiteral("10.0.0.9")},
                                 8009, {{QStringLiteral("id"), QByteArray("abc")},
                                        {QStringLiteral("fn"), QByteArray("Kitchen \xc3\xa9")},
                                        {QStringLiteral("md"), QByteArray(c.model)}}};
        // Appended just when the case has one, since an absent entry and an empty one are not the
        // same input.
        if (c.ca)
            service.txt.append({QStringLiteral("ca"), QByteArray(c.ca)});
        const std::optional<CastTarget> target = ChromecastFinder::targetOf(service);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->pictures, c.pictures);
        EXPECT_EQ(target->sound, c.sound);
        EXPECT_EQ(target->host, QHostAddress(QStringLiteral("10.0.0.9"))) << "the first IPv4 address";
        EXPECT_EQ(target->id, "abc");
        EXPECT_EQ(target->name, QString::fromUtf8("Kitchen \xc3\xa9"));
        EXPECT_EQ(target->port, 8009);
        EXPECT_FALSE(target->splits);
    }
    // No target comes out without an IPv4 address or without a port, as there would be nothing to
    // connect to.
    EXPECT_FALSE(ChromecastFinder::targetOf({QStringLiteral("v6 only"), {QStringLiteral("fe80::1")}, 8009, {}}));
    EXPECT_FALSE(ChromecastFinder::targetOf({QStringLiteral("no port"), {QStringLiteral("10.0.0.9")}, std::nullopt, {}}));
    // With neither a name nor text entries the address serves as the id and a general name is
    // shown, so the receiver can still be listed.
    const auto bare = ChromecastFinder::targetOf({QString(), {QStringLiteral("10.0.0.9")}, 8009, {}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "10.0.0.9");
    EXPECT_EQ(bare->name, "Cast device");
}

} // namespace
} // namespace parvolan
