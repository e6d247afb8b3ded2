// Invitations between two engines: asked, answered, refused, never answered, and asked again
// once a lost link is back; and the owner's word before this computer takes a device's sound.

#include "sound_engine_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Desk ("aaa") and Laptop ("bbb"), each able to dial the other.
struct Pair {
    ManualAlarms alarms;
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};
    QList<AudioAsk> asked;

    Pair() {
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        b.peers.peers = {{"aaa", "Desk", "computer", {}}};
        dialable(a, b, QStringLiteral("aaa"));
        dialable(b, a, QStringLiteral("bbb"));
    }
    static void dialable(EngineRig& from, EngineRig& to, QString keyThere) {
        from.peers.opener = [&to, keyThere](const QString&) {
            auto [mine, theirs] = PairedChannel::pair();
            to.engine->attach(keyThere, theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
    }
    void answerOnB(AudioAnswer answer) {
        b.engine->setAsker([this, answer](AudioAsk ask) -> Task<AudioAnswer> {
            asked.append(ask);
            co_return answer;
        });
    }
    SoundShareState onA() { return a.engine->shareState(QStringLiteral("bbb"), SoundShare::playOnIt); }
};

} // namespace

TEST(SoundInvites, AnInvitationTheOwnerAllowsStartsTheShareThere) {
    Pair two;
    two.answerOnB(AudioAnswer::once);
    startDetached(two.a.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, true), QStringLiteral("test"));
    EXPECT_EQ(two.onA(), (SoundShareState{AudioState::waiting, QStringLiteral("Asking Laptop"), {}, {}}));
    ASSERT_TRUE(runUntil([&] { return two.onA().text == QStringLiteral("Starting on Desk") ||
                                      two.onA().text == QStringLiteral("Starting on Laptop"); }));
    EXPECT_EQ(two.onA().text, QStringLiteral("Starting on Laptop"));
    ASSERT_EQ(two.asked.size(), 1);
    EXPECT_EQ(two.asked[0].call(), QStringLiteral("Desk wants to play on this computer's speaker"));
    // The device hears this computer's sound on its speaker.
    ASSERT_TRUE(runUntil([&] { return two.b.engine->route({"aaa", "sound"}).on; }));
    EXPECT_TRUE(two.b.engine->route({QString(), "speaker"}).on);
    // "once" is not kept: the next invitation asks again.
    EXPECT_TRUE(two.b.engine->alwaysFor(QStringLiteral("aaa")).isEmpty());

    // Once served, the share reads on with the delay the device reported.
    two.a.media.served[{two.a.engine->links().live("bbb").get(), QStringLiteral("system")}] = {true, 41'900};
    EXPECT_EQ(two.onA(), (SoundShareState{AudioState::on, {}, {}, 41}));
    // Turned off here: the serving ends and nothing is wanted of the device any more.
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, false));
    EXPECT_EQ(two.a.media.servingEnded, (QList<QString>{"system"}));
    EXPECT_EQ(two.a.media.servingEndedOff, (QList<bool>{true})) << "turned off, the device goes off quietly";
    EXPECT_TRUE(two.a.engine->lending().isEmpty());
    EXPECT_EQ(two.onA(), SoundShareState::off());
}

TEST(SoundInvites, ARefusalOrNoAnswerIsShownThenForgotten) {
    Pair two;
    // Nobody shows the owner's questions on the device: it refuses.
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, true));
    ASSERT_TRUE(runUntil([&] { return two.onA().state == AudioState::failed; }));
    EXPECT_EQ(two.onA().text, QStringLiteral("Laptop did not allow it"));
    EXPECT_TRUE(two.a.engine->lending().isEmpty());
    two.alarms.advance(12s);
    EXPECT_EQ(two.onA(), SoundShareState::off());

    // A device that never answers: failed after 90 s, gone 12 s later, still wanted.
    two.b.engine->setAsker([](AudioAsk) -> Task<AudioAnswer> {
        const toolkit::Completer<AudioAnswer> never;
        AudioAnswer answer = co_await never;
        co_return answer;
    });
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::myMic, true));
    const auto mine = [&] { return two.a.engine->shareState(QStringLiteral("bbb"), SoundShare::myMic); };
    two.alarms.advance(89'999ms);
    EXPECT_EQ(mine().state, AudioState::waiting);
    two.alarms.advance(1ms);
    EXPECT_EQ(mine(), (SoundShareState{AudioState::failed, QStringLiteral("No answer from Laptop"), {}, {}}));
    two.alarms.advance(12s);
    EXPECT_EQ(mine(), SoundShareState::off());
    EXPECT_EQ(two.a.engine->lending(), (QSet<QString>{"bbb|mic"}));
}

// A lost link while lending: the invitation reconnects, the device is dialed again and, once
// linked, invited again.
TEST(SoundInvites, ALendIsAskedForAgainOnceTheLinkIsBack) {
    Pair two;
    two.answerOnB(AudioAnswer::always);
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::playOnIt, true));
    ASSERT_TRUE(runUntil([&] { return two.b.engine->route({"aaa", "sound"}).on; }));
    EXPECT_EQ(two.b.engine->alwaysFor(QStringLiteral("aaa")), (QSet<QString>{"speaker"}));
    two.a.engine->links().live(QStringLiteral("bbb"))->close();
    EXPECT_EQ(two.onA().text, QStringLiteral("Reconnecting"));
    two.alarms.advance(2s);
    ASSERT_TRUE(runUntil([&] { return two.a.engine->links().live(QStringLiteral("bbb")) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return two.onA().text == QStringLiteral("Starting on Laptop"); }));
    // "always" was kept, so the device did not ask its owner again.
    EXPECT_EQ(two.asked.size(), 1);
}

TEST(SoundInvites, ADeviceIsAllowedWhatItWasInvitedToTakeOrAlwaysAllowed) {
    Pair two;
    two.a.engine->allowAlwaysFor(QStringLiteral("bbb"), {"mic", "sound"});
    EXPECT_EQ(two.a.engine->alwaysFor(QStringLiteral("bbb")), (QSet<QString>{"mic", "sound"}));
    const SoundLinks::LinkPtr link = await(two.a.engine->links().linkTo(QStringLiteral("bbb")));
    ASSERT_TRUE(link);
    EXPECT_TRUE(await(two.a.engine->allowed(link, QStringLiteral("mic"))));
    EXPECT_FALSE(await(two.a.engine->allowed(link, QStringLiteral("speaker"))));
    two.a.engine->allowAlwaysFor(QStringLiteral("bbb"), {});
    EXPECT_TRUE(two.a.engine->alwaysFor(QStringLiteral("bbb")).isEmpty());
    EXPECT_FALSE(await(two.a.engine->allowed(link, QStringLiteral("mic"))));
    // Invited to take the microphone: served without a question.
    startDetached(two.a.engine->invite(QStringLiteral("bbb"), QStringLiteral("mic"), true), QStringLiteral("test"));
    EXPECT_TRUE(await(two.a.engine->allowed(link, QStringLiteral("mic"))));
}

// What this computer serves a device, and what a device plays on its speaker, is a lend with
// the device's name and words of its own; one started serving is not a lend yet. A lend's stop
// ends only that serving, with a plain stop (the device shows that this computer stopped it),
// and what it ends is not asked for again.
TEST(SoundInvites, ServedSoundMicrophoneAndPlayInsAreLendsThatStopOneByOne) {
    Pair two;
    await(two.a.engine->links().linkTo(QStringLiteral("bbb")));
    AudioLink* const link = two.a.engine->links().live("bbb").get();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(two.a.engine->lends().isEmpty());

    two.a.media.served[{link, QStringLiteral("system")}] = {false, {}};
    EXPECT_TRUE(two.a.engine->lends().isEmpty());
    two.a.media.served[{link, QStringLiteral("system")}] = {true, {}};
    two.a.media.served[{link, QStringLiteral("mic")}] = {true, {}};
    two.a.media.served[{link, QStringLiteral("speaker")}] = {true, {}};
    QList<AudioLend> lends = two.a.engine->lends();
    ASSERT_EQ(lends.size(), 3);
    std::sort(lends.begin(), lends.end(), [](const AudioLend& x, const AudioLend& y) { return x.kind < y.kind; });
    EXPECT_EQ(lends[0].text(), QStringLiteral("Laptop is using your microphone"));
    EXPECT_EQ(lends[1].text(), QStringLiteral("Laptop is hearing your sound"));
    EXPECT_EQ(lends[2].text(), QStringLiteral("Laptop is playing on your speaker"));
    EXPECT_EQ(lends[1].device, QStringLiteral("bbb"));
    EXPECT_EQ(two.a.engine->lendTexts().size(), 3);
    EXPECT_TRUE(two.a.engine->lendTexts().contains(QStringLiteral("Laptop is playing on your speaker")));

    // This computer had invited the laptop to take its microphone: stopped here, it is not
    // asked for again.
    await(two.a.engine->invite(QStringLiteral("bbb"), QStringLiteral("mic"), true));
    ASSERT_TRUE(two.a.engine->lending().contains(QStringLiteral("bbb|mic")));
    const int before = two.a.engine->revision();
    lends[0].stop();
    EXPECT_EQ(two.a.media.servingEnded, (QList<QString>{"mic"}));
    EXPECT_EQ(two.a.media.servingEndedOff, (QList<bool>{false}));
    EXPECT_FALSE(two.a.engine->lending().contains(QStringLiteral("bbb|mic")));
    EXPECT_GT(two.a.engine->revision(), before);
    lends[2].stop();
    EXPECT_EQ(two.a.media.servingEnded, (QList<QString>{"mic", "speaker"}));
    ASSERT_EQ(two.a.engine->lends().size(), 1);
    EXPECT_EQ(two.a.engine->lends()[0].kind, QStringLiteral("sound"));

    // A stop kept past its link's end does nothing.
    const AudioLend kept = two.a.engine->lends()[0];
    two.b.engine.reset();
    ASSERT_TRUE(runUntil([&] { return two.a.engine->links().live("bbb") == nullptr; }));
    kept.stop();
    two.a.engine->stopLends();
    EXPECT_EQ(two.a.media.servingEnded, (QList<QString>{"mic", "speaker"}));
}
