// Sound between two engines on the plain stream: a device's sound or microphone heard here, this
// computer's sound played on a device's speaker, the owner's word before anything is served, the
// lends a device shows, and stop ending it on both sides.

#include "sound_plane_fixture.h"

#include "app/core/async/detached.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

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

namespace {

// This computer linked to a laptop that says hello and then never answers.
struct SilentLaptop {
    Computer desk{QStringLiteral("aaa"), QStringLiteral("Desk")};
    std::unique_ptr<AudioLink> silent;

    SilentLaptop() {
        desk.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        desk.peers.opener = [this](const QString&) {
            auto [mine, theirs] = ByteLoopChannel::pair();
            silent = std::make_unique<AudioLink>(theirs, false);
            silent->start({QStringLiteral("sound"), QStringLiteral("speaker")}, QStringLiteral("bbb"), QStringLiteral("Laptop"));
            return std::shared_ptr<MessageChannel>(mine);
        };
        await(desk.engine->load());
    }
    AudioState state() const { return desk.engine->route({"bbb", "sound"}).state; }
    // Asks to hear the laptop and waits until the ask is under way.
    void hear() {
        startDetached(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true), QStringLiteral("test"));
        ASSERT_TRUE(runUntil([&] { return state() == AudioState::starting; }, 3000));
    }
    void stop() { await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, false)); }
};

} // namespace

TEST(SoundPlaneAlone, ADeviceThatSaysNothingForAWhileIsShownAsAskingItsOwner) {
    SilentLaptop two;
    ASSERT_NO_FATAL_FAILURE(two.hear());
    runUntil([] { return false; }, 400);
    EXPECT_EQ(two.state(), AudioState::starting);
    ASSERT_TRUE(runUntil([&] { return two.state() == AudioState::waiting; }, 1000));
    EXPECT_EQ(two.desk.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).text,
              QStringLiteral("Waiting for Laptop to allow"));
    two.stop();
}

// A turn stopped and started again waits afresh: the first turn's wait, still unanswered, does not
// say "waiting" for the second before the second has waited as long.
TEST(SoundPlaneAlone, ATurnStartedAgainIsShownAsAskingOnlyOnceItHasWaitedItself) {
    SilentLaptop two;
    ASSERT_NO_FATAL_FAILURE(two.hear());
    runUntil([] { return false; }, 400);
    two.stop();
    ASSERT_NO_FATAL_FAILURE(two.hear());
    // Past the first turn's 700 ms, well before the second's.
    runUntil([] { return false; }, 450);
    EXPECT_EQ(two.state(), AudioState::starting);
    ASSERT_TRUE(runUntil([&] { return two.state() == AudioState::waiting; }, 1000));
    two.stop();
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
