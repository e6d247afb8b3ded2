// Output players and low-latency players, heard through the test speaker's monitor.

#include "host/audio/fast_player.h"
#include "host/audio/real_time.h"
#include "host/audio/sound_server.h"
#include "tests/host/audio/reported_path.h"
#include "tests/host/audio/sound_fixture.h"

#include <QRegularExpression>
#include <QtEndian>

#include <thread>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class PlayersTest : public SoundTest {
protected:
    std::optional<ReportedPath> reported(const QString& name) { return reportedPath(s_server->environment(), name); }
};

TEST_F(PlayersTest, AToneWrittenToAPlayerComesOutOfTheSpeakerAtItsFrequencyAndLevel) {
    const QVariant opened = call(QStringLiteral("openPlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("out_a_1")}});
    const int latencyMs = opened.toMap().value(QStringLiteral("latencyMs"), -1).toInt();
    EXPECT_GT(latencyMs, 0);
    EXPECT_LT(latencyMs, 200);

    const QString recording = record(QStringLiteral("test-speaker"), true, 2);
    hold(300);
    // The latency it answered is the one PipeWire reports for its node's path, to the rounding of
    // a whole millisecond (a player counting a cycle twice, or only the device's part, is off by
    // a cycle, 21 ms).
    const std::optional<ReportedPath> path = reported(QStringLiteral("parvolan-player"));
    ASSERT_TRUE(path);
    EXPECT_NEAR(latencyMs, path->ms(), 1.0) << "PipeWire: quantum " << path->quantum << ", downstream " << path->downstreamMs << " ms";
    feed(*channel, QStringLiteral("out_a_1"), tone(1000, 2.0, 0.5, 2), 2, 1500);
    // Judged on the blocks where it plays steadily: a loaded machine's missed cycle or dropped
    // recorder buffer breaks a block, not the answer.
    std::vector<double> levels, rates;
    for (const SteadyBlock& block : steadyBlocks(finish(recording, 2))) {
        levels.push_back(block.level);
        rates.push_back(block.hz);
    }
    EXPECT_GE(levels.size(), 50u) << "the tone was not heard steadily for half a second";
    EXPECT_NEAR(median(rates), 1000, 0.5);
    EXPECT_NEAR(dB(median(levels) / 0.5), 0, 0.1);
    call(QStringLiteral("closePlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("out_a_1")}});
}

TEST_F(PlayersTest, AWriteAnswersTheFramesBeforeItsNewestSampleAndKeepsOnlyTheNewestSecond) {
    const QVariant opened = call(QStringLiteral("openPlayer"),
                                 QVariantMap{{QStringLiteral("id"), QStringLiteral("mono")}, {QStringLiteral("channels"), 1}});
    ASSERT_TRUE(opened.toMap().contains(QStringLiteral("latencyMs")));
    // The frames in flight beyond the ring are at most PipeWire's own path for the node (one
    // frame of rounding each side): a player adding its ring twice, or the cycle's frames again,
    // answers more.
    hold(100);
    const std::optional<ReportedPath> path = reported(QStringLiteral("parvolan-player"));
    ASSERT_TRUE(path);
    const int latencyFrames = static_cast<int>(std::ceil(path->ms() * 48)) + 1;
    // A mono player plays on the stereo speaker; 1.5 seconds at once keep the newest second.
    const int ahead = call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), QStringLiteral("mono")},
                                                                {QStringLiteral("samples"), tone(500, 1.5, 0.3, 1)}})
                          .toInt();
    EXPECT_GE(ahead, 48000);
    EXPECT_LE(ahead, 48000 + latencyFrames);
    // After an underrun, what was just written plus what is still in flight.
    hold(1300);
    const int after = call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), QStringLiteral("mono")},
                                                                {QStringLiteral("samples"), tone(500, 0.1, 0.3, 1)}})
                          .toInt();
    EXPECT_GE(after, 4800);
    EXPECT_LE(after, 4800 + latencyFrames);

    EXPECT_EQ(failure(QStringLiteral("openPlayer"), QVariantMap{}),
              std::make_pair(QStringLiteral("bad_args"), QStringLiteral("No player")));
    EXPECT_EQ(call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), QStringLiteral("nope")},
                                                        {QStringLiteral("samples"), QByteArray(4, 0)}}),
              QVariant(-1));
    EXPECT_EQ(failure(QStringLiteral("openPlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("mono")},
                                                                {QStringLiteral("to"), QStringLiteral("virtualMic")}}),
              std::make_pair(QStringLiteral("no_virtual_mic"), QStringLiteral("Parvolan Mic is not installed")));
    // The older player under that id is gone.
    EXPECT_EQ(call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), QStringLiteral("mono")},
                                                        {QStringLiteral("samples"), QByteArray(4, 0)}}),
              QVariant(-1));
    EXPECT_EQ(failure(QStringLiteral("openPlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("x")},
                                                                {QStringLiteral("channels"), 0}}),
              std::make_pair(QStringLiteral("player_failed"), QStringLiteral("Bad format")));
}

bool mayUseRealTime() {
    bool may = false;
    std::thread([&] { may = RealTime::promote({}); }).join();
    return may;
}

// Two mono signals of signed 16-bit samples as one stereo signal, left first.
QByteArray stereo(const QByteArray& left, const QByteArray& right) {
    QByteArray out(left.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i + 1 < left.size(); i += 2) {
        out[2 * i] = left[i];
        out[2 * i + 1] = left[i + 1];
        out[2 * i + 2] = right[i];
        out[2 * i + 3] = right[i + 1];
    }
    return out;
}

// Fast audio packets as the sending side cuts them: stream, channels, frames, position, age.
QByteArray packet(int stream, int channels, const QByteArray& samples, std::uint32_t position, std::uint32_t ageUs) {
    const int frames = static_cast<int>(samples.size() / 2 / channels);
    QByteArray out(12, 0);
    out[0] = static_cast<char>(stream);
    out[1] = static_cast<char>(channels);
    qToBigEndian<quint16>(static_cast<quint16>(frames), out.data() + 2);
    qToBigEndian<quint32>(position, out.data() + 4);
    qToBigEndian<quint32>(ageUs, out.data() + 8);
    return out + samples;
}

TEST_F(PlayersTest, ALowLatencyPlayerPlaysItsPeersPacketsIn128FrameCyclesAndReportsThem) {
    ASSERT_EQ(call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 7}, {QStringLiteral("peer"), QStringLiteral("P")}}),
              QVariant(true));
    // Another peer's player of the same stream number, and this computer's own copy.
    ASSERT_TRUE(audio->fastPlayers().play(QStringLiteral("Q"), 7, 2, {}, 1.0f, false));
    ASSERT_TRUE(audio->fastPlayers().play(QStringLiteral("self"), 0, 2, {}, 1.0f, false));
    // Datagrams announced without a key: no listener, a false answer, and the player stays.
    EXPECT_EQ(call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 3}, {QStringLiteral("peer"), QStringLiteral("P")},
                                                           {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), 5}}}}),
              QVariant(false));
    EXPECT_TRUE(audio->fastPlayers().has(QStringLiteral("P"), 3));

    const QString recording = record(QStringLiteral("test-speaker"), true, 2);
    hold(300);
    // 480-frame packets every 10 ms, as the cable brings them; the same stream from Q is silence.
    // The right channel is half the left, so that channels played in the wrong order are heard.
    const QByteArray sound = stereo(tone(1000, 1.5, 0.5, 1), tone(1000, 1.5, 0.25, 1));
    const qsizetype step = 480 * 4;
    std::uint32_t position = 0;
    QElapsedTimer clock;
    clock.start();
    qsizetype at = 0;
    // How far behind its time the feeder handed a packet over, told when the sound is judged: on
    // a loaded machine a late feeder, like a cycle the server runs late, starves the ring.
    double worstLateMs = 0;
    runUntil(
        [&] {
            while (at < sound.size() && clock.elapsed() * 48 >= position) {
                worstLateMs = std::max(worstLateMs, static_cast<double>(clock.elapsed()) - position / 48.0);
                audio->fastPlayers().receive(packet(7, 2, sound.mid(at, step), position, 2000), QStringLiteral("P"));
                audio->fastPlayers().receive(packet(7, 2, QByteArray(step, 0), position, 2000), QStringLiteral("Q"));
                position += 480;
                at += step;
            }
            return at >= sound.size();
        },
        10'000);
    hold(200);
    const QVariantMap stats = call(QStringLiteral("fastStats")).toMap();
    // Keyed by peer and stream: two peers' stream 7 are two entries; the own copy is left out.
    EXPECT_EQ(stats.keys(), (QStringList{QStringLiteral("P|3"), QStringLiteral("P|7"), QStringLiteral("Q|7")}));
    const QVariantList p7 = stats.value(QStringLiteral("P|7")).toList();
    ASSERT_EQ(p7.size(), 21);
    EXPECT_EQ(p7[10].toInt(), 150);  // packets
    // Where the playout stands: a frame of what was sent, played within the last cycles.
    EXPECT_GE(p7[18].toDouble(), 0.0);
    EXPECT_LT(p7[18].toDouble(), double(position));
    EXPECT_NEAR(p7[19].toDouble(), fastaudio::FastRing::monotonicUs(), 1'000'000.0);
    EXPECT_EQ(p7[20].toDouble(), 10.0); // the 480-frame packets
    EXPECT_EQ(p7[13].toInt(), 128);  // the frames the server asks each cycle
    // The output path: one cycle plus the server's delay to the device, as PipeWire reports it
    // for the node (to a tenth of a millisecond, the stats' own rounding).
    const std::optional<ReportedPath> path = reported(QStringLiteral("parvolan-fast-player"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->quantum, 128);
    EXPECT_NEAR(p7[2].toDouble(), path->ms(), 0.1) << "PipeWire: downstream " << path->downstreamMs << " ms";
    EXPECT_EQ(p7[12].toInt(), 0);
    EXPECT_EQ(p7[14].toInt(), 0);
    const int underruns = p7[6].toInt();
    const std::string counted = "underruns " + std::to_string(underruns) + ", concealed frames " +
                                std::to_string(p7[7].toInt()) + ", feeder late by up to " +
                                std::to_string(worstLateMs) + " ms";

    // Where the tone plays it keeps its frequency and level; the ring follows the sender's clock
    // within ±500 ppm and may splice, so not its phase. On a loaded machine 128-frame cycles break
    // now and then, and a window across a break reads the gap: the tone is judged on the blocks
    // where it plays steadily.
    const QByteArray recorded = finishAll(recording);
    const std::vector<double> left = channelOf(recorded, 2);
    const std::vector<double> right = channelOf(recorded, 2, 1);
    const std::vector<SteadyBlock> steady = steadyBlocks(left);
    std::vector<double> levels, rightLevels, rates;
    for (const SteadyBlock& block : steady) {
        levels.push_back(block.level);
        rates.push_back(block.hz);
        rightLevels.push_back(levelAt(span(right, block.at / 48000.0, (block.at + 480) / 48000.0), block.hz));
    }
    const std::string where = std::to_string(steady.size()) + " steady 10 ms blocks; " + counted;
    ASSERT_GE(steady.size(), 5u) << where;
    EXPECT_NEAR(dB(median(levels) / 0.5), 0, 0.5) << where;
    EXPECT_NEAR(dB(median(rightLevels) / 0.25), 0, 0.5) << where;
    EXPECT_NEAR(median(rates), 1000, 1.0) << where;
    // Where the ring never ran dry, the tone played steadily through most of its 1.5 s: an output
    // that loses or mangles cycles by itself is heard here even when the machine was idle.
    if (underruns == 0) {
        EXPECT_GE(steady.size(), 100u) << where;
    }

    EXPECT_EQ(call(QStringLiteral("ownStats")).toList().size(), 21);
    // Where each plays, told once its output has run its first cycle.
    const QStringList playing = logged.filter(QRegularExpression(
        QStringLiteral("^VelkFast: playing on device default \\(node [1-9][0-9]*\\), 128 frame buffer, [0-9]+\\.[0-9] ms out$")));
    EXPECT_EQ(playing.size(), 4) << logged.join(QLatin1Char('\n')).toStdString();

    // The cycles run in the real-time class where the account may use it.
    if (mayUseRealTime()) {
        EXPECT_EQ(audio->server().dataThreadRealTime(), std::optional<bool>(true));
    }

    call(QStringLiteral("fastStop"), QVariantMap{{QStringLiteral("stream"), 7}, {QStringLiteral("peer"), QStringLiteral("P")},
                                                 {QStringLiteral("sending"), false}});
    EXPECT_FALSE(audio->fastPlayers().has(QStringLiteral("P"), 7));
    EXPECT_TRUE(audio->fastPlayers().has(QStringLiteral("Q"), 7));
}

} // namespace
