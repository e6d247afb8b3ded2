// The whole receive chain on a simulated stream: 48 kHz stereo from a sender whose clock runs
// 300 ppm fast, through the packetiser, 20 ms of network jitter, 2 % loss and bursts of 60 lost
// packets, into the jitter buffer, the source stretch over the link's clock mapping, and timed
// playout into a simulated player, all driven as the engine's 5 ms tick drives them. The heard
// sound is measured against the clean tones: a cut, a click or a misplaced block would make a step
// no fade or crossfade of the chain allows.

#include "tests/app/services/sound_sharing/simulated_stream.h"

#include "app/services/sound_sharing/clock_sync.h"
#include "app/services/sound_sharing/jitter_buffer.h"
#include "app/services/sound_sharing/source_stretch.h"
#include "app/services/sound_sharing/timed_playout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

using namespace parvolan;

namespace {

struct Stall {
    std::int64_t from = -1;
    std::int64_t until = -1;
};

// One received stream on this device, fed and ticked as the engine does: packets are pushed when
// they arrive, a frame is mixed every 10 ms (at most six per tick) and the player is fed every 5 ms.
// While the event loop stalls nothing runs; what arrived meanwhile is read when it resumes.
struct ReceiveChain {
    static constexpr std::int64_t kDelay = 150000;
    static constexpr std::int64_t kLead = 20000;

    ClockSync clock;
    JitterBuffer jitter{2};
    SourceStretch stretch{jitter, [this](std::int64_t time, std::int64_t now) { return clock.toLocal(time, now); }};
    TimedPlayout playout{2};
    std::int64_t nextFrame = 0;

    // The player: its device clock runs 100 ppm slow against ours, so what it holds drains a
    // little slower than the engine's clock says; the engine learns how much it holds from it.
    static constexpr double kPlayerPpm = -100.0;
    double held = 0.0; // frames
    double dry = 0.0;  // frames played as silence since the last write
    bool started = false;
    std::int64_t lastTick = 0;
    std::vector<std::int16_t> heard;
    std::vector<std::size_t> cuts; // where the player ran dry and fell silent at once

    std::vector<sim::SentPacket> packets;
    std::vector<std::int64_t> underruns;
    int unjustifiedUnderruns = 0; // the buffer ran dry although a newer packet had come
    std::vector<std::int64_t> stretchRestarts;
    std::vector<std::int64_t> playoutStops;
    std::vector<std::int64_t> bufferRestarts;
    std::vector<std::int64_t> starves;
    std::optional<std::int64_t> playingSince;
    double worstLockedError = 0.0; // microseconds, once a run has played for 1.5 s
    double lowestRate = 2.0;
    double highestRate = 0.0;

    void run(const sim::NetworkShape& shape, Stall stall = {}) {
        packets = sim::sendStream(shape);
        const double ppm = shape.senderPpm;
        std::size_t arrived = 0;
        std::int64_t nextPing = 0;
        const auto end = std::int64_t(shape.seconds * 1e6) + 500000;
        for (std::int64_t now = 0; now < end; now += 5000) {
            if (now >= stall.from && now < stall.until)
                continue;
            // Pings once a second, 1.5 to 2 ms each way.
            while (nextPing + 4000 <= now) {
                const std::int64_t out = 1500 + (nextPing / 1000000) % 5 * 100;
                const std::int64_t back = 1500 + (nextPing / 1000000) % 3 * 150;
                clock.add(nextPing + out + back, nextPing, std::llround(sim::senderTime(double(nextPing + out), ppm)));
                nextPing += 1000000;
            }
            while (arrived < packets.size() && packets[arrived].arrival <= now) {
                const auto restarts = jitter.counters().restarts;
                // The link stamps a packet when it reads it: late when the loop was stalled.
                jitter.push(packets[arrived].packet, std::max(packets[arrived].arrival, now - 5000));
                if (jitter.counters().restarts != restarts)
                    bufferRestarts.push_back(now);
                ++arrived;
            }
            tick(now);
        }
    }

    // Judged from what the network delivered, not from the buffer's own state.
    bool anyNewerArrived(std::int64_t playedTime, std::int64_t now) const {
        return std::any_of(packets.begin(), packets.end(), [&](const sim::SentPacket& p) {
            return p.arrival <= now && p.packet.time > playedTime;
        });
    }

    void tick(std::int64_t now) {
        for (int frames = 0; nextFrame <= now && frames < 6; ++frames) {
            const auto restarts = stretch.counters().restarts;
            const auto dried = jitter.counters().underruns;
            const auto played = jitter.playedTime();
            const auto block = stretch.pop(nextFrame);
            if (stretch.counters().restarts != restarts)
                stretchRestarts.push_back(now);
            if (jitter.counters().underruns != dried) {
                underruns.push_back(now);
                if (played && anyNewerArrived(*played, now))
                    ++unjustifiedUnderruns;
            }
            if (block)
                playout.add(*block, nextFrame + kDelay);
            if (stretch.settled()) {
                lowestRate = std::min(lowestRate, stretch.rate());
                highestRate = std::max(highestRate, stretch.rate());
            }
            nextFrame += kPacketMicros;
        }
        nextFrame = std::max(nextFrame, now);

        const double consumed = double(now - lastTick) * 0.048 * (1.0 + kPlayerPpm * 1e-6);
        lastTick = now;
        if (started) {
            dry += std::max(0.0, consumed - held);
            held = std::max(0.0, held - consumed);
        }
        const std::int64_t fedUntil = now + kLead + std::llround(held / 0.048);
        const bool wasPlaying = playout.playing();
        const auto starved = playout.counters().starves;
        const auto out = playout.take(now, fedUntil, kLead);
        if (playout.counters().starves != starved)
            starves.push_back(now);
        if (wasPlaying && !playout.playing())
            playoutStops.push_back(now);
        if (!playout.playing() || playout.counters().starves != starved)
            playingSince.reset();
        else if (!playingSince)
            playingSince = now;
        if (playingSince && now - *playingSince > 1500000)
            worstLockedError = std::max(worstLockedError, std::abs(playout.errorUs()));
        if (out.empty())
            return;
        if (dry >= 1.0) {
            cuts.push_back(heard.size());
            heard.resize(heard.size() + 2 * std::size_t(std::llround(dry)), 0);
        }
        dry = 0.0;
        heard.insert(heard.end(), out.begin(), out.end());
        held += double(out.size() / 2);
        started = true;
    }
};

// What the chain may do to the tones at most: two 120-frame fades at once (the buffer's fade-in
// under the playout's) on top of the tone's own steepest step; every crossfade is gentler.
double allowedStep(int channel) {
    const double amplitude = channel == 0 ? sim::kLeftAmplitude : sim::kRightAmplitude;
    return sim::cleanStep(channel) + 2.0 * amplitude / 120.0 + 4.0;
}

// The largest step of one channel of what was heard, leaving out the cuts into silence where the
// player itself ran dry: no feeding can soften those.
double largestHeardStep(const ReceiveChain& chain, int channel) {
    double worst = 0.0;
    std::size_t cut = 0;
    for (std::size_t i = std::size_t(2 + channel); i < chain.heard.size(); i += 2) {
        while (cut < chain.cuts.size() && chain.cuts[cut] + 2 <= i - std::size_t(channel))
            ++cut;
        if (cut < chain.cuts.size() && chain.cuts[cut] == i - std::size_t(channel))
            continue;
        worst = std::max(worst, std::abs(double(chain.heard[i]) - double(chain.heard[i - 2])));
    }
    return worst;
}

int countWithin(const std::vector<std::int64_t>& times, double from, double until) {
    return int(std::count_if(times.begin(), times.end(), [&](std::int64_t t) { return t >= from && t < until; }));
}

// Each entry of `later` comes within `within` microseconds after its own entry of `earlier`.
void expectEachFollows(const std::vector<std::int64_t>& earlier, const std::vector<std::int64_t>& later,
                       std::int64_t within, const char* what) {
    ASSERT_EQ(later.size(), earlier.size()) << what;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        EXPECT_GE(later[i], earlier[i]) << what << " " << i;
        EXPECT_LE(later[i], earlier[i] + within) << what << " " << i;
    }
}

} // namespace

TEST(SimulatedStreamTest, AJitteryLossyDriftingStreamPlaysWithoutClicksAndRestartsOnlyWhereItRunsDry) {
    const sim::NetworkShape shape;
    ReceiveChain chain;
    chain.run(shape);

    ASSERT_GT(chain.heard.size(), std::size_t(2 * 48000 * 18)) << "most of 20 s was heard";
    for (int c = 0; c < 2; ++c)
        EXPECT_LE(sim::largestStep(chain.heard, 2, c), allowedStep(c)) << "channel " << c;

    // The buffer runs dry once in each burst of 60 lost packets (600 ms) and once at the end of
    // the stream; a loss that meets a late packet may empty it too, but never while a newer packet
    // waited. The stretch starts over after each, and the playout ends its run after that.
    EXPECT_EQ(chain.unjustifiedUnderruns, 0);
    for (double burst : shape.burstsAt)
        EXPECT_EQ(countWithin(chain.underruns, burst * 1e6, burst * 1e6 + 700000), 1) << burst;
    EXPECT_EQ(countWithin(chain.underruns, shape.seconds * 1e6, shape.seconds * 1e6 + 500000), 1);
    EXPECT_LE(chain.underruns.size(), shape.burstsAt.size() + 3) << "the target absorbs the jitter";
    expectEachFollows(chain.underruns, chain.stretchRestarts, 20000, "stretch restarts");
    expectEachFollows(chain.stretchRestarts, chain.playoutStops, 200000, "playout stops");
    EXPECT_TRUE(chain.bufferRestarts.empty());
    EXPECT_TRUE(chain.starves.empty());
    EXPECT_EQ(chain.playout.counters().resyncs, 0u) << "no hard stop and no held splice";
    EXPECT_GT(chain.jitter.counters().lost, 0u) << "single losses were concealed";

    // Locked: the playout's error against a player whose clock runs 100 ppm slow stays under the
    // 2 ms a start splice would remove, and the stretch follows the fast sender within 300 ppm.
    EXPECT_LT(chain.worstLockedError, 2000.0);
    EXPECT_LE(chain.highestRate, 1.0 + SourceStretch::kMaxOffset);
    EXPECT_GE(chain.lowestRate, 1.0 - SourceStretch::kMaxOffset);
    EXPECT_GT(chain.highestRate, 1.0002) << "following a sender 300 ppm fast";
    EXPECT_GT(chain.playout.rate(), 1.0) << "a player 100 ppm slow needs fewer frames than come";
}

TEST(SimulatedStreamTest, AStalledEventLoopRestartsTheBufferOnceAndTheChainRecoversWithoutClicks) {
    sim::NetworkShape shape;
    shape.burstsAt = {5.0};
    ReceiveChain chain;
    chain.run(shape, Stall{15000000, 15700000});

    for (int c = 0; c < 2; ++c)
        EXPECT_LE(largestHeardStep(chain, c), allowedStep(c)) << "channel " << c;
    // 70 packets are read at once while the buffer is playing: all but the newest go, once, and
    // the player, dry by then, is restarted aligned in the same tick. The buffer itself never ran
    // dry, so the stretch goes on and skips the spare packets away.
    ASSERT_EQ(chain.bufferRestarts.size(), 1u);
    EXPECT_EQ(chain.bufferRestarts[0], 15700000);
    ASSERT_EQ(chain.starves.size(), 1u);
    EXPECT_EQ(chain.starves[0], 15700000);
    EXPECT_EQ(chain.playout.counters().resyncs, 1u);
    EXPECT_EQ(countWithin(chain.stretchRestarts, 15000000, 17000000), 0);
    EXPECT_GE(chain.stretch.counters().skips, 1u);
    EXPECT_EQ(chain.unjustifiedUnderruns, 0);
    EXPECT_LT(chain.worstLockedError, 2000.0);
}
