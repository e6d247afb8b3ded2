// Sound between two engines in one program: a device's sound or microphone heard here, this
// computer's sound played on a device's speaker, the owner's word before anything is served, and
// stop ending it on both sides. The host's sound is a recording stand-in fed with tones.

#include "sound_plane_fakes.h"

#include "app/core/async/detached.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The level of `hz` in the last half second of what a player was given (a tone at 0.37 of full
// scale reads 0.37), 0 before there is half a second.
double lastLevelAt(const std::vector<std::int16_t>& samples, int channels, double hz) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t take = 24'000;
    if (frames < take)
        return 0.0;
    double s1 = 0, s2 = 0;
    const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
    for (std::size_t f = frames - take; f < frames; ++f) {
        const double s = samples[f * std::size_t(channels)] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / double(take);
}

// Desk ("aaa") and Laptop ("bbb"), each able to dial the other.
class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override {
        desk.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        laptop.peers.peers = {{"aaa", "Desk", "computer", {}}};
        desk.canDial(laptop, QStringLiteral("aaa"));
        laptop.canDial(desk, QStringLiteral("bbb"));
        await(desk.engine->load());
        await(laptop.engine->load());
        feeding.setInterval(20);
        QObject::connect(&feeding, &QTimer::timeout, [this] {
            desk.io.capture(QStringLiteral("system"), 440);
            laptop.io.capture(QStringLiteral("system"), 1000);
            laptop.io.capture(QStringLiteral("mic"), 700);
        });
        feeding.start();
    }
    void laptopAnswers(AudioAnswer answer) {
        laptop.engine->setAsker([this, answer](AudioAsk ask) -> Task<AudioAnswer> {
            asked.append(ask);
            co_return answer;
        });
    }
    void deskAnswers(AudioAnswer answer) {
        desk.engine->setAsker([answer](AudioAsk) -> Task<AudioAnswer> { co_return answer; });
    }
    // What the computer's only player for `to` was given.
    static const std::vector<std::int16_t>& playedOn(const Computer& computer, const QString& to) {
        static const std::vector<std::int16_t> none;
        const QStringList ids = computer.io.playersFor(to);
        return ids.size() == 1 ? computer.io.played.at(ids.first()) : none;
    }

    Computer desk{QStringLiteral("aaa"), QStringLiteral("Desk")};
    Computer laptop{QStringLiteral("bbb"), QStringLiteral("Laptop")};
    QTimer feeding;
    QList<AudioAsk> asked;
};

TEST_F(TwoComputers, ADevicesSoundOrMicrophoneIsHeardOnTheSpeakerHereUntilItIsTurnedOff) {
    laptopAnswers(AudioAnswer::once);
    const struct {
        SoundShare share;
        QString captured;
        double hz;
        QString question;
    } cases[] = {
        {SoundShare::hearIt, "system", 1000, "Desk wants to hear this computer's sound"},
        {SoundShare::itsMic, "mic", 700, "Desk wants to use this computer's microphone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captured.toStdString());
        desk.io.played.clear();
        desk.io.playerTo.clear();
        asked.clear();
        laptop.io.forward.clear();
        await(desk.engine->share(QStringLiteral("bbb"), c.share, true));
        EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), c.share).state, AudioState::on);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].call(), c.question);
        // The laptop's program comes forward while its owner is asked, and again as it shares.
        EXPECT_EQ(laptop.io.forward, QStringList({c.question + ". Tap to answer.", c.question + ". Tap to share it."}));
        EXPECT_TRUE(laptop.io.capturing.contains(c.captured));
        // The tone the device captures comes out of this computer's speaker, and nothing else does.
        ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(desk, "speaker"), 2, c.hz) > 0.3; }, 5000));
        EXPECT_LT(lastLevelAt(playedOn(desk, "speaker"), 2, c.hz == 1000 ? 700 : 1000), 0.01);
        EXPECT_EQ(laptop.plane->counters().strays, 0);
        // The device's page shows what it lends.
        EXPECT_EQ(laptop.engine->lendState(QStringLiteral("aaa"), c.captured == "mic" ? "mic" : "sound").state,
                  AudioState::on);
        // ... and its level, though no route of the device's own plays what it lends.
        const QString lent = c.captured == "mic" ? QStringLiteral("/mic") : QStringLiteral("/sound");
        EXPECT_FALSE(laptop.engine->anyOn());
        ASSERT_TRUE(runUntil([&] { return laptop.plane->levels().published().value(lent) > 0.5; }, 2000));

        await(desk.engine->share(QStringLiteral("bbb"), c.share, false));
        // The device stops capturing, and the speaker here closes once nothing needs it.
        ASSERT_TRUE(runUntil([&] { return !laptop.io.capturing.contains(c.captured); }, 3000));
        ASSERT_TRUE(runUntil([&] { return desk.io.closed.contains(desk.io.playersFor("speaker").value(0)); }, 3000));
        EXPECT_FALSE(laptop.engine->links().live("aaa") &&
                     laptop.plane->serving(laptop.engine->links().live("aaa").get(), c.captured));
        EXPECT_FALSE(desk.plane->isTicking());
    }
}

TEST_F(TwoComputers, WhileTheOwnerThereIsAskedThePageHereSaysWhereToAnswer) {
    toolkit::Completer<AudioAnswer> answer;
    laptop.engine->setAsker([answer](AudioAsk) -> Task<AudioAnswer> {
        const toolkit::Completer<AudioAnswer> wait = answer;
        co_return co_await wait;
    });
    startDetached(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return desk.engine->route({"bbb", "sound"}).state == AudioState::waiting; }, 3000));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).text, QStringLiteral("Tap Allow on Laptop"));
    answer.complete(AudioAnswer::once);
    ASSERT_TRUE(runUntil([&] { return desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).state == AudioState::on; }, 3000));
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, false));
}

TEST(SoundPlaneAlone, ADeviceThatSaysNothingForAWhileIsShownAsAskingItsOwner) {
    Computer desk(QStringLiteral("aaa"), QStringLiteral("Desk"));
    desk.peers.peers = {{"bbb", "Laptop", "computer", {}}};
    // The other end says hello and then never answers.
    std::unique_ptr<AudioLink> silent;
    desk.peers.opener = [&silent](const QString&) {
        auto [mine, theirs] = ByteLoopChannel::pair();
        silent = std::make_unique<AudioLink>(theirs, false);
        silent->start({QStringLiteral("sound"), QStringLiteral("speaker")}, QStringLiteral("bbb"), QStringLiteral("Laptop"));
        return std::shared_ptr<MessageChannel>(mine);
    };
    await(desk.engine->load());
    startDetached(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return desk.engine->route({"bbb", "sound"}).state == AudioState::starting; }, 3000));
    runUntil([] { return false; }, 400);
    EXPECT_EQ(desk.engine->route({"bbb", "sound"}).state, AudioState::starting);
    ASSERT_TRUE(runUntil([&] { return desk.engine->route({"bbb", "sound"}).state == AudioState::waiting; }, 1000));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).text,
              QStringLiteral("Waiting for Laptop to allow"));
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, false));
}

// The way a device's datagrams take: a fast round trip shows it short; a slow one, or none yet,
// leaves it at a millisecond.
TEST(SoundPlaneAlone, TheWayIsHalfTheBestRoundTripButAtMostAMillisecond) {
    struct Case {
        std::vector<std::int64_t> rttUs;
        double wayMs;
    };
    for (const Case& c : {Case{{}, 1.0}, Case{{2'600, 900}, 0.45}, Case{{21'000, 43'000}, 1.0}}) {
        ClockSync clock;
        std::int64_t at = 0;
        for (const std::int64_t rtt : c.rttUs) {
            clock.add(at + rtt, at, at + rtt / 2);
            at += 1'000'000;
        }
        EXPECT_DOUBLE_EQ(SoundPlane::roadMsOf(clock), c.wayMs) << c.rttUs.size();
    }
}

TEST_F(TwoComputers, NothingIsServedBeforeTheOwnerThereAllowsIt) {
    // Nobody answers on the laptop: refused, and its sound was never captured.
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true));
    const SoundShareState state = desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt);
    EXPECT_EQ(state.state, AudioState::failed);
    EXPECT_EQ(state.text, QStringLiteral("Laptop did not allow it"));
    EXPECT_TRUE(laptop.io.capturing.isEmpty());

    laptopAnswers(AudioAnswer::no);
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).text, QStringLiteral("Laptop did not allow it"));
    EXPECT_TRUE(laptop.io.capturing.isEmpty());

    // Allowed, but the laptop's program could not be brought to its person: nothing is shared.
    laptopAnswers(AudioAnswer::once);
    laptop.io.comes = false;
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).text,
              QStringLiteral("Open Parvolan on Laptop, then try again"));
    EXPECT_TRUE(laptop.io.capturing.isEmpty());
}

TEST_F(TwoComputers, ThisComputersSoundPlaysOnTheDevicesSpeakerMixedAndInStep) {
    deskAnswers(AudioAnswer::once);
    laptopAnswers(AudioAnswer::once);
    await(desk.engine->turn({QString(), "sound"}, true));
    await(desk.engine->turn({"bbb", "speaker"}, true));
    EXPECT_EQ(desk.engine->route({"bbb", "speaker"}).state, AudioState::on);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].call(), QStringLiteral("Desk wants to play on this computer's speaker"));
    // The laptop plays the desk's tone on its default output, and the lend of its speaker shows
    // the level of what plays, though no route of the laptop's own is on.
    ASSERT_TRUE(runUntil([&] { return lastLevelAt(playedOn(laptop, "speaker"), 2, 440) > 0.3; }, 5000));
    EXPECT_FALSE(laptop.engine->anyOn());
    ASSERT_TRUE(runUntil([&] { return laptop.plane->levels().published().value("/speaker") > 0.5; }, 2000));
    // The laptop's player is 20 ms late; with its margin and headroom the push plays 90 ms
    // behind the frame clock, which the route shows.
    EXPECT_EQ(desk.plane->speakerDelayUs(), 90'000);
    EXPECT_EQ(desk.engine->route({"bbb", "speaker"}).latencyMs, int(desk.plane->speakerDelayUs() / 1000));

    // The laptop lends its speaker, as late as the desk asked; ending the lend there turns the
    // desk's route off.
    const SoundLinks::LinkPtr there = laptop.engine->links().live("aaa");
    ASSERT_TRUE(there);
    const auto lentFor = [&] { return laptop.plane->serving(there.get(), "speaker").value_or(SoundMedia::Serving{}); };
    ASSERT_TRUE(runUntil([&] { return lentFor().delayUs == 90'000; }, 2000));
    laptop.plane->endServing(there.get(), "speaker", true);
    ASSERT_TRUE(runUntil([&] { return !desk.engine->route({"bbb", "speaker"}).on; }, 3000));
    EXPECT_EQ(desk.engine->route({"bbb", "speaker"}).state, AudioState::off);
    ASSERT_TRUE(runUntil([&] { return laptop.io.closed.contains(laptop.io.playersFor("speaker").value(0)); }, 3000));
    await(desk.engine->turn({QString(), "sound"}, false));
    EXPECT_TRUE(desk.io.capturing.isEmpty());
    ASSERT_TRUE(runUntil([&] { return !laptop.plane->isTicking() && !desk.plane->isTicking(); }, 3000));
}

// A device that plays two streams here has two lends, and each one's stop ends only its own.
TEST_F(TwoComputers, EachStreamADevicePlaysHereIsALendOfItsOwn) {
    laptopAnswers(AudioAnswer::once);
    await(desk.engine->turn({"bbb", "speaker"}, true));
    ASSERT_EQ(desk.engine->route({"bbb", "speaker"}).state, AudioState::on);
    const SoundLinks::LinkPtr link = desk.engine->links().live("bbb");
    ASSERT_TRUE(link);
    const int second = link->newStream();
    const QJsonObject answer = await(link->request({{QStringLiteral("type"), QStringLiteral("play")},
                                                    {QStringLiteral("stream"), second},
                                                    {QStringLiteral("channels"), 2},
                                                    {QStringLiteral("delay"), 100}}));
    ASSERT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << answer.value(QStringLiteral("why")).toString().toStdString();
    ASSERT_EQ(laptop.io.playersFor("speaker").size(), 2);

    QList<AudioLend> lends = laptop.engine->lends();
    ASSERT_EQ(lends.size(), 2);
    EXPECT_EQ(lends[0].kind, QStringLiteral("speaker"));
    EXPECT_EQ(lends[1].kind, QStringLiteral("speaker"));
    // The first is the desk's own push: stopping it turns the desk's route off, and the other
    // stream plays on.
    lends[0].stop();
    ASSERT_TRUE(runUntil([&] { return !desk.engine->route({"bbb", "speaker"}).on; }, 3000));
    lends = laptop.engine->lends();
    ASSERT_EQ(lends.size(), 1);
    const QStringList players = laptop.io.playersFor("speaker");
    EXPECT_EQ(std::count_if(players.begin(), players.end(), [&](const QString& id) { return laptop.io.closed.contains(id); }), 1);
    lends[0].stop();
    EXPECT_TRUE(runUntil([&] { return laptop.engine->lends().isEmpty() && laptop.io.closed.size() >= 2; }, 3000));
}

TEST_F(TwoComputers, AfterStopAllTheNextShareOfThisComputersSoundAsksTheDevicesOwnerAgain) {
    laptopAnswers(AudioAnswer::once);
    // The desk's tone on the laptop's speaker, in what its players were given after `from`.
    std::map<QString, std::size_t> from;
    const auto playsOnLaptop = [&] {
        for (const QString& id : laptop.io.playersFor(QStringLiteral("speaker"))) {
            const std::vector<std::int16_t>& all = laptop.io.played.at(id);
            const std::vector<std::int16_t> since(all.begin() + std::ptrdiff_t(std::min(from[id], all.size())), all.end());
            if (!laptop.io.closed.contains(id) && lastLevelAt(since, 2, 440) > 0.3)
                return desk.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt).state == AudioState::on;
        }
        return false;
    };
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, true));
    ASSERT_TRUE(runUntil(playsOnLaptop, 5000));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].call(), QStringLiteral("Desk wants to play on this computer's speaker"));

    await(desk.engine->stopAll());
    ASSERT_TRUE(runUntil([&] { return !laptop.engine->route({"aaa", "sound"}).on; }, 3000));
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt).state, AudioState::off)
        << "the lend that ended still reads " << desk.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt).text.value_or(QString()).toStdString();
    EXPECT_NE(laptop.engine->shareState(QStringLiteral("aaa"), SoundShare::hearIt).state, AudioState::on);
    // The laptop's speaker, which the share started, stops with it.
    ASSERT_TRUE(runUntil([&] { return !laptop.engine->route({QString(), "speaker"}).on; }, 3000));
    EXPECT_TRUE(laptop.io.closed.contains(laptop.io.playersFor(QStringLiteral("speaker")).value(0)));

    // Nothing starts again by itself when the laptop's link comes back.
    laptop.engine->links().live(QStringLiteral("aaa"))->close();
    ASSERT_TRUE(runUntil([&] { return !desk.engine->links().live(QStringLiteral("bbb")); }, 3000));
    runUntil([] { return false; }, 3000);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt).state, AudioState::off);

    // Once was for that time only: the laptop's owner is asked again, and the sound plays again.
    for (const QString& id : laptop.io.playersFor(QStringLiteral("speaker")))
        from[id] = laptop.io.played.at(id).size();
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, true));
    ASSERT_TRUE(runUntil([&] { return asked.size() == 2; }, 3000));
    ASSERT_TRUE(runUntil(playsOnLaptop, 5000))
        << "desk " << int(desk.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt).state) << " laptop "
        << int(laptop.engine->shareState(QStringLiteral("aaa"), SoundShare::hearIt).state) << " "
        << laptop.engine->shareState(QStringLiteral("aaa"), SoundShare::hearIt).text.value_or(QString()).toStdString();
}

// What the laptop lends shows there as lends: the desk hearing its sound, the desk playing on
// its speaker. Stopped on the laptop, each ends with a plain stop, and the desk's route says who
// stopped it instead of going off without a word.
TEST_F(TwoComputers, WhatADeviceTakesOrPlaysHereIsALendThatSaysWhoStoppedIt) {
    laptopAnswers(AudioAnswer::always);
    deskAnswers(AudioAnswer::always);
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true));
    await(desk.engine->turn({QString(), "sound"}, true));
    await(desk.engine->turn({"bbb", "speaker"}, true));
    ASSERT_EQ(desk.engine->route({"bbb", "speaker"}).state, AudioState::on);
    ASSERT_TRUE(runUntil([&] { return laptop.engine->lends().size() == 2; }, 3000));
    QStringList texts = laptop.engine->lendTexts();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"Desk is hearing your sound", "Desk is playing on your speaker"}));

    for (const AudioLend& lend : laptop.engine->lends()) {
        SCOPED_TRACE(lend.kind.toStdString());
        const AudioPoint there{"bbb", lend.kind == QLatin1String("speaker") ? "speaker" : "sound"};
        lend.stop();
        ASSERT_TRUE(runUntil([&] { return desk.engine->route(there).state == AudioState::failed; }, 3000));
        EXPECT_EQ(desk.engine->route(there).error, QStringLiteral("Laptop stopped it"));
    }
    EXPECT_TRUE(laptop.engine->lends().isEmpty());
    ASSERT_TRUE(runUntil([&] { return laptop.io.capturing.isEmpty(); }, 3000));
    await(desk.engine->stopAll());
}

// The desk invites the laptop to take its microphone; the laptop says yes and asks, but the
// desk's microphone cannot be captured: the desk's page says why, and does not wait for ever.
TEST_F(TwoComputers, AnInvitedLendWhoseCaptureFailsSaysWhyInsteadOfStarting) {
    laptopAnswers(AudioAnswer::always);
    desk.io.captureFails.emplace(QStringLiteral("mic"),
                                 AudioIOException(QStringLiteral("denied"), QStringLiteral("The microphone is not allowed")));
    await(desk.engine->share(QStringLiteral("bbb"), SoundShare::myMic, true));
    const auto mine = [&] { return desk.engine->shareState(QStringLiteral("bbb"), SoundShare::myMic); };
    ASSERT_TRUE(runUntil([&] { return mine().state == AudioState::failed; }, 3000)) << mine().text.value_or("").toStdString();
    EXPECT_EQ(mine().text, QStringLiteral("The microphone is not allowed"));
    EXPECT_FALSE(desk.engine->lending().contains(QStringLiteral("bbb|mic")));
    EXPECT_TRUE(desk.engine->lends().isEmpty());
}

} // namespace

namespace {

// Both computers' hosts can play and send sealed datagrams.
class FastComputers : public TwoComputers {
protected:
    void SetUp() override {
        for (RecordingAudioIO* io : {&desk.io, &laptop.io}) {
            io->hardware.fastPlay = io->hardware.fastSend = io->hardware.fastUdp = true;
        }
        desk.io.place = FastUdpPlace{40'001, {QStringLiteral("192.168.7.2")}};
        laptop.io.place = FastUdpPlace{40'002, {QStringLiteral("192.168.7.3")}};
        TwoComputers::SetUp();
        laptopAnswers(AudioAnswer::always);
    }
    void hearLaptop(bool on) { await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, on)); }
    // The laptop hears the desk's sound on the datagram road, its host's player reading `read`.
    void laptopHearsDeskFast(const FastStats& read) {
        deskAnswers(AudioAnswer::always);
        await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
        ASSERT_EQ(laptop.io.fastPlays.size(), 1);
        laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
        laptop.io.piecesMove = true;
    }
};

} // namespace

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

    // Served no more, the capture ends and with it the hush; the copy's player closes.
    await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, false));
    ASSERT_TRUE(runUntil([&] { return desk.io.closed.contains(again); }, 6000));
    EXPECT_FALSE(desk.plane->hushed());
    EXPECT_TRUE(desk.io.capturing.isEmpty());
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
    hearLaptop(false);
}

namespace {

// However the laptop stops what it serves the desk (its sound, or its speaker playing the desk's
// sound), the desk hears of it and its route ends: nothing here keeps a route waiting on a
// stream that no longer comes, nor a local speaker or capture for it.
TEST_F(TwoComputers, WhenTheDeviceStopsServingTheRouteHereEnds) {
    laptopAnswers(AudioAnswer::always);
    const auto endLends = [](Computer& c) {
        for (const AudioLend& lend : c.engine->lends())
            lend.stop();
    };
    const AudioPoint itsSound{"bbb", "sound"}, itsSpeaker{"bbb", "speaker"};
    const struct {
        const char* how;
        AudioPoint route;
        AudioPoint local;
        std::function<void(Computer&)> stop;
    } cases[] = {
        {"its sound's lend ended there", itsSound, {QString(), "speaker"}, endLends},
        {"everything stopped there", itsSound, {QString(), "speaker"}, [](Computer& c) { await(c.engine->stopAll()); }},
        {"its capture ended there", itsSound, {QString(), "speaker"},
         [](Computer& c) { emit c.io.captureEnded(QStringLiteral("system")); }},
        {"its speaker's lend ended there", itsSpeaker, {QString(), "sound"}, endLends},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.route == itsSound) {
            await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true));
        } else {
            await(desk.engine->turn(c.local, true));
            await(desk.engine->turn(c.route, true));
        }
        ASSERT_EQ(desk.engine->route(c.route).state, AudioState::on);
        ASSERT_TRUE(runUntil([&] { return laptop.engine->lends().size() == 1; }, 3000));
        EXPECT_EQ(laptop.engine->lends()[0].text(),
                  c.route == itsSound ? QStringLiteral("Desk is hearing your sound") : QStringLiteral("Desk is playing on your speaker"));
        c.stop(laptop);
        EXPECT_TRUE(runUntil([&] { return !desk.engine->route(c.route).on; }, 3000))
            << "the desk's route still reads " << int(desk.engine->route(c.route).state);
        EXPECT_TRUE(laptop.engine->lends().isEmpty());
        if (c.route == itsSound)
            EXPECT_TRUE(runUntil([&] { return !desk.engine->route(c.local).on; }, 3000)) << "the speaker the share started";
        else
            await(desk.engine->turn(c.local, false));
        await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, false));
    }
    EXPECT_TRUE(runUntil([&] { return !desk.plane->isTicking() && !laptop.plane->isTicking(); }, 3000));
}

} // namespace
