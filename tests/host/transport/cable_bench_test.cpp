/*
 * Measures cable speed through a CableMux, with the test playing the phone frame by frame. A
 * BenchStart frame names the direction and the byte count, BenchData frames carry the bytes, and
 * in a push the receiving side answers with a BenchResult holding its count and its time. In a
 * pull the mux times the bytes itself and sends no result. A bench() call blocks, so it runs on a
 * thread of its own wherever the test has to answer it.
 */
#include "host/transport/cable_mux.h"

#include "tests/host/transport/cable_peer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <future>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

namespace {

// Nine bytes: the flag, then the count. The flag is seen from the sender of the frame: 1 means it
// pushes the bytes itself, 0 asks the other side to push them.
QByteArray benchStart(bool push, std::uint64_t bytes) {
    QByteArray out(1, push ? 1 : 0);
    return out + beU64(bytes);
}

QByteArray benchResult(std::uint64_t bytes, std::uint64_t ns) { return beU64(bytes) + beU64(ns); }

} // namespace

TEST(CableBenchTest, PushSendsTheCountInFullFramesAndReportsThePeersTime) {
    CablePeer peer;
    peer.mux->start("own");
    auto result = std::async(std::launch::async, [&] { return peer.mux->bench(1'048'576, true, 10); });
    auto start = peer.nextOf(FrameKind::BenchStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->payload, benchStart(true, 1'048'576));
    std::vector<qsizetype> sizes;
    qsizetype total = 0;
    while (total < 1'048'576) {
        auto frame = peer.nextOf(FrameKind::BenchData);
        ASSERT_TRUE(frame);
        sizes.push_back(frame->payload.size());
        total += frame->payload.size();
    }
    // 16 frames of 65,500 make 1,048,000 bytes, and a last one carries the remaining 576.
    std::vector<qsizetype> expected(16, 65'500);
    expected.push_back(576);
    EXPECT_EQ(sizes, expected);
    // Half a second for 1,048,576 bytes gives the 2.0 MB/s expected below, so a MB is 1,048,576
    // bytes here; with a million it would read 2.1.
    peer.send(FrameKind::BenchResult, 0, benchResult(1'048'576, 500'000'000));
    const QString line = result.get();
    EXPECT_TRUE(QRegularExpression(R"(^here to there 1 MB in \d+\.\d\d s = \d+\.\d MB/s \(the receiving side: 2\.0 MB/s\)$)")
                    .match(line).hasMatch()) << line.toStdString();
}

TEST(CableBenchTest, AnswersAPeersPushOnceItsCountIsComplete) {
    std::vector<QString> logged;
    std::mutex lock;
    CableMux::Options options;
    options.log = [&](const QString& line) {
        std::lock_guard guard(lock);
        logged.push_back(line);
    };
    CablePeer peer(false, {}, options);
    peer.mux->start("own");
    // Takes the hello off the wire first, or the check for no frames below would find it.
    ASSERT_TRUE(peer.nextOf(FrameKind::Hello));
    peer.send(FrameKind::BenchStart, 0, benchStart(true, 1000));
    peer.send(FrameKind::BenchData, 0, QByteArray(600, '\0'));
    EXPECT_TRUE(peer.framesUntilPong().empty()); // not complete yet
    peer.send(FrameKind::BenchData, 0, QByteArray(600, '\0'));
    auto result = peer.nextOf(FrameKind::BenchResult);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->payload.size(), 16);
    // The count is what arrived, 600 + 600, not the 1000 announced: the second frame is taken
    // whole although it passes the mark.
    EXPECT_EQ(getU64(result->payload.constData()), 1200u);
    // Declared after the peer, so the lock is free again before the peer's destructor closes the
    // mux.
    std::lock_guard guard(lock);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].startsWith("VelkCable bench: phone to computer 0 MB, ")) << logged[0].toStdString();
}

TEST(CableBenchTest, PushesWhatThePeerAsksForWhileOtherTrafficFlows) {
    CablePeer peer;
    peer.mux->start("own");
    // More than the socket holds, so the push still runs when the second request comes, which
    // is then ignored. Both requests go in one write, which the mux takes with one read: sent
    // apart, a reading thread that a busy machine runs late could meet the second only after the
    // first push had ended.
    constexpr qsizetype count = 4 * 1'048'576;
    const QByteArray start = encodeFrame(FrameKind::BenchStart, 0, benchStart(false, count));
    peer.sendRaw(start + start);
    peer.send(FrameKind::Ping, 0, "still here");
    qsizetype bench = 0;
    bool pong = false;
    // Takes one frame, adds it to the tallies and tells whether one came in time. Pongs have to be
    // asked for, as next() drops them by default.
    const auto take = [&](std::chrono::milliseconds limit) {
        auto frame = peer.next(limit, true);
        if (frame && frame->type() == FrameKind::BenchData)
            bench += frame->payload.size();
        pong = pong || (frame && frame->type() == FrameKind::Pong && frame->payload == "still here");
        return frame.has_value();
    };
    while ((bench < count || !pong) && take(std::chrono::seconds(10))) {
    }
    EXPECT_TRUE(pong);
    // Nothing more: the second request pushed nothing.
    while (take(std::chrono::milliseconds(300))) {
    }
    EXPECT_EQ(bench, count);
}

TEST(CableBenchTest, APullIsTimedHereAndATimeOutResetsTheBench) {
    CablePeer peer;
    peer.mux->start("own");
    ASSERT_TRUE(peer.nextOf(FrameKind::Hello));
    auto pull = std::async(std::launch::async, [&] { return peer.mux->bench(100'000, false, 10); });
    auto start = peer.nextOf(FrameKind::BenchStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->payload, benchStart(false, 100'000));
    peer.send(FrameKind::BenchData, 0, QByteArray(65'500, '\0'));
    peer.send(FrameKind::BenchData, 0, QByteArray(34'500, '\0'));
    EXPECT_TRUE(pull.get().startsWith("there to here 0 MB in "));
    // This side timed it and sent no result.
    for (const Frame& frame : peer.framesUntilPong())
        EXPECT_NE(frame.type(), FrameKind::BenchResult);

    // Nobody has to answer this one, so it can block the test's own thread. The limit of 0.3 s
    // prints as 0 s.
    EXPECT_EQ(peer.mux->bench(100'000, false, 0.3), "timed out after 0 s");
    ASSERT_TRUE(peer.nextOf(FrameKind::BenchStart));
    // Bytes of the timed-out bench do not count towards a later one the peer starts.
    peer.send(FrameKind::BenchData, 0, QByteArray(50'000, '\0'));
    peer.send(FrameKind::BenchStart, 0, benchStart(true, 60'000));
    peer.send(FrameKind::BenchData, 0, QByteArray(50'000, '\0'));
    // 100,000 bytes have come since the time-out, but only the 50,000 after the start count, short
    // of 60,000. Had the earlier ones counted, a result would be here already.
    EXPECT_TRUE(peer.framesUntilPong().empty());
    peer.send(FrameKind::BenchData, 0, QByteArray(10'000, '\0'));
    auto result = peer.nextOf(FrameKind::BenchResult);
    ASSERT_TRUE(result);
    EXPECT_EQ(getU64(result->payload.constData()), 60'000u);
}
