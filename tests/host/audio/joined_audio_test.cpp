// The audio channel with fast sending joined: a capture sent fast as datagrams on the loopback
// address comes back into the same program's low-latency player, through the channel's calls.

#include "host/audio/fast_player.h"
#include "host/audio/system_audio_capture.h"
#include "host/joined_audio.h"
#include "tests/host/audio/sound_fixture.h"

#include <QUdpSocket>

namespace parvolan::test {
namespace {

const QByteArray kKey(32, '\x5a');
constexpr int kTag = 0x51;

class JoinedAudioTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        if (IsSkipped())
            return;
        // The plain channel of the fixture gives way to the joined one on the same name.
        audio.reset();
        VelkAudio::Options options;
        options.log = [this](const QString& line) { logged.append(line); };
        joined = std::make_unique<JoinedAudio>(messenger.hostEnd(), std::move(options),
                                               [](const QString&) { return std::shared_ptr<cable::CableMux>(); });
    }
    void TearDown() override {
        joined.reset();
        SoundTest::TearDown();
    }

    QVariantMap fastSend(const QString& source) {
        return {{QStringLiteral("stream"), 5},
                {QStringLiteral("source"), source},
                {QStringLiteral("peer"), QStringLiteral("loop")},
                {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), kTag},
                                                    {QStringLiteral("key"), kKey},
                                                    {QStringLiteral("port"), int(joined->fast().udp().port())},
                                                    {QStringLiteral("ips"), QStringList{QStringLiteral("127.0.0.1")}}}}};
    }
    // The packets the player of stream 5 from "loop" has taken so far.
    int packetsPlayed() {
        const QVariantList stats = call(QStringLiteral("fastStats")).toMap().value(QStringLiteral("loop|5")).toList();
        return stats.size() > 10 ? stats[10].toInt() : -1;
    }

    // The microphone's capture (already started) sent fast to this program's own player of
    // stream 5 from "loop", with a tone played into it: true once 20 packets have played.
    bool micPlaysBackFast() {
        const QVariantMap player{{QStringLiteral("stream"), 5},
                                 {QStringLiteral("peer"), QStringLiteral("loop")},
                                 {QStringLiteral("channels"), 1},
                                 {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), kTag}, {QStringLiteral("key"), kKey}}}};
        if (call(QStringLiteral("fastPlay"), player) != QVariant(true) ||
            call(QStringLiteral("fastSend"), fastSend(QStringLiteral("mic"))) != QVariant(true))
            return false;
        play(1000, 2.0, 0.5, QStringLiteral("test-microphone-feed"));
        return runUntil([&] { return packetsPlayed() >= 20; }, 5000);
    }

    std::unique_ptr<JoinedAudio> joined;
};

TEST_F(JoinedAudioTest, ACaptureSentFastAsDatagramsReachesThePlayerListeningForThem) {
    // Nothing runs to send from: refused, not unknown.
    EXPECT_EQ(call(QStringLiteral("fastSend"), fastSend(QStringLiteral("mic"))), QVariant(false));

    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("mic")}}), QVariant(true));
    ASSERT_TRUE(micPlaysBackFast());
    // The desktop's sound is not captured: no sender for it.
    EXPECT_EQ(call(QStringLiteral("fastSend"), fastSend(QStringLiteral("system"))), QVariant(false));

    // "fastStop" of the stream ends its sender; the player stays and hears no more.
    call(QStringLiteral("fastStop"), QVariantMap{{QStringLiteral("stream"), 5}, {QStringLiteral("peer"), QStringLiteral("loop")}});
    hold(150);
    const int stopped = packetsPlayed();
    hold(300);
    EXPECT_EQ(packetsPlayed(), stopped);

    // A sender made again goes on; once the capture stops, none can be made for it.
    ASSERT_EQ(call(QStringLiteral("fastSend"), fastSend(QStringLiteral("mic"))), QVariant(true));
    runUntil([&] { return packetsPlayed() > stopped + 10; }, 5000);
    EXPECT_GT(packetsPlayed(), stopped + 10);
    call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("mic")}});
    EXPECT_EQ(call(QStringLiteral("fastSend"), fastSend(QStringLiteral("mic"))), QVariant(false));
}

TEST_F(JoinedAudioTest, AStoppedCaptureTakesItsSendersWithItAndAPlayerForAMissingFeedIsRefused) {
    const QVariantMap mic{{QStringLiteral("source"), QStringLiteral("mic")}};
    ASSERT_EQ(call(QStringLiteral("startCapture"), mic), QVariant(true));
    ASSERT_TRUE(micPlaysBackFast());

    // Captured again after a stop, the microphone reaches nobody until a device asks again.
    call(QStringLiteral("stopCapture"), mic);
    ASSERT_EQ(call(QStringLiteral("startCapture"), mic), QVariant(true));
    hold(150);
    const int before = packetsPlayed();
    play(1000, 1.0, 0.5, QStringLiteral("test-microphone-feed"));
    hold(400);
    EXPECT_EQ(packetsPlayed(), before);

    // No virtual microphone here: a fast player for it cannot start and none is left behind.
    EXPECT_EQ(call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 9},
                                                           {QStringLiteral("peer"), QStringLiteral("vm")},
                                                           {QStringLiteral("to"), QStringLiteral("virtualMic")}}),
              QVariant(false));
    EXPECT_FALSE(call(QStringLiteral("fastStats")).toMap().contains(QStringLiteral("vm|9")));
}

TEST_F(JoinedAudioTest, TheOwnCopyPlaysTheDesktopsCapturedSoundAndLeavesItsPlayerOutOfTheCapture) {
    const QVariantMap on{{QStringLiteral("ms"), 120.7}};
    // Nothing captured to copy: refused, and nothing is made.
    EXPECT_EQ(call(QStringLiteral("ownCopy"), on), QVariant(false));
    EXPECT_EQ(call(QStringLiteral("ownStats")), QVariant());

    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}), QVariant(true));
    const auto capture = [&] { return static_cast<sound::SystemAudioCapture*>(joined->audio().capture(QStringLiteral("system"))); };
    EXPECT_TRUE(capture()->includesSelf());
    ASSERT_EQ(call(QStringLiteral("ownCopy"), on), QVariant(true));
    EXPECT_TRUE(logged.contains(QStringLiteral("VelkAudio own copy on, 120 ms after it is heard")));
    EXPECT_FALSE(capture()->includesSelf());
    play(1000, 3.0, 0.5); // another program: captured, then played again by the own copy
    const auto packets = [&] {
        const QVariantList stats = call(QStringLiteral("ownStats")).toList();
        return stats.size() == 21 ? stats[10].toInt() : -1;
    };
    EXPECT_TRUE(runUntil([&] { return packets() >= 20; }, 5000)) << packets();
    // Only the delay moves while it plays: still one sender of the capture.
    EXPECT_EQ(call(QStringLiteral("ownCopy"), QVariantMap{{QStringLiteral("ms"), 80}}), QVariant(true));
    EXPECT_EQ(joined->fast().sending().sinks(QStringLiteral("system")).size(), 1u);
    // Not among the players of other devices.
    EXPECT_TRUE(call(QStringLiteral("fastStats")).toMap().isEmpty());

    // Without "ms", or not above 0, it ends (also when it was not on) and the capture takes this
    // program's sound again.
    EXPECT_EQ(call(QStringLiteral("ownCopy"), QVariantMap{}), QVariant(true));
    EXPECT_TRUE(logged.contains(QStringLiteral("VelkAudio own copy off")));
    EXPECT_EQ(call(QStringLiteral("ownStats")), QVariant());
    EXPECT_TRUE(joined->fast().sending().sinks(QStringLiteral("system")).empty());
    EXPECT_TRUE(capture()->includesSelf());
    EXPECT_EQ(call(QStringLiteral("ownCopy"), QVariantMap{{QStringLiteral("ms"), 0}}), QVariant(true));
}

// The person hears the copy, not the program: with the direct output hushed, another program's
// tone comes out of the speaker through the own copy, and once the copy ends nothing does.
TEST_F(JoinedAudioTest, WithTheDirectOutputHushedTheSpeakerPlaysTheOwnCopyAndOnlyIt) {
    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")},
                                                              {QStringLiteral("mutedHere"), true}}),
              QVariant(true));
    ASSERT_EQ(call(QStringLiteral("ownCopy"), QVariantMap{{QStringLiteral("ms"), 60}}), QVariant(true));
    play(1000, 6.0, 0.5);
    hold(800);
    QString speaker = record(QStringLiteral("test-speaker"), true, 2);
    hold(1200);
    const std::vector<double> copied = finish(speaker, 2);
    // Its ring follows the capture's clock, so a block now and then is spliced: the steady ones
    // carry the tone at the level it was played.
    EXPECT_NEAR(dB(heardTone(copied, 1000).level / 0.5), 0, 3.0) << heardTone(copied, 1000).level;
    EXPECT_GT(call(QStringLiteral("ownStats")).toList().value(5).toDouble(), 0.4); // the peak it played

    ASSERT_EQ(call(QStringLiteral("ownCopy"), QVariantMap{}), QVariant(true));
    hold(300);
    speaker = record(QStringLiteral("test-speaker"), true, 2);
    hold(800);
    EXPECT_LT(levelAt(finish(speaker, 2), 1000), 0.5 / 100);
}

TEST_F(JoinedAudioTest, TheDatagramPortIsTheEndpointsAndAHelloGreetsThePeerThere) {
    const int port = call(QStringLiteral("fastUdp")).toInt();
    EXPECT_GT(port, 0);
    EXPECT_EQ(port, int(joined->fast().udp().port()));

    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    ASSERT_EQ(call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 5},
                                                           {QStringLiteral("peer"), QStringLiteral("loop")},
                                                           {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), kTag},
                                                                                               {QStringLiteral("key"), kKey}}}}),
              QVariant(true));
    // Without a tag nothing is greeted, and the answer is null all the same.
    EXPECT_EQ(call(QStringLiteral("fastUdpHello"), QVariantMap{{QStringLiteral("port"), int(peer.localPort())},
                                                               {QStringLiteral("ips"), QStringList{QStringLiteral("127.0.0.1")}}}),
              QVariant());
    hold(200);
    EXPECT_FALSE(peer.hasPendingDatagrams());
    EXPECT_EQ(call(QStringLiteral("fastUdpHello"),
                   QVariantMap{{QStringLiteral("tag"), kTag},
                               {QStringLiteral("port"), int(peer.localPort())},
                               {QStringLiteral("ips"), QVariantList{QStringLiteral("127.0.0.1"), 7}}}),
              QVariant());
    EXPECT_TRUE(runUntil([&] { return peer.hasPendingDatagrams(); }, 3000));
}

} // namespace
} // namespace parvolan::test
