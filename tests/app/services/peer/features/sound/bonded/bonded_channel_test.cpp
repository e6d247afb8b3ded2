/*
 * Drives a bonded channel through in-memory roads and a hand-moved clock, so ordering, waiting and
 * ending are checked without sockets or real delays. Frames enter either straight into the channel
 * or through a road's signals, and what the channel passes on gathers in one list that the tests
 * compare. In the other direction each road keeps the frames it was given. Because time moves only
 * when a test advances it, waits can be checked to the millisecond.
 */
#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/features/sound/bonded/bonded_frames.h"
#include "tests/support/manual_shots.h"

#include <QVariantMap>

#include <gtest/gtest.h>


using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// A road that records what it was sent and lets the test deliver frames or end it.
class FakeRoad : public MessageChannel {
public:
    bool sendText(const QString& text) override {
        if (m_closed)
            return false;
        // Text goes into both lists: texts for plain comparison, frames to keep its place among
        // the byte messages. A send refused after the end leaves no trace in either.
        texts.append(text);
        frames.append(text);
        return true;
    }
    bool sendBytes(const QByteArray& bytes) override {
        if (m_closed)
            return false;
        frames.append(bytes);
        return true;
    }
    void close() override { end(); }
    bool isClosed() const override { return m_closed; }
    qint64 backlog() const override { return stalled; }

    // The flag is set before the signal, so a slot that closes this road again returns at the
    // guard and ended() is emitted once.
    void end() {
        if (m_closed)
            return;
        m_closed = true;
        emit ended();
    }
    void text(quint64 sequence, const QString& message) { emit textReceived(bonded_frames::text(sequence, message)); }

    QStringList texts;
    QVariantList frames;
    qint64 stalled = 0;

private:
    bool m_closed = false;
};

class BondedChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        BondedChannel::Options options;
        // The channel takes its timers from the manual clock, so its waits run out only through
        // m_time.advance().
        options.startShot = m_time.starter();
        m_channel = std::make_unique<BondedChannel>(options);
        QObject::connect(m_channel.get(), &MessageChannel::textReceived, [this](const QString& t) { m_got.append(t); });
        // Bytes are logged as hex in the same list as text, so one comparison covers the order of
        // both kinds: the byte 0x01 appears as "01".
        QObject::connect(m_channel.get(), &MessageChannel::bytesReceived,
                         [this](const QByteArray& b) { m_got.append(QString::fromLatin1(b.toHex())); });
        QObject::connect(m_channel.get(), &MessageChannel::ended, [this] { ++m_ended; });
    }
    // The test shares ownership of the road, so it can still inspect it after the channel has let
    // it go.
    std::shared_ptr<FakeRoad> road(const QString& key) {
        auto made = std::make_shared<FakeRoad>();
        m_channel->addRoad(made, key);
        return made;
    }
    // Bypasses the roads and uses the number as the message too, so m_got shows directly which
    // numbers were delivered.
    void receive(std::initializer_list<int> sequences) {
        for (const int sequence : sequences)
            m_channel->receiveText(bonded_frames::text(quint64(sequence), QString::number(sequence)));
    }

    // Members are destroyed in reverse order, so the clock outlives the channel that was given its
    // starter.
    test::ManualShots m_time;
    std::unique_ptr<BondedChannel> m_channel;
    QStringList m_got;
    int m_ended = 0;
};

} // namespace

TEST(BondedFrames, ReadsOnlyWellFormedFrames) {
    struct Case {
        QString frame;
        std::optional<quint64> sequence;
        QString message;
    };
    // Only the first semicolon separates, so "12;hello;there" keeps the second one in its message.
    // The number must be bare digits, without sign or space, and fit 64 bits: the twenty nines
    // exceed 18446744073709551615.
    const Case cases[] = {
        {QStringLiteral("12;hello;there"), 12, QStringLiteral("hello;there")},
        {QStringLiteral("0;"), 0, QString()},
        {QStringLiteral("7;"), 7, QString()},
        {QStringLiteral(";7"), std::nullopt, {}},
        {QStringLiteral("x1;a"), std::nullopt, {}},
        {QStringLiteral("-1;a"), std::nullopt, {}},
        {QStringLiteral("+1;a"), std::nullopt, {}},
        {QStringLiteral(" 1;a"), std::nullopt, {}},
        {QStringLiteral("123"), std::nullopt, {}},
        {QStringLiteral("99999999999999999999;a"), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto read = bonded_frames::readText(c.frame);
        // Stops the test on a mismatch, so the dereference of c.sequence below is reached only
        // when both values exist.
        ASSERT_EQ(read.has_value(), c.sequence.has_value()) << c.frame.toStdString();
        if (read) {
            EXPECT_EQ(read->sequence, *c.sequence);
            EXPECT_EQ(read->message, c.message);
        }
    }
    // A byte frame opens with a four-byte number, highest byte first, so three bytes are too few.
    // 258 is 1 * 256 + 2 and gives 0, 0, 1, 2; the explicit lengths keep the zero bytes from
    // ending the literals.
    EXPECT_FALSE(bonded_frames::readBytes(QByteArray("\0\0\1", 3)));
    const auto bytes = bonded_frames::readBytes(bonded_frames::bytes(0x01020304, "ab"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->sequence, 0x01020304u);
    EXPECT_EQ(bytes->message, QByteArray("ab"));
    EXPECT_EQ(bonded_frames::bytes(258, {}), QByteArray("\0\0\1\2", 4));

    // Both ends of the length range are tested, 16 and 64 in, 15 and 65 out; capital letters and
    // letters beyond f are refused.
    EXPECT_TRUE(bonded_frames::isBondId(QString(16, QLatin1Char('a'))));
    EXPECT_TRUE(bonded_frames::isBondId(QString(64, QLatin1Char('0'))));
    EXPECT_FALSE(bonded_frames::isBondId(QString(15, QLatin1Char('a'))));
    EXPECT_FALSE(bonded_frames::isBondId(QString(65, QLatin1Char('a'))));
    EXPECT_FALSE(bonded_frames::isBondId(QString(16, QLatin1Char('A'))));
    EXPECT_FALSE(bonded_frames::isBondId(QString(16, QLatin1Char('g'))));
}

// A missing number is waited for: when it comes in time the order holds, when it does not the
// later messages go on after the wait and the late copy is a duplicate.
TEST_F(BondedChannelTest, WaitsForAGapThenSkipsIt) {
    receive({1, 3});
    EXPECT_EQ(m_got, QStringList({"1"}));
    m_time.advance(200ms);
    receive({2});
    EXPECT_EQ(m_got, QStringList({"1", "2", "3"}));
    // Filling the gap must also stop its timer, or the old wait could cut short the one for a
    // later gap.
    EXPECT_EQ(m_time.running(), 0);

    receive({5});
    m_time.advance(249ms);
    EXPECT_EQ(m_got.size(), 3);
    m_time.advance(1ms);
    EXPECT_EQ(m_got, QStringList({"1", "2", "3", "5"}));
    // 4 was skipped and 5 delivered, so both now lie behind the channel's position and count as
    // duplicates.
    receive({4, 5});
    EXPECT_EQ(m_channel->duplicates(), 2);
    receive({6});
    EXPECT_EQ(m_got.last(), QStringLiteral("6"));
}

// Two gaps: after the first is skipped the wait starts again for the second.
TEST_F(BondedChannelTest, WaitsAgainForALaterGap) {
    receive({1, 3, 5});
    // The first 250 ms release only 3, since 4 is still missing; 5 needs another full wait, 500 ms
    // in total.
    m_time.advance(250ms);
    EXPECT_EQ(m_got, QStringList({"1", "3"}));
    m_time.advance(250ms);
    EXPECT_EQ(m_got, QStringList({"1", "3", "5"}));
}

TEST_F(BondedChannelTest, SkipsAGapAtOnceWhenTooManyWait) {
    receive({1});
    // Holds back exactly kPendingLimit messages behind the missing 2. The next one exceeds the
    // limit and releases them all without the clock moving: 1, the held ones and the newcomer make
    // 2 + kPendingLimit.
    for (int sequence = 3; sequence < 3 + BondedChannel::kPendingLimit; ++sequence)
        receive({sequence});
    EXPECT_EQ(m_got.size(), 1);
    receive({3 + int(BondedChannel::kPendingLimit)});
    EXPECT_EQ(m_got.size(), 2 + BondedChannel::kPendingLimit);
    EXPECT_EQ(m_got.last(), QString::number(3 + BondedChannel::kPendingLimit));
}

TEST_F(BondedChannelTest, DeliversOnceWhatTwoRoadsCarryAndStartsWhereTheFirstFrameIs) {
    const auto a = road(QStringLiteral("a"));
    const auto b = road(QStringLiteral("b"));
    // The first frame seen sets the starting point, so 57 is delivered without waiting for lower
    // numbers. Text and bytes share one numbering, which lets the byte frame 58 follow it
    // directly.
    a->text(57, QStringLiteral("x"));
    b->text(57, QStringLiteral("x"));
    emit b->bytesReceived(bonded_frames::bytes(58, "\x01"));
    emit a->bytesReceived(bonded_frames::bytes(58, "\x01"));
    EXPECT_EQ(m_got, QStringList({"x", "01"}));
    EXPECT_EQ(m_channel->duplicates(), 2);
}

TEST_F(BondedChannelTest, IgnoresMalformedFramesAndEndsOnTheCloseSignal) {
    const auto a = road(QStringLiteral("a"));
    emit a->textReceived(QStringLiteral("one;x"));
    emit a->textReceived(QStringLiteral(";x"));
    emit a->bytesReceived(QByteArray("\0\0\1", 3));
    EXPECT_TRUE(m_got.isEmpty());
    EXPECT_FALSE(m_channel->isClosed());
    // Number 0 is the close signal, not a message. Arriving on one road, it ends the whole channel
    // and adds nothing to m_got.
    emit a->textReceived(QStringLiteral("0;"));
    EXPECT_TRUE(m_channel->isClosed());
    EXPECT_EQ(m_ended, 1);
    EXPECT_TRUE(a->isClosed());
}

// Every message goes on every road with one rising number; a road that joins late gets the
// recent ones again in number order, both kinds interleaved, and only as many as are kept.
TEST_F(BondedChannelTest, SendsOnEveryRoadAndReplaysTheRecentMessagesToANewRoad) {
    const auto a = road(QStringLiteral("a"));
    // Message i travels under number i + 1, and every third one is text, starting with i = 0.
    for (int i = 0; i < 150; ++i) {
        if (i % 3 == 0)
            m_channel->sendText(QString::number(i));
        else
            m_channel->sendBytes(QByteArray(1, char(i)));
    }
    EXPECT_EQ(a->frames.size(), 150);
    EXPECT_EQ(a->texts.first(), QStringLiteral("1;0"));
    const auto b = road(QStringLiteral("b"));
    // 50 texts were sent, the last 32 kept; 100 byte messages, all kept.
    ASSERT_EQ(b->frames.size(), 32 + 100);
    quint64 previous = 0;
    int texts = 0;
    for (const QVariant& frame : b->frames) {
        quint64 sequence = 0;
        if (frame.typeId() == QMetaType::QString) {
            sequence = bonded_frames::readText(frame.toString())->sequence;
            ++texts;
        } else {
            sequence = bonded_frames::readBytes(frame.toByteArray())->sequence;
        }
        // Strictly rising from 0 rules out repeats, swapped kinds and a close signal among the
        // replayed frames.
        EXPECT_GT(sequence, previous);
        previous = sequence;
    }
    EXPECT_EQ(texts, 32);
    EXPECT_EQ(previous, 150u);
    // Of the 50 texts the first 18 were dropped; the next has i = 18 * 3 = 54 and so number 55.
    EXPECT_EQ(b->texts.first(), QStringLiteral("55;54"));

    // The replay reused the old numbers, so the next new message is 151 on both roads.
    m_channel->sendText(QStringLiteral("both"));
    EXPECT_EQ(a->texts.last(), QStringLiteral("151;both"));
    EXPECT_EQ(b->texts.last(), QStringLiteral("151;both"));

    // A road that stalled with a full buffer is passed over until it drains.
    b->stalled = BondedChannel::kRoadBacklogLimit;
    m_channel->sendText(QStringLiteral("a only"));
    b->stalled = 0;
    // b gets 153 but not the 152 it missed: draining does not bring back what was passed over.
    m_channel->sendText(QStringLiteral("both again"));
    EXPECT_EQ(a->texts.mid(a->texts.size() - 2), QStringList({"152;a only", "153;both again"}));
    EXPECT_EQ(b->texts.last(), QStringLiteral("153;both again"));
    EXPECT_FALSE(b->texts.contains(QStringLiteral("152;a only")));
}

// Without any road the channel waits its linger time for one to come back, then ends.
TEST_F(BondedChannelTest, LingersWithoutARoadThenEnds) {
    int roadChanges = 0;
    m_channel->setOnRoadLost([&] { ++roadChanges; });
    const auto a = road(QStringLiteral("a"));
    a->end();
    EXPECT_TRUE(m_channel->roads().isEmpty());
    m_time.advance(5'900ms);
    const auto b = road(QStringLiteral("b"));
    // 6,900 ms have passed since a ended, beyond the 6,000 ms linger, so the channel is open only
    // because b's arrival called the wait off.
    m_time.advance(1'000ms);
    EXPECT_FALSE(m_channel->isClosed());
    // A road replaced under its key ends the old socket, and the old socket's end changes nothing.
    const auto c = road(QStringLiteral("b"));
    EXPECT_TRUE(b->isClosed());
    EXPECT_EQ(m_channel->roads(), QStringList({"b"}));
    // Losing the last road starts a full new linger, with nothing deducted for the earlier one:
    // open at 5,999 ms, ended at 6,000.
    m_channel->loseRoad(QStringLiteral("b"));
    m_time.advance(5'999ms);
    EXPECT_FALSE(m_channel->isClosed());
    m_time.advance(1ms);
    EXPECT_TRUE(m_channel->isClosed());
    EXPECT_EQ(m_ended, 1);
    // A lower bound that allows extra calls: a joins and ends, b joins and is replaced, and its
    // key is lost, which makes five changes.
    EXPECT_GE(roadChanges, 5);
    // A road for an ended channel is closed at once.
    const auto late = road(QStringLiteral("late"));
    EXPECT_TRUE(late->isClosed());
}

TEST_F(BondedChannelTest, ClosingSignalsEveryRoadAndRefusesWhatIsNeitherTextNorBytes) {
    const auto a = road(QStringLiteral("a"));
    const auto b = road(QStringLiteral("b"));
    // Caught by hand because the exception's text is checked as well as its type; ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
        m_channel->add(QVariantMap{{QStringLiteral("k"), 1}});
        ADD_FAILURE() << "a map went on the channel";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromLatin1(e.what()), MessageChannel::kOnlyTextAndBytes);
    }
    EXPECT_TRUE(m_channel->add(QStringLiteral("t")));
    m_channel->close();
    // The refused map used up no number, so "t" is 1. The close signal must go out before a road
    // is closed, as a closed road takes no more text.
    EXPECT_EQ(a->texts, QStringList({"1;t", "0;"}));
    EXPECT_EQ(b->texts, QStringList({"1;t", "0;"}));
    EXPECT_TRUE(a->isClosed() && b->isClosed());
    EXPECT_FALSE(m_channel->sendText(QStringLiteral("after")));
    EXPECT_EQ(m_ended, 1);
}
