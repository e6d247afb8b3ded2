// This computer's own copy of the sound it serves: played as late as the devices hear it, hushed
// for a person who does not want it here, and the fast players' common delay, step and volume.

#include "sound_plane_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

TEST_F(TwoComputers, WhileThisComputersSoundIsServedItsOwnCopyPlaysAsLateAsTheDeviceHearsIt) {
    deskAnswers(AudioAnswer::always);
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_EQ(laptop.engine->shareState(QStringLiteral("aaa"), SoundShare::hearIt).state, AudioState::on);
    // The laptop reports how late it plays the desk's sound; the desk hushes its direct output
    // and plays its own copy that late instead.
    ASSERT_TRUE(runUntil([&] { return desk.plane->ownCopyPlayer().has_value(); }, 10'000));
    EXPECT_TRUE(desk.plane->hushed());
    EXPECT_EQ(desk.io.hushes, QList<bool>{true});
    const QString own = *desk.plane->ownCopyPlayer();
    EXPECT_EQ(desk.io.playerTo.at(own), QStringLiteral("speaker"));
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(desk.io.played.at(own), 2, 440) > 0.3; }, 5000));
    // The desk's page shows the delay the laptop reported.
    const SoundShareState lent = desk.engine->lendState(QStringLiteral("bbb"), QStringLiteral("sound"));
    EXPECT_EQ(lent.state, AudioState::on);
    ASSERT_TRUE(lent.ms.has_value());
    EXPECT_GE(*lent.ms, 50);
    EXPECT_LE(*lent.ms, 400);

    // The person turns the sound here off: the copy stops before the next half-second step, with
    // no event loop turn in between, and the direct output stays hushed; turned on, the copy is
    // back as soon.
    desk.engine->setSoundHere(false);
    EXPECT_TRUE(desk.io.closed.contains(own));
    EXPECT_FALSE(desk.plane->ownCopyPlayer());
    EXPECT_TRUE(desk.plane->hushed());
    desk.engine->setSoundHere(true);
    ASSERT_TRUE(desk.plane->ownCopyPlayer().has_value());
    const QString again = *desk.plane->ownCopyPlayer();
    EXPECT_NE(again, own);

    // Served no more, the capture ends and with it the hush; the copy's player closes. The host
    // is told of the end of the hush too, or the next capture it starts would start hushed.
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, false));
    ASSERT_TRUE(runUntil([&] { return desk.io.closed.contains(again); }, 6000));
    EXPECT_FALSE(desk.plane->hushed());
    EXPECT_TRUE(desk.io.capturing.isEmpty());
    ASSERT_FALSE(desk.io.hushes.isEmpty());
    EXPECT_FALSE(desk.io.hushes.last());
}

TEST_F(TwoComputers, APersonWhoDoesNotWantTheSoundHereGetsItHushedWithoutACopy) {
    deskAnswers(AudioAnswer::always);
    desk.engine->setSoundHere(false);
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_TRUE(runUntil([&] { return desk.plane->hushed(); }, 5000));
    runUntil([] { return false; }, 1500);
    EXPECT_FALSE(desk.plane->ownCopyPlayer());
    EXPECT_TRUE(desk.io.playersFor("speaker").isEmpty());
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, false));
    ASSERT_TRUE(runUntil([&] { return !desk.plane->hushed(); }, 5000));
}

// The delay runs from the desk's capture to the sound on each device: each device's player holds
// it less its own way from the desk, so devices on a short and a long way sound together and with
// the desk's own copy, to the microsecond.
TEST_F(FastComputers, TwoDevicesPlayingThisComputersSoundFastAreGivenOneDelayAndTheHostPlaysItsCopyThatLate) {
    Computer phone{QStringLiteral("ccc"), QStringLiteral("Phone")};
    laptop.roadMs = 3.25;
    phone.roadMs = 6.5;
    phone.io.hardware.fastPlay = phone.io.hardware.fastSend = phone.io.hardware.fastUdp = true;
    phone.io.place = FastUdpPlace{40'003, {QStringLiteral("192.168.7.4")}};
    phone.peers.peers = {{"aaa", "Desk", "computer", {}}};
    phone.canDial(desk, QStringLiteral("ccc"));
    desk.peers.peers.append({"ccc", "Phone", "phone", {}});
    await(phone.engine->load());
    deskAnswers(AudioAnswer::always);
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    await(phone.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_EQ(laptop.io.fastPlays.size(), 1);
    ASSERT_EQ(phone.io.fastPlays.size(), 1);

    // Each player holds what it needs; the slower needs 75.5 ms from capture (its way counted).
    FastStats laptopRead;
    laptopRead.held = 30;
    laptopRead.age = 4;
    laptopRead.jitterTarget = 25;
    FastStats phoneRead = laptopRead;
    phoneRead.jitterTarget = 65;
    laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, laptopRead);
    phone.io.stats.insert({QStringLiteral("aaa"), phone.io.fastPlays[0].stream}, phoneRead);
    laptop.io.piecesMove = phone.io.piecesMove = true;

    // Both are told to play 77.5 ms behind the capture (the slower's need and a margin), and the
    // desk's host plays its own copy that late with the direct output hushed.
    ASSERT_TRUE(runUntil([&] { return desk.plane->inStepMs() == 78; }, 5000));
    ASSERT_TRUE(runUntil([&] { return !laptop.io.fastSteps.isEmpty() && !phone.io.fastSteps.isEmpty(); }, 3000));
    EXPECT_EQ(laptop.io.fastSteps.last(), 74.25);
    EXPECT_EQ(phone.io.fastSteps.last(), 71.0);
    ASSERT_TRUE(runUntil([&] { return desk.io.ownCopies.contains(std::optional<double>(77.5)); }, 3000));
    EXPECT_TRUE(desk.plane->hushed());
    EXPECT_FALSE(desk.plane->ownCopyPlayer()) << "the host plays the copy; the engine opens no player";

    // One of them stops: no common delay is left to keep, and the host's copy follows the one
    // still playing.
    await(phone.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, false));
    ASSERT_TRUE(runUntil([&] { return !desk.plane->inStepMs(); }, 3000));
}

// The host's own copy stays silent, so the direct output plays again; the device's datagrams
// then stall and it hears the sound plainly: the desk plays its own copy from what it captures,
// as late as the device reports, instead of staying out of step for the rest of the share.
TEST_F(FastComputers, AfterTheHostsSilentCopyAndAFallBackToThePlainRoadTheDeskPlaysItsOwnCopyInStep) {
    FastStats read;
    read.held = 30;
    read.age = 4;
    ASSERT_NO_FATAL_FAILURE(laptopHearsDeskFast(read));
    ASSERT_TRUE(runUntil([&] { return desk.io.ownCopies.contains(std::optional<double>(35.0)); }, 3000));
    EXPECT_TRUE(desk.plane->hushed());

    // The desk plays its sound, but the host's copy of it is never heard.
    FastStats silent;
    silent.peak = 0.0;
    desk.io.ownCopyRead = silent;
    ASSERT_TRUE(runUntil([&] { return !desk.plane->hushed(); }, 6000));

    // The datagrams stop; the laptop hears the desk plainly and says how late.
    laptop.io.piecesMove = false;
    ASSERT_TRUE(runUntil([&] { return !desk.io.fastStops.isEmpty(); }, 5000));
    ASSERT_TRUE(runUntil([&] { return desk.plane->ownCopyPlayer().has_value(); }, 10'000));
    EXPECT_TRUE(desk.plane->hushed());
    const std::optional<SoundMedia::Serving> served = desk.plane->serving(
        desk.engine->links().live(QStringLiteral("bbb")).get(), QStringLiteral("system"));
    ASSERT_TRUE(served && served->delayUs);
    EXPECT_GT(*served->delayUs, 35'000) << "the plain road's report, not the fast one's";
}

// The datagrams stall and the laptop hears the desk plainly: the desk's plain copy takes over from
// the host's, and the direct output stays hushed throughout (heard in between, the sound doubles).
TEST_F(FastComputers, AFallBackToThePlainRoadKeepsTheDirectOutputHushedWhileThePlainCopyTakesOver) {
    FastStats read;
    read.held = 30;
    read.age = 4;
    ASSERT_NO_FATAL_FAILURE(laptopHearsDeskFast(read));
    ASSERT_TRUE(runUntil([&] { return desk.io.ownCopies.contains(std::optional<double>(35.0)); }, 3000));
    laptop.io.piecesMove = false;
    ASSERT_TRUE(runUntil([&] { return desk.plane->ownCopyPlayer().has_value(); }, 12'000));
    EXPECT_EQ(desk.io.ownCopies.last(), std::nullopt);
    EXPECT_EQ(desk.io.hushes, QList<bool>{true});
    EXPECT_TRUE(desk.plane->hushed());
}

// The laptop reports how late it plays the desk's sound from the moment the desk captured it:
// the packets' age, their way over a slow link, what its player holds and its output's delay,
// to the microsecond, and the desk's host plays its own copy exactly that late.
TEST_F(FastComputers, TheHostsOwnCopyIsAsLateAsTheDevicePlaysFromCaptureOnAllTheWay) {
    deskAnswers(AudioAnswer::always);
    laptop.roadMs = 10.25;
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_EQ(laptop.io.fastPlays.size(), 1);
    FastStats read;
    read.held = 30.5;
    read.age = 4.25;
    read.out = 2.75;
    laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
    laptop.io.piecesMove = true;
    ASSERT_TRUE(runUntil([&] { return !desk.io.ownCopies.isEmpty(); }, 3000));
    EXPECT_EQ(desk.io.ownCopies.last(), std::optional<double>(47.75));

    // Half a millisecond more is reported too: the copy follows it.
    read.held = 31.0;
    laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
    EXPECT_TRUE(runUntil([&] { return desk.io.ownCopies.last() == std::optional<double>(48.25); }, 3000));
}

// The desk says when it captured what; the laptop's host says which frame it played when. The
// laptop then reports the lateness it measured, not the estimate from a guessed way (10.25 ms
// here), across the positions' wrap, and its step holds the measured way.
TEST_F(FastComputers, ADeviceToldTheCaptureTimesReportsTheLatenessItMeasures) {
    deskAnswers(AudioAnswer::always);
    laptop.roadMs = 10.25;
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
    ASSERT_EQ(laptop.io.fastPlays.size(), 1);
    ASSERT_EQ(desk.io.fastSends.size(), 1);
    const std::int64_t captured = AudioClock::now();
    desk.io.anchors.insert({desk.io.fastSends[0].peer, desk.io.fastSends[0].stream}, FastAnchor{4'294'960'000u, captured});
    FastStats read;
    read.held = 30.5;
    read.age = 4.25;
    read.out = 2.75;
    // 9,600.5 frames past the anchor (200.0104 ms of its capture), played 61 ms after that.
    read.playedPosition = 2304.5;
    read.playedAtUs = double(captured) + 9600.5 / 0.048 + 61'000;
    read.packetMs = 2.5;
    laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
    laptop.io.piecesMove = true;
    // 61 ms, the output's 2.75 and the newest packet's 2.5 (the own copy's player counts its delay
    // from that packet's end, as this one does); the link's clock in one program maps to within
    // a fraction.
    const auto near = [&](double ms) {
        return !desk.io.ownCopies.isEmpty() && desk.io.ownCopies.last() &&
               std::abs(*desk.io.ownCopies.last() - ms) < 0.3;
    };
    ASSERT_TRUE(runUntil([&] { return near(66.25); }, 4000));

    // A step of 100 ms: the player holds it less the measured way (66.25 less the player's own
    // 37.5), not less the guessed 10.25.
    desk.engine->links().live(QStringLiteral("bbb"))->send({{QStringLiteral("type"), QStringLiteral("inStep")},
                                                            {QStringLiteral("stream"), desk.io.fastSends[0].stream},
                                                            {QStringLiteral("ms"), 100}});
    ASSERT_TRUE(runUntil([&] { return !laptop.io.fastSteps.isEmpty(); }, 3000));
    EXPECT_NEAR(laptop.io.fastSteps.last(), 100 - 28.75, 0.3);

    // An anchor that makes no sense of what is played (a second start of the stream) leaves the
    // estimate standing, on the way last measured.
    desk.io.anchors.insert({desk.io.fastSends[0].peer, desk.io.fastSends[0].stream},
                           FastAnchor{4'294'960'000u, captured + 5'000'000});
    runUntil([] { return false; }, 1000); // the desk tells its anchors every half second
    read.held = 40.5;
    laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
    ASSERT_TRUE(runUntil([&] { return near(4.25 + 28.75 + 40.5 + 2.75); }, 4000));
}

// The share ends while the desk's host is still starting its own copy: once that is done the copy
// ends and the direct output is heard again, though nothing is left to serve and so no
// housekeeping will come to ask again.
TEST_F(FastComputers, AShareThatEndsWhileTheOwnCopyStartsStillEndsTheCopy) {
    desk.io.ownCopyTakes = std::chrono::milliseconds(800);
    FastStats read;
    read.held = 30;
    read.age = 4;
    ASSERT_NO_FATAL_FAILURE(laptopHearsDeskFast(read));
    ASSERT_TRUE(runUntil([&] { return !desk.io.ownCopies.isEmpty(); }, 3000));
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, false));
    ASSERT_TRUE(runUntil([&] { return desk.io.capturing.isEmpty(); }, 3000));
    EXPECT_TRUE(runUntil([&] { return !desk.plane->hushed(); }, 4000));
    EXPECT_EQ(desk.io.ownCopies, (QList<std::optional<double>>{35.0, std::nullopt}));
}

// A fast pull of the laptop's microphone keeps the step the laptop gave it when the host's
// player moves to the virtual microphone: the new player starts without it otherwise.
TEST_F(FastComputers, AStepGivenToAFastPullFollowsItToAnotherOutput) {
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, true));
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    EXPECT_EQ(desk.io.fastPlays[0].what, QStringLiteral("speaker"));
    const int stream = desk.io.fastPlays[0].stream;
    laptop.engine->links().live(QStringLiteral("aaa"))->send(
        {{QStringLiteral("type"), QStringLiteral("inStep")}, {QStringLiteral("stream"), stream}, {QStringLiteral("ms"), 50}});
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == QList<double>{49.0}; }, 2000)) << "50 less the way of 1 ms";

    await(desk.engine->turn({QString(), "virtualMic"}, true));
    ASSERT_TRUE(runUntil([&] { return desk.io.fastPlays.size() == 2; }, 2000));
    EXPECT_EQ(desk.io.fastPlays[1].what, QStringLiteral("virtualMic"));
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == (QList<double>{49.0, 49.0}); }, 2000));
    // And back to the speaker once the virtual microphone goes, the step with it.
    await(desk.engine->turn({QString(), "virtualMic"}, false));
    ASSERT_TRUE(runUntil([&] { return desk.io.fastPlays.size() == 3; }, 2000));
    EXPECT_EQ(desk.io.fastPlays[2].what, QStringLiteral("speaker"));
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == (QList<double>{49.0, 49.0, 49.0}); }, 2000));
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, false));
}

// When the server's other devices go, it tells this one no step: the host's fast player stops
// holding the old common delay, which would keep this device later than it needs.
TEST_F(FastComputers, AStepToldAwayLeavesTheFastPlayerHoldingNone) {
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, true));
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    const int stream = desk.io.fastPlays[0].stream;
    const auto tell = [&](const QJsonValue& ms) {
        laptop.engine->links().live(QStringLiteral("aaa"))->send(
            {{QStringLiteral("type"), QStringLiteral("inStep")}, {QStringLiteral("stream"), stream}, {QStringLiteral("ms"), ms}});
    };
    tell(50);
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == QList<double>{49.0}; }, 2000));
    tell(QJsonValue::Null);
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == (QList<double>{49.0, 0.0}); }, 2000));
    // Told again with nothing held, nothing more goes to the host.
    tell(QJsonValue::Null);
    tell(50);
    ASSERT_TRUE(runUntil([&] { return desk.io.fastSteps == (QList<double>{49.0, 0.0, 49.0}); }, 2000));
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, false));
}

// A volume moved here reaches the host's fast player at once, not at its next reading.
TEST_F(FastComputers, AVolumeChangeReachesTheFastPlayerAtOnce) {
    hearLaptop(true);
    ASSERT_EQ(desk.io.fastPlays.size(), 1);
    EXPECT_TRUE(desk.io.fastGains.isEmpty());
    desk.engine->setVolume({"bbb", "sound"}, 1.5);
    desk.engine->setVolume({QString(), "speaker"}, 2.0);
    EXPECT_EQ(desk.io.fastGains, (QList<double>{1.5, 2.0})) << "the second is held at the top of the scale";
    // The speaker turned off silences the fast player, whatever the volumes say.
    await(desk.engine->turn({QString(), "speaker"}, false));
    ASSERT_TRUE(runUntil([&] { return desk.io.fastGains.size() == 3; }, 2000));
    EXPECT_EQ(desk.io.fastGains.last(), 0.0);
    hearLaptop(false);
}
