/*
 * Checks from the far end of a socketpair how a CableMux answers frames, orders what it writes,
 * and reacts to a peer that restarts, falls silent or goes away. Callbacks are set before start(),
 * which sends the hello; after that a test writes frames and reads the answers. What is queued
 * before start() waits, and several tests use this to make the write order predictable. Streams
 * opened by the mux have even ids, those opened by the peer odd ones, and each ends in a local
 * socket the test can watch.
 */
#include "host/transport/cable_mux.h"

#include "tests/host/transport/cable_peer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <mutex>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

namespace {

QByteArray helloWith(const char* session) {
    return QJsonDocument(QJsonObject{{"session", session}, {"id", "phone"}}).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(CableMuxTest, SessionIsSixteenFreshHexDigits) {
    CablePeer a, b;
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(a.mux->session()).hasMatch()) << a.mux->session().toStdString();
    EXPECT_NE(a.mux->session(), b.mux->session());
}

TEST(CableMuxTest, AnswersWhatThePeerSends) {
    struct Case {
        const char* name;
        FrameKind kind;
        std::uint32_t stream;
        QByteArray payload;
        std::vector<Frame> answers;
    };
    // Kinds in the expected answers are plain numbers: 8 is Pong, 5 is Reset. An empty list means
    // the frame is dropped without an answer.
    const Case cases[] = {
        {"ping is answered with its payload", FrameKind::Ping, 0, "abc", {{8, 0, "abc"}}},
        {"data for a stream that is not open", FrameKind::Data, 7, "x", {{5, 7, ""}}},
        {"fin for a stream that is not open", FrameKind::Fin, 7, "", {}},
        {"reset for a stream that is not open", FrameKind::Reset, 7, "", {}},
        {"credit for a stream that is not open", FrameKind::Credit, 7, beU32(5), {}},
        {"pong", FrameKind::Pong, 0, "abc", {}},
        {"unknown kind", FrameKind(40), 0, "abc", {}},
        {"short bench start", FrameKind::BenchStart, 0, "12345678", {}},
        {"an open with this side's own parity", FrameKind::Open, 4, "", {}},
    };
    for (const Case& c : cases) {
        CablePeer peer;
        peer.mux->start("{}");
        // The hello has to be off the wire before the barrier, or it would count as an answer.
        ASSERT_TRUE(peer.nextOf(FrameKind::Hello));
        peer.send(c.kind, c.stream, c.payload);
        const std::vector<Frame> got = peer.framesUntilPong();
        ASSERT_EQ(got.size(), c.answers.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.answers[i].kind) << c.name;
            EXPECT_EQ(got[i].stream, c.answers[i].stream) << c.name;
            EXPECT_EQ(got[i].payload, c.answers[i].payload) << c.name;
        }
    }
}

TEST(CableMuxTest, HelloSessionRule) {
    // Local connections the peer's streams reach, so the test can see them end.
    LocalConnections locals;
    // The connector handed over here points into `locals`, which is therefore declared first and
    // outlives the peer.
    CablePeer peer(false, locals.connector());
    std::vector<QString> hellos;
    std::mutex helloLock;
    peer.mux->onHello = [&](const QString& text) {
        std::lock_guard guard(helloLock);
        hellos.push_back(text);
    };
    peer.mux->start("own");
    ASSERT_EQ(peer.nextOf(FrameKind::Hello)->payload, "own");

    struct Step {
        const char* name;
        QByteArray hello;
        bool answered;
        bool endsStreams;
    };
    // A hello is answered when its session differs from the last one, and the change ends the
    // streams only if there was a session before. So none to aaaa is answered and ends nothing,
    // bbbb to none is answered and ends them, and none to none does neither. Text that is not a
    // JSON object counts as no session.
    const Step steps[] = {
        {"first hello with a session", helloWith("aaaa"), true, false},
        {"same session again", helloWith("aaaa"), false, false},
        {"a new session: the peer restarted", helloWith("bbbb"), true, true},
        {"not JSON: no session", "not json", true, true},
        {"still no session", "[1]", false, false},
        {"a session again", helloWith("cccc"), true, false},
    };
    std::uint32_t streamId = 1;
    for (const Step& step : steps) {
        peer.send(FrameKind::Open, streamId);
        const int local = locals.next();
        ASSERT_GE(local, 0) << step.name;
        // The stream works before the hello.
        peer.send(FrameKind::Data, streamId, "ping");
        // Taking all four bytes also matters for readsEnd() below, which fails while data is still
        // waiting.
        EXPECT_EQ(readBytes(local, 4), "ping") << step.name;

        peer.send(FrameKind::Hello, 0, step.hello);
        // Credits for the data come from the stream's own thread at their own time.
        std::vector<Frame> answers;
        for (Frame& frame : peer.framesUntilPong())
            if (frame.type() != FrameKind::Credit)
                answers.push_back(std::move(frame));
        ASSERT_EQ(answers.size(), step.answered ? 1u : 0u) << step.name;
        if (step.answered) {
            EXPECT_EQ(answers[0].type(), FrameKind::Hello) << step.name;
            EXPECT_EQ(answers[0].payload, "own") << step.name;
        }
        {
            std::lock_guard guard(helloLock);
            ASSERT_FALSE(hellos.empty()) << step.name;
            // The callback gets each hello, the repeated and unanswered ones too.
            EXPECT_EQ(hellos.back(), QString::fromUtf8(step.hello)) << step.name;
        }
        // Ended streams close their local socket; others still carry data.
        if (step.endsStreams) {
            EXPECT_TRUE(readsEnd(local)) << step.name;
        } else {
            peer.send(FrameKind::Data, streamId, "more");
            EXPECT_EQ(readBytes(local, 4), "more") << step.name;
        }
        streamId += 2;
    }
    std::lock_guard guard(helloLock);
    EXPECT_EQ(hellos.size(), std::size(steps));
}

TEST(CableMuxTest, FullAudioQueueKeepsTheNewestSixteenAndSendsThemFirst) {
    CablePeer peer;
    // Nothing is written before start(), so 20 packets meet a queue of 16: 0 to 3 fall out, and 4
    // to 19 go out oldest first.
    for (int i = 0; i < 20; ++i)
        peer.mux->sendAudio(QByteArray::number(i));
    peer.mux->start("own");
    std::vector<QByteArray> audio;
    for (int i = 0; i < 16; ++i) {
        auto frame = peer.next();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->type(), FrameKind::FastAudio) << i;
        audio.push_back(frame->payload);
    }
    EXPECT_EQ(audio.front(), "4");
    EXPECT_EQ(audio.back(), "19");
    EXPECT_EQ(peer.next()->type(), FrameKind::Hello);
}

TEST(CableMuxTest, NoWriteIsAMultipleOf512) {
    for (const bool gather : {false, true}) {
        CablePeer peer(false, {}, {}, gather);
        // Hello frame 12 + 2, audio frame 12 + 998: a batch of exactly 1,024 bytes, written with a
        // filler frame behind it.
        peer.mux->sendAudio(QByteArray(998, 'a'));
        peer.mux->start("{}");
        // Read raw, because next() would skip the filler. The 1,024 bytes are 2 × 512, and the
        // filler's bare 12-byte header brings them to 1,036.
        const QByteArray got = readBytes(peer.fd(), 1036);
        ASSERT_EQ(got.size(), 1036) << gather;
        EXPECT_EQ(got.left(12), encodeFrame(FrameKind::FastAudio, 0, QByteArray(998, 'a')).left(12)) << gather;
        EXPECT_EQ(got.right(12), encodeFrame(FrameKind::Filler, 0)) << gather;
    }
}

TEST(CableMuxTest, ControlGoesFirstAndStreamsTakeTurns) {
    CablePeer peer;
    // The first end of each pair stays with the test, the second goes to the mux, which numbers
    // them 2 and 4 in the order of the carry() calls.
    auto [clientA, streamA] = socketPair();
    auto [clientB, streamB] = socketPair();
    // The mux is not started yet: everything waits in its queues.
    peer.mux->carry(streamA);
    peer.mux->carry(streamB);
    // Polls for about 2 s at most until the mux has read all that waits in the stream's socket.
    // This tells the test that one block is taken before it writes the next.
    const auto consumed = [](int fd) {
        for (int i = 0; i < 2000; ++i) {
            int left = 0;
            ::ioctl(fd, FIONREAD, &left);
            if (left == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // Stream A queues all of its data before stream B queues any.
    for (int i = 0; i < 2; ++i) {
        writeAll(clientA, QByteArray(65'500, 'a'));
        ASSERT_TRUE(consumed(streamA));
    }
    for (int i = 0; i < 2; ++i) {
        writeAll(clientB, QByteArray(65'500, 'b'));
        ASSERT_TRUE(consumed(streamB));
    }
    peer.mux->start("own");
    std::vector<Frame> frames;
    // Two blocks of 65,500 per stream. Bytes are counted, not frames, so the loop works however
    // the mux cuts them.
    std::map<std::uint32_t, qsizetype> left{{2, 131'000}, {4, 131'000}};
    while (left[2] > 0 || left[4] > 0) {
        auto frame = peer.next();
        ASSERT_TRUE(frame);
        if (frame->type() == FrameKind::Data)
            left[frame->stream] -= frame->payload.size();
        frames.push_back(*frame);
    }
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].type(), FrameKind::Open);
    EXPECT_EQ(frames[0].stream, 2u);
    EXPECT_EQ(frames[1].type(), FrameKind::Open);
    EXPECT_EQ(frames[1].stream, 4u);
    // The hello was queued after the data and still goes before it; the three control frames keep
    // the order in which they were queued.
    EXPECT_EQ(frames[2].type(), FrameKind::Hello);
    // While both streams have data waiting, their frames alternate.
    std::vector<std::uint32_t> order;
    for (const Frame& frame : frames)
        if (frame.type() == FrameKind::Data)
            order.push_back(frame.stream);
    ASSERT_GE(order.size(), 4u);
    for (std::size_t i = 1; i < order.size(); ++i) {
        // A frame is compared with the one before it only while both streams still have frames
        // from here on. In 2, 4, 2, 4 positions 1 and 2 are checked; at 3 only stream 4 is left,
        // where a repeat would be fine.
        const bool bothLeft = std::count(order.begin() + qsizetype(i), order.end(), 2u) > 0
                              && std::count(order.begin() + qsizetype(i), order.end(), 4u) > 0;
        if (bothLeft) {
            EXPECT_NE(order[i], order[i - 1]) << i;
        }
    }
    ::close(clientA);
    ::close(clientB);
}

TEST(CableMuxTest, SilenceEndsStreamsOnceAndTheNextBytesSayHelloAgain) {
    // Time stands still unless the test moves it, and with the ping thread off the test calls
    // pingTick() itself, so silence can be set to the nanosecond. Atomic, since the mux's threads
    // read it too.
    std::atomic<std::uint64_t> clock{1'000'000'000};
    CableMux::Options options;
    options.now = [&] { return clock.load(); };
    options.pingThread = false;
    LocalConnections locals;
    CablePeer peer(false, locals.connector(), options);
    std::atomic<int> silent{0};
    std::atomic<int> hellos{0};
    peer.mux->onSilent = [&] { ++silent; };
    peer.mux->onHello = [&](const QString& text) {
        if (text == "theirs")
            ++hellos;
    };
    peer.mux->start("own");
    ASSERT_TRUE(peer.nextOf(FrameKind::Hello));
    peer.send(FrameKind::Hello, 0, "theirs");
    peer.send(FrameKind::Open, 1);
    const int local = locals.next();
    ASSERT_GE(local, 0);
    // The barrier's answer proves the mux has read the frames above, so the peer was last heard at
    // 1,000,000,000.
    peer.framesUntilPong();
    ASSERT_EQ(hellos, 1);

    // Every tick pings with the clock, silent or not.
    const auto tick = [&](std::uint64_t step) {
        clock += step;
        peer.mux->pingTick();
        auto ping = peer.nextOf(FrameKind::Ping);
        ASSERT_TRUE(ping);
        EXPECT_EQ(getU64(ping->payload.constData()), clock.load());
    };
    // A tick whose clock lags the reader's last note of bytes is no silence.
    clock -= 1;
    // The clock now shows 999,999,999, one less than the noted time. A plain unsigned difference
    // would wrap to a huge number and look like a long silence.
    peer.mux->pingTick();
    ASSERT_TRUE(peer.nextOf(FrameKind::Ping));
    EXPECT_EQ(silent, 0);
    clock += 1;
    tick(4'000'000'000); // exactly 4 s: not yet
    EXPECT_EQ(silent, 0);
    // Now 5 s have passed since the last bytes, beyond the 4 s that were still allowed.
    tick(1'000'000'000);
    EXPECT_EQ(silent, 1);
    EXPECT_TRUE(readsEnd(local));
    tick(1'000'000'000);
    EXPECT_EQ(silent, 1);

    const std::vector<Frame> answers = peer.framesUntilPong();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].type(), FrameKind::Hello);
    EXPECT_EQ(answers[0].payload, "own");
    // The peer sent its hello just once: when bytes come again after the silence, the mux passes
    // the same text to onHello a second time.
    EXPECT_EQ(hellos, 2);
    // The stream the silence ended is gone.
    peer.send(FrameKind::Data, 1, "x");
    const std::vector<Frame> after = peer.framesUntilPong();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].type(), FrameKind::Reset);
}

TEST(CableMuxTest, ClosesOnceWithTheReasonOfTheFirstCause) {
    CablePeer peer;
    std::mutex lock;
    std::vector<QString> downs;
    peer.mux->onDown = [&](const QString& reason) {
        std::lock_guard guard(lock);
        downs.push_back(reason);
    };
    peer.mux->start("own");
    ASSERT_TRUE(peer.nextOf(FrameKind::Hello));
    ::shutdown(peer.fd(), SHUT_WR); // the phone goes away
    for (int i = 0; i < 2000; ++i) {
        {
            // The inner block drops the lock before the sleep, so that onDown can take it.
            std::lock_guard guard(lock);
            if (!downs.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(peer.mux->isClosed());
    peer.mux->close("closed");
    peer.mux->close("closed");
    std::lock_guard guard(lock);
    ASSERT_EQ(downs.size(), 1u);
    // The text of the read pipe behind the prefix `read: `. The later close() calls neither
    // replace this reason nor report another.
    EXPECT_EQ(downs[0], "read: the other end closed it");
    // A closed mux takes nothing more.
    auto [client, stream] = socketPair();
    peer.mux->carry(stream);
    // The closed mux still takes over the socket and closes it, so the client sees the end of its
    // input instead of waiting.
    EXPECT_TRUE(readsEnd(client));
    EXPECT_EQ(peer.mux->bench(1000, true, 1), "no cable");
    ::close(client);
}

TEST(CableMuxTest, APeerStreamWhoseLocalConnectionFailsIsReset) {
    // The connector returns -1 for a connection that could not be made; the peer learns of it by a
    // Reset with the id it opened.
    CablePeer peer(false, [] { return -1; });
    peer.mux->start("own");
    peer.send(FrameKind::Open, 5);
    auto reset = peer.nextOf(FrameKind::Reset);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->stream, 5u);
}
