// The fast roads a device's sound takes between two engines: sealed datagrams and the cable, the
// moves between them and the plain stream as each comes and goes, and who is never offered one.

#include "sound_plane_fixture.h"

#include "app/core/async/detached.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

TEST_F(FastComputers, ADevicesSoundComesOnTheDatagramRoadAndFallsBackWhenItStalls) {
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    ASSERT_EQ(laptop.io.fastSends.size(), 1);
    const RecordingAudioIO::FastCall played = desk.io.fastPlays[0];
    const RecordingAudioIO::FastCall sent = laptop.io.fastSends[0];
    // The desk's host plays the laptop's stream on its speaker, and the laptop's host sends its
    // sound to where the desk listens, sealed with the key the desk made.
    EXPECT_EQ(played.peer, QStringLiteral("bbb"));
    EXPECT_EQ(played.what, QStringLiteral("speaker"));
    EXPECT_EQ(played.gain, 1.0);
    EXPECT_EQ(sent.what, QStringLiteral("system"));
    ASSERT_TRUE(sent.udp && played.udp);
    EXPECT_EQ(sent.udp->key, played.udp->key);
    EXPECT_EQ(sent.udp->key.size(), 32);
    EXPECT_EQ(sent.udp->ips, QStringList{"192.168.7.2"});
    EXPECT_EQ(sent.udp->port, 40'001);
    EXPECT_EQ(desk.io.hellos, QList<std::int64_t>{played.udp->tag});
    // Nothing goes through the mixer meanwhile.
    runUntil([] { return false; }, 600);
    EXPECT_LT(lastLevelAt(playedOn(desk, "speaker"), 2, 1000), 0.01);

    // The host's numbers give the route its delay, which is the whole delay of the share, and
    // the share's meter.
    FastStats read;
    read.held = 40;
    read.age = 12.4;
    read.out = 8;
    read.peak = 0.5;
    desk.io.stats.insert({QStringLiteral("bbb"), played.stream}, read);
    ASSERT_TRUE(runUntil([&] { return desk.engine->route({"bbb", "sound"}).latencyMs == 61; }, 2000));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).ms, 61);
    // An output path that reads as negative adds nothing: 12.4 + 1 + 40, not 3 ms less.
    read.out = -3;
    desk.io.stats.insert({QStringLiteral("bbb"), played.stream}, read);
    ASSERT_TRUE(runUntil([&] { return desk.engine->route({"bbb", "sound"}).latencyMs == 53; }, 2000))
        << desk.engine->route({"bbb", "sound"}).latencyMs.value_or(-1);
    ASSERT_TRUE(runUntil([&] { return desk.plane->levels().published().value("bbb/sound") > 0.3; }, 2000));

    // The host's packet count never moves: after 3 s the stream goes plain, and is heard here.
    ASSERT_TRUE(runUntil([&] { return !laptop.io.fastStops.isEmpty(); }, 5000));
    EXPECT_EQ(laptop.io.fastStops[0].what, QStringLiteral("sending"));
    EXPECT_EQ(desk.io.fastStops.value(0).what, QStringLiteral("playing"));
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000));

    // For a minute the laptop is not offered the road again; after it, it is.
    hearLaptop(false);
    hearLaptop(true);
    EXPECT_EQ(desk.io.fastPlays.size(), 1);
    EXPECT_EQ(laptop.io.fastSends.size(), 1);
    hearLaptop(false);
    desk.later = 61'000'000;
    hearLaptop(true);
    EXPECT_EQ(desk.io.fastPlays.size(), 2);
    EXPECT_EQ(laptop.io.fastSends.size(), 2);
}

TEST_F(FastComputers, ARoadTheHostRefusesOrABrowserAsksForEndsInThePlainStream) {
    // The desk's host will not play it: the laptop is told, and its sound comes plainly.
    desk.io.fastAnswer = false;
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000));
    EXPECT_EQ(laptop.io.fastStops.size(), laptop.io.fastSends.size()) << "a serve the host sent fast is stopped";
    hearLaptop(false);

    // The laptop takes the desk for a browser page: it never aims datagrams where one says.
    desk.io.fastAnswer = true;
    desk.canDial(laptop, QStringLiteral("web:desk"));
    desk.engine->links().live(QStringLiteral("bbb"))->close();
    ASSERT_TRUE(runUntil([&] { return !desk.engine->links().live(QStringLiteral("bbb")); }, 3000));
    const qsizetype sends = laptop.io.fastSends.size();
    hearLaptop(true);
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).state, AudioState::on);
    EXPECT_EQ(laptop.io.fastSends.size(), sends);
    EXPECT_EQ(desk.io.fastPlays.size(), 1) << "the desk plays what comes plainly";
}

// The person turns hearing the laptop off (and, the second time, on again) while the desk's host
// is still finding where it takes datagrams.
class TurnedWhileThePlaceIsFound : public FastComputers, public ::testing::WithParamInterface<bool> {};

TEST_P(TurnedWhileThePlaceIsFound, TheOvertakenTurnAsksNothingAndPlaysNothing) {
    const bool onAgain = GetParam();
    // Every ask reaches the laptop's owner.
    laptopAnswers(AudioAnswer::once);
    toolkit::Completer<void> found;
    desk.io.placeGate = found;
    const QString bbb = QStringLiteral("bbb");
    startDetached(desk.engine->share(bbb, SoundShare::hearIt, true), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return desk.io.placeAsks == 1; }, 3000));
    await(desk.engine->share(bbb, SoundShare::hearIt, false));
    if (onAgain) {
        startDetached(desk.engine->share(bbb, SoundShare::hearIt, true), QStringLiteral("test"));
        ASSERT_TRUE(runUntil([&] { return desk.io.placeAsks == 2; }, 3000));
    }
    found.complete();
    if (onAgain) {
        ASSERT_TRUE(runUntil([&] { return desk.engine->shareState(bbb, SoundShare::hearIt).state == AudioState::on; }, 3000));
    }
    runUntil([] { return false; }, 500);

    // Only the turn that is still on asked, and the desk's host plays that one stream alone.
    EXPECT_EQ(asked.size(), onAgain ? 1 : 0);
    ASSERT_EQ(laptop.io.fastSends.size(), onAgain ? 1 : 0);
    ASSERT_EQ(desk.io.fastPlays.size(), onAgain ? 1 : 0);
    EXPECT_EQ(desk.plane->playsFast({bbb, QStringLiteral("sound")}), onAgain);
    if (onAgain) {
        EXPECT_EQ(desk.io.fastPlays[0].stream, laptop.io.fastSends[0].stream);
        EXPECT_TRUE(desk.io.fastStops.isEmpty()) << "the newer turn's player was not stopped";
    } else {
        EXPECT_EQ(desk.engine->shareState(bbb, SoundShare::hearIt).state, AudioState::off);
    }
    EXPECT_EQ(laptop.plane->lent(laptop.engine->links().live(QStringLiteral("aaa")).get()).size(), onAgain ? 1u : 0u)
        << "the laptop serves only the turn that is on";
}

INSTANTIATE_TEST_SUITE_P(OffOrOffAndOn, TurnedWhileThePlaceIsFound, ::testing::Bool());

// Desk and laptop share a cable: which of them hears it go first.
class CableGoes : public FastComputers, public ::testing::WithParamInterface<bool> {};

TEST_P(CableGoes, ADeviceOnTheCableIsHeardOverItAndPlainlyOnceTheCableGoes) {
    const bool deskFirst = GetParam();
    // No datagram road on either side: the cable is all there is.
    desk.io.hardware.fastUdp = laptop.io.hardware.fastUdp = false;
    await(desk.engine->refreshHardware());
    await(laptop.engine->refreshHardware());
    desk.cable({QStringLiteral("bbb")});
    laptop.cable({QStringLiteral("aaa")});
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    ASSERT_EQ(laptop.io.fastSends.size(), 1);
    EXPECT_EQ(desk.io.fastPlays[0].peer, QStringLiteral("bbb"));
    EXPECT_FALSE(desk.io.fastPlays[0].udp) << "the cable carries no datagram key";
    EXPECT_FALSE(laptop.io.fastSends[0].udp);
    EXPECT_EQ(laptop.io.fastSends[0].what, QStringLiteral("system"));
    EXPECT_TRUE(desk.io.hellos.isEmpty());
    EXPECT_TRUE(desk.plane->playsFast({QStringLiteral("bbb"), QStringLiteral("sound")}));
    runUntil([] { return false; }, 600);
    EXPECT_LT(lastLevelAt(playedOn(desk, "speaker"), 2, 1000), 0.01) << "nothing goes through the mixer";

    // The cable goes. Whichever side hears it first, the sound comes plainly, and each host's
    // side of the cable stream is stopped once.
    SoundComputer& first = deskFirst ? static_cast<SoundComputer&>(desk) : laptop;
    SoundComputer& second = deskFirst ? static_cast<SoundComputer&>(laptop) : desk;
    first.cable({});
    if (deskFirst) {
        ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000))
            << "the laptop is told to send plainly before it hears of the cable itself";
    } else {
        ASSERT_TRUE(runUntil([&] { return laptop.io.fastStops.size() == 1; }, 3000));
    }
    second.cable({});
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000));
    EXPECT_FALSE(desk.plane->playsFast({QStringLiteral("bbb"), QStringLiteral("sound")}));
    ASSERT_EQ(laptop.io.fastStops.size(), 1);
    EXPECT_EQ(laptop.io.fastStops[0].what, QStringLiteral("sending"));
    ASSERT_EQ(desk.io.fastStops.size(), 1);
    EXPECT_EQ(desk.io.fastStops[0].what, QStringLiteral("playing"));
    EXPECT_EQ(desk.io.fastPlays.size(), 1) << "no road is left to move to";
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).state, AudioState::on);
}

INSTANTIATE_TEST_SUITE_P(EitherSideFirst, CableGoes, ::testing::Bool());

TEST_F(FastComputers, WhenTheCableGoesARunningPullMovesToTheDatagramRoad) {
    desk.cable({QStringLiteral("bbb")});
    laptop.cable({QStringLiteral("aaa")});
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    ASSERT_FALSE(desk.io.fastPlays[0].udp) << "the cable is taken before the datagrams";

    desk.cable({});
    laptop.cable({});
    ASSERT_TRUE(runUntil([&] { return desk.io.fastPlays.size() == 2 && !desk.io.hellos.isEmpty(); }, 3000));
    const RecordingAudioIO::FastCall played = desk.io.fastPlays[1];
    ASSERT_TRUE(played.udp);
    EXPECT_EQ(played.stream, desk.io.fastPlays[0].stream);
    ASSERT_EQ(laptop.io.fastSends.size(), 2);
    const RecordingAudioIO::FastCall sent = laptop.io.fastSends[1];
    ASSERT_TRUE(sent.udp);
    EXPECT_EQ(sent.udp->key, played.udp->key) << "sealed with the key the desk made";
    EXPECT_EQ(sent.udp->ips, QStringList{"192.168.7.2"});
    EXPECT_EQ(sent.udp->port, 40'001);
    EXPECT_EQ(desk.io.hellos, QList<std::int64_t>{played.udp->tag});
    EXPECT_TRUE(desk.plane->playsFast({QStringLiteral("bbb"), QStringLiteral("sound")}));
    // The cable's player and sender went first.
    ASSERT_FALSE(desk.io.fastStops.isEmpty());
    EXPECT_EQ(desk.io.fastStops[0].what, QStringLiteral("playing"));
    ASSERT_FALSE(laptop.io.fastStops.isEmpty());
    EXPECT_EQ(laptop.io.fastStops[0].what, QStringLiteral("sending"));
}

// A pull that runs on the datagram road, or plainly, when the cable comes.
class CableComes : public FastComputers, public ::testing::WithParamInterface<bool> {};

TEST_P(CableComes, PluggingInTheCableMovesARunningPullToItAtOnce) {
    const bool onDatagrams = GetParam();
    if (!onDatagrams) {
        desk.io.hardware.fastUdp = false;
        await(desk.engine->refreshHardware());
    }
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), onDatagrams ? 1 : 0);
    const qsizetype sendsBefore = laptop.io.fastSends.size();

    desk.cable({QStringLiteral("bbb")});
    laptop.cable({QStringLiteral("aaa")});
    const qsizetype playsBefore = onDatagrams ? 1 : 0;
    ASSERT_TRUE(runUntil([&] { return desk.plane->playsFast({QStringLiteral("bbb"), QStringLiteral("sound")}) &&
                                      desk.io.fastPlays.size() > playsBefore; },
                         3000));
    ASSERT_EQ(desk.io.fastPlays.size(), playsBefore + 1);
    const RecordingAudioIO::FastCall played = desk.io.fastPlays.last();
    EXPECT_FALSE(played.udp) << "the host plays it off the cable";
    EXPECT_EQ(played.what, QStringLiteral("speaker"));
    EXPECT_EQ(played.gain, 1.0);
    ASSERT_EQ(laptop.io.fastSends.size(), sendsBefore + 1);
    EXPECT_FALSE(laptop.io.fastSends.last().udp);
    EXPECT_EQ(laptop.io.fastSends.last().stream, played.stream) << "the running stream moved, no new one";
    if (onDatagrams) {
        // The datagram player and sender both went.
        ASSERT_EQ(desk.io.fastStops.size(), 1);
        EXPECT_EQ(desk.io.fastStops[0].what, QStringLiteral("playing"));
        ASSERT_EQ(laptop.io.fastStops.size(), 1);
        EXPECT_EQ(laptop.io.fastStops[0].what, QStringLiteral("sending"));
    }
    // A cable that stays does not move it again.
    desk.cable({QStringLiteral("bbb")});
    runUntil([] { return false; }, 300);
    EXPECT_EQ(desk.io.fastPlays.size(), playsBefore + 1);
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).state, AudioState::on);
}

INSTANTIATE_TEST_SUITE_P(DatagramsOrPlain, CableComes, ::testing::Bool());

TEST_F(FastComputers, AMoveToTheCableTheDeviceCannotMakeLeavesThePlainStreamPlaying) {
    desk.io.hardware.fastUdp = false;
    await(desk.engine->refreshHardware());
    hearLaptop(true);
    // The laptop's host has no cable to the desk for sound after all.
    laptop.io.fastAnswer = false;
    desk.cable({QStringLiteral("bbb")});
    laptop.cable({QStringLiteral("aaa")});
    ASSERT_TRUE(runUntil([&] { return desk.io.fastStops.size() == 1; }, 3000)) << "the host's waiting player goes";
    EXPECT_EQ(desk.io.fastPlays.size(), 1);
    EXPECT_FALSE(desk.plane->playsFast({QStringLiteral("bbb"), QStringLiteral("sound")}));
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000));
}

TEST_F(FastComputers, AHostThatCannotPlayFastIsNotOfferedTheCable) {
    desk.io.hardware.fastPlay = false;
    await(desk.engine->refreshHardware());
    desk.cable({QStringLiteral("bbb")});
    laptop.cable({QStringLiteral("aaa")});
    hearLaptop(true);
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, 1000) > 0.3; }, 5000));
    EXPECT_TRUE(desk.io.fastPlays.isEmpty());
    EXPECT_TRUE(laptop.io.fastSends.isEmpty()) << "the laptop was asked for the plain stream";
}

TEST_F(FastComputers, ABrowserKeyNeverGetsTheCableEvenWhenTheCableNamesIt) {
    // The desk knows the laptop's link as a browser page's, and a phone on each cable claims the
    // other's key.
    laptop.canDial(desk, QStringLiteral("web:lap"));
    deskAnswers(AudioAnswer::always);
    desk.cabled = {QStringLiteral("web:lap")};
    laptop.cabled = {QStringLiteral("aaa")};
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_TRUE(desk.engine->links().live(QStringLiteral("web:lap")));
    EXPECT_EQ(laptop.engine->shareState(QStringLiteral("aaa"), SoundShare::hearIt).state, AudioState::on);
    EXPECT_TRUE(desk.io.fastSends.isEmpty()) << "nothing is sent over a cable to a browser";

    await(desk.engine->share(QStringLiteral("web:lap"), SoundShare::hearIt, true));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("web:lap"), SoundShare::hearIt).state, AudioState::on);
    EXPECT_TRUE(desk.io.fastPlays.isEmpty()) << "a browser's sound is never asked for on the cable";
    EXPECT_TRUE(laptop.io.fastSends.isEmpty());
    desk.cable({QStringLiteral("web:lap")});
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(desk.io.fastPlays.isEmpty()) << "nor moved to it";
}
