// The stage every capture hands its sound to: channel mixing, the one-second cap, the fast road
// before the gathered one, resampling, its reports, and its thread's end.

#include "host/audio/capture_stage.h"
#include "tests/host/audio/tone.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace parvolan;
using namespace parvolan::sound;

namespace {

// Drives a CaptureStage by hand and checks what comes out of its two exits. Driven holds a stage
// without a thread: push() hands it planar float sound, pumpOnce() takes one turn on the test's
// own thread, and ordinary deliveries, log lines and the clock stay in Driven's fields. Recorded
// stands at the other exit as a fast sender and keeps the frame count, age and capture time of
// each batch. Time moves only when a test adds to the clock, so ages, gaps and flushes come out
// exact. The last test instead runs real threads and finds them by name.
struct Recorded : FastSink {
    std::vector<int> frames;
    std::vector<std::uint32_t> ages;
    std::vector<std::int64_t> captured;
    void send(const QByteArray& data, int count, std::uint32_t ageUs, std::int64_t capturedNs) override {
        EXPECT_EQ(data.size() % 2, 0);
        frames.push_back(count);
        ages.push_back(ageUs);
        captured.push_back(capturedNs);
    }
    bool isAlive() const override { return true; }
};

// A stage driven by hand on a clock the test moves.
struct Driven {
    // Nanoseconds. It starts well above zero because a capture time of 0 stands for "none given".
    std::int64_t now = 1'000'000'000;
    std::vector<QByteArray> delivered;
    QStringList logged;
    // Declared last so that it is destroyed first: its callbacks write into the fields above.
    std::shared_ptr<CaptureStage> stage;

    // The callbacks hold this object's address, so a Driven must stay where it was built.
    Driven(int rate, int channels) {
        CaptureStage::Options options;
        options.startThread = false;
        options.clock = [this] { return now; };
        options.log = [this](const QString& line) { logged.append(line); };
        stage = CaptureStage::create(rate, channels, [this](const QByteArray& b) { delivered.push_back(b); }, options);
    }
    // One inner vector per channel. The frame count comes from the first, so there must be at
    // least one plane and the others must be as long.
    void push(std::vector<std::vector<float>> planes, std::int64_t hostTime = 0) {
        std::vector<const float*> pointers;
        for (const auto& p : planes)
            pointers.push_back(p.data());
        stage->push(pointers.data(), static_cast<int>(planes.size()), static_cast<int>(planes[0].size()), hostTime);
    }
    // Turns bytes back into frames: 2 bytes a sample, so 2048 bytes of stereo are 512 frames.
    std::vector<int> deliveredFrames(int channels) const {
        std::vector<int> out;
        for (const auto& b : delivered)
            out.push_back(static_cast<int>(b.size() / 2 / channels));
        return out;
    }
};

TEST(CaptureStageTest, AMonoStageAveragesTwoChannelsAndAStereoStageCopiesOne) {
    Driven mono(48000, 1);
    mono.push({std::vector<float>(100, 0.2f), std::vector<float>(100, 0.6f)});
    ASSERT_TRUE(mono.stage->pumpOnce());
    ASSERT_EQ(mono.delivered.size(), 1u);
    EXPECT_EQ(mono.delivered[0].size(), 200);
    // (0.2 + 0.6) / 2 = 0.4, which is 13107.2 in 16 bits; the tolerance of 1 allows for either way
    // of rounding.
    EXPECT_NEAR(reinterpret_cast<const std::int16_t*>(mono.delivered[0].constData())[50], 0.4 * 32768, 1);

    Driven stereo(48000, 2);
    stereo.push({std::vector<float>(100, -0.25f)});
    ASSERT_TRUE(stereo.stage->pumpOnce());
    ASSERT_EQ(stereo.delivered.size(), 1u);
    const auto* s = reinterpret_cast<const std::int16_t*>(stereo.delivered[0].constData());
    // -0.25 × 32768 is a whole number, so left and right of the first frame can be compared
    // exactly.
    EXPECT_EQ(s[0], -8192);
    EXPECT_EQ(s[1], -8192);
    EXPECT_EQ(stereo.delivered[0].size(), 400);
}

TEST(CaptureStageTest, AStarvedThreadFindsOnlyTheNewestSecond) {
    Driven driven(48000, 1);
    for (int i = 0; i < 50; ++i) // half a second that will be dropped
        driven.push({std::vector<float>(480, -0.5f)});
    for (int i = 0; i < 100; ++i)
        driven.push({std::vector<float>(480, 0.25f)});
    // 150 pushes of 480 frames make 72000 with no turn in between; the stage keeps 48000 of them.
    EXPECT_EQ(driven.stage->pendingFrames(), 48000);
    ASSERT_TRUE(driven.stage->pumpOnce());
    ASSERT_EQ(driven.delivered.size(), 1u);
    const std::vector<double> got = test::channelOf(driven.delivered[0], 1);
    ASSERT_EQ(got.size(), 48000u);
    // The dropped sound was negative, so a minimum of 0.25 proves that the oldest frames went and
    // none of the newest.
    EXPECT_EQ(*std::min_element(got.begin(), got.end()), 0.25);
}

TEST(CaptureStageTest, FastSendersGetEveryBufferWhileDeliveriesGatherTenMilliseconds) {
    Driven driven(48000, 2);
    auto sink = std::make_shared<Recorded>();
    driven.stage->setFast({sink});
    // 128-frame buffers a millisecond apart, the first without a capture time, the rest 5 ms old.
    for (int i = 0; i < 8; ++i) {
        driven.now += 1'000'000;
        // The clock moves before the push, so the first batch is seen at 1.001 s and the second at
        // 1.002 s.
        driven.push({std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f)}, i == 0 ? 0 : driven.now - 5'000'000);
        ASSERT_TRUE(driven.stage->pumpOnce());
    }
    EXPECT_EQ(sink->frames, std::vector<int>(8, 128));
    // 128 frames at 48 kHz last 2666.67 µs, cut to whole microseconds.
    EXPECT_EQ(sink->ages[0], 2666u); // no capture time: the batch's own length
    EXPECT_EQ(sink->ages[1], 5000u);
    // The capture time a receiver times its playout by is the one the age counts from.
    EXPECT_EQ(sink->captured[0], 1'001'000'000 - 2'666'000);
    EXPECT_EQ(sink->captured[1], 1'002'000'000 - 5'000'000);
    // At least 480 frames a delivery: 4 × 128 twice.
    EXPECT_EQ(driven.deliveredFrames(2), (std::vector<int>{512, 512}));

    // The 9.5 ms flush hands over whatever gathered, below 480 frames.
    driven.now += 9'600'000;
    driven.push({std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f)});
    ASSERT_TRUE(driven.stage->pumpOnce());
    EXPECT_EQ(driven.deliveredFrames(2).back(), 128);

    // Without fast senders each turn delivers what it converted.
    driven.stage->setFast({});
    driven.delivered.clear();
    for (int i = 0; i < 3; ++i) {
        driven.now += 1'000'000;
        driven.push({std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f)});
        ASSERT_TRUE(driven.stage->pumpOnce());
    }
    EXPECT_EQ(driven.deliveredFrames(2), (std::vector<int>{128, 128, 128}));
    // Eight from the first loop and one from the flush; the three pushes after the senders were
    // taken away add nothing.
    EXPECT_EQ(sink->frames.size(), 9u);
}

TEST(CaptureStageTest, SaysHowFastSendingGoesEveryFiveSecondsAndNothingWithoutSends) {
    Driven driven(48000, 1);
    driven.now += 6'000'000'000; // five seconds with nothing sent
    // A turn with nothing pending still succeeds, and the report falls due in such turns too.
    ASSERT_TRUE(driven.stage->pumpOnce());
    EXPECT_TRUE(driven.logged.isEmpty());

    driven.stage->setFast({std::make_shared<Recorded>()});
    for (int i = 0; i < 3; ++i) {
        driven.now += 2'000'000;
        driven.push({std::vector<float>(240, 0.1f)}, driven.now - 3'000'000);
        ASSERT_TRUE(driven.stage->pumpOnce());
    }
    driven.now += 5'000'000'000;
    ASSERT_TRUE(driven.stage->pumpOnce());
    ASSERT_EQ(driven.logged.size(), 1);
    // Three sends 2 ms apart have two gaps of 2 ms. The five idle seconds before the report do not
    // count as a gap.
    EXPECT_EQ(driven.logged[0], QStringLiteral("VelkAudio fast sent 3 pieces, 240 frames each, age 3-3 ms, longest gap 2.0 ms"));
    // The counters start again.
    driven.now += 5'000'000'000;
    ASSERT_TRUE(driven.stage->pumpOnce());
    EXPECT_EQ(driven.logged.size(), 1);
}

TEST(CaptureStageTest, ADeviceAtAnotherRateComesOutAt48kHzWithoutSeams) {
    Driven driven(44100, 1);
    const QByteArray source = test::tone(1000, 1.0, 0.5, 1, 44100);
    const std::vector<double> input = test::channelOf(source, 1);
    // 441 frames are 10 ms. Taking a turn after each chunk makes the resampler carry its state
    // across about a hundred batches, where a seam would show.
    for (std::size_t at = 0; at < input.size(); at += 441) {
        std::vector<float> chunk(input.begin() + static_cast<std::ptrdiff_t>(at),
                                 input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 441)));
        driven.push({chunk});
        ASSERT_TRUE(driven.stage->pumpOnce());
    }
    QByteArray all;
    for (const auto& b : driven.delivered)
        all += b;
    const std::vector<double> out = test::channelOf(all, 1);
    // The resampler holds back a few milliseconds; nothing is lost or doubled between batches.
    EXPECT_GT(out.size(), 47000u);
    EXPECT_LE(out.size(), 48000u);
    const std::vector<double> steady = test::span(out, 0.1, 0.9);
    // Samples passed on unconverted would read as 1000 × 48000 / 44100, about 1088 Hz.
    EXPECT_NEAR(test::crossingHz(steady), 1000, 0.5);
    // 0.1 dB is little more than 1 % of the level.
    EXPECT_NEAR(test::dB(test::levelAt(steady, 1000) / 0.5), 0, 0.1);
}

// Counts this process's threads by the name Linux shows for them. A thread that ends between the
// listing and the open is simply not counted; the name is trimmed because the file ends in a
// newline.
int captureThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "velk-capture")
            ++count;
    }
    return count;
}

// Polls for about a second, since a thread takes a moment to appear under its name or to vanish.
bool threadsBecome(int count) {
    for (int i = 0; i < 200; ++i) {
        if (captureThreads() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(CaptureStageTest, ItsThreadEndsWhenStoppedOrWhenTheStageIsLetGo) {
    // Counts are compared with this baseline, so capture threads left from elsewhere do not
    // disturb them.
    const int before = captureThreads();
    auto stopped = CaptureStage::create(48000, 1, {}, {});
    auto released = CaptureStage::create(48000, 2, {}, {});
    ASSERT_TRUE(threadsBecome(before + 2));
    // The pointer is still held here: stop() alone has to end the thread.
    stopped->stop();
    EXPECT_TRUE(threadsBecome(before + 1));
    // Nobody calls stop() on this one. Letting go of the last owner must be enough, so the thread
    // may not keep the stage alive for good.
    released.reset();
    EXPECT_TRUE(threadsBecome(before));
    EXPECT_THROW(CaptureStage::create(0, 1, {}, {}), std::runtime_error);
}

} // namespace
