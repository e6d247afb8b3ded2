// The health overlay's cards and the curtain's states, with time moved by hand.

#include "app/presentation/devices/velk_peer_health.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// A single-shot timer moved by hand; `fired` counts how often it came due.
class HandTimer final : public KitTimer {
public:
    // Starting again replaces the pending callback and counts the new due time from the present
    // hand time, so one timer holds at most one callback.
    void start(int ms, std::function<void()> fire) override {
        m_due = m_now + ms;
        m_fire = std::move(fire);
    }
    void stop() override { m_fire = nullptr; }
    // Moves one millisecond per round, so a callback that starts the timer again gets a due time
    // counted from its own moment. A 1000 ms timer restarted from its callback therefore comes due
    // three times within advance(3000), where one big jump would fire it once.
    void advance(int ms) {
        for (int i = 0; i < ms; ++i) {
            ++m_now;
            if (m_fire && m_due <= m_now) {
                auto fire = std::move(m_fire);
                // Cleared before the call, since the callback may itself call start(). Clearing
                // afterwards would wipe the callback just set. The explicit null is needed because
                // a moved-from std::function has no specified state.
                m_fire = nullptr;
                fire();
            }
        }
    }

private:
    qint64 m_now = 0;
    qint64 m_due = 0;
    std::function<void()> m_fire;
};

DeviceAlert alert(PeerAlertKind kind, const QString& name, const QString& key = {}) {
    return {kind, name, key, std::nullopt};
}

TEST(VelkHealthCardsTest, FourShowTheRestAreCountedAndALeavingCardComesBackAsItself) {
    VelkHealthCards cards;
    QList<DeviceAlert> alerts;
    for (const char* name : {"A", "B", "C", "D", "E"})
        alerts.append(alert(PeerAlertKind::reconnecting, QString::fromLatin1(name), QStringLiteral("fp-%1").arg(name)));
    EXPECT_TRUE(cards.sync(alerts));
    // With five alerts, A to D get cards and E is the one counted as hidden. The check is an
    // ASSERT because the next lines index into the list.
    ASSERT_EQ(cards.entries().size(), 4);
    EXPECT_EQ(cards.hidden(), 1);
    // The id is kept, not the position, as it is what find() and drop() take later.
    const int idOfB = cards.entries()[1].id;

    // B's alert ends: its card leaves in place and E's card enters.
    alerts.removeAt(1);
    // Four alerts remain (A, C, D, E), so none is hidden. There are still five entries, because a
    // leaving card stays in the list until it is dropped and does not use up one of the four
    // places.
    cards.sync(alerts);
    EXPECT_EQ(cards.hidden(), 0);
    ASSERT_EQ(cards.entries().size(), 5);
    EXPECT_EQ(cards.entries()[1].id, idOfB);
    EXPECT_TRUE(cards.entries()[1].leaving);
    EXPECT_EQ(cards.entries().last().alert.name, QStringLiteral("E"));

    // B comes back before its card is gone: the same card, no longer leaving, and a late
    // "finished leaving" from the view changes nothing.
    alerts.insert(1, alert(PeerAlertKind::back, QStringLiteral("B"), QStringLiteral("fp-B")));
    cards.sync(alerts);
    const VelkHealthCards::Entry* b = cards.find(idOfB);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->leaving);
    EXPECT_EQ(b->alert.kind, PeerAlertKind::back);
    // drop() refuses a card that is not leaving and reports false, which is what makes the view's
    // late call harmless here.
    EXPECT_FALSE(cards.drop(idOfB));
    EXPECT_TRUE(cards.find(idOfB));
}

// Cards are matched by the alert's key. Matching by name would take fp-2's alert for the first
// card and send the wrong one away.
TEST(VelkHealthCardsTest, TwoDevicesOfOneNameKeepTwoCards) {
    VelkHealthCards cards;
    cards.sync({alert(PeerAlertKind::lost, QStringLiteral("Phone"), QStringLiteral("fp-1")),
                alert(PeerAlertKind::reconnecting, QStringLiteral("Phone"), QStringLiteral("fp-2"))});
    ASSERT_EQ(cards.entries().size(), 2);
    const int second = cards.entries()[1].id;
    // The first one is dismissed: only its card leaves.
    cards.sync({alert(PeerAlertKind::reconnecting, QStringLiteral("Phone"), QStringLiteral("fp-2"))});
    EXPECT_TRUE(cards.entries()[0].leaving);
    EXPECT_FALSE(cards.find(second)->leaving);
    // This card is leaving, so drop() removes it and returns true, unlike the returned card in the
    // test above.
    EXPECT_TRUE(cards.drop(cards.entries()[0].id));
    EXPECT_EQ(cards.entries().size(), 1);
}

TEST(VelkHealthTextTest, EachKindHasItsWords) {
    EXPECT_EQ(VelkHealthText::of(PeerAlertKind::reconnecting, QStringLiteral("Pixel")).title,
              QStringLiteral("Reconnecting to Pixel"));
    EXPECT_EQ(VelkHealthText::of(PeerAlertKind::lost, QStringLiteral("Pixel")).title, QStringLiteral("Pixel disconnected"));
    EXPECT_EQ(VelkHealthText::of(PeerAlertKind::away, QStringLiteral("Pixel")).subtitle,
              QStringLiteral("Its access stays until it ends"));
    EXPECT_EQ(VelkHealthText::of(PeerAlertKind::back, QStringLiteral("Pixel")).tone, QStringLiteral("success"));
}

class VelkCurtainTest : public ::testing::Test {
protected:
    VelkCurtainTest() {
        auto tick = std::make_unique<HandTimer>();
        auto fade = std::make_unique<HandTimer>();
        // The raw pointers are taken before the timers move into the machine, which owns them from
        // then on. They stay valid as long as m_curtain lives.
        m_tick = tick.get();
        m_fade = fade.get();
        m_curtain = std::make_unique<VelkCurtainMachine>(std::move(tick), std::move(fade));
        m_curtain->onRestored = [this] { ++m_restored; };
    }
    // Both timers advance in turn by one millisecond, so their clocks stay level and events of the
    // two come in time order instead of one timer's whole run before the other's.
    void advance(int ms) {
        for (int i = 0; i < ms; ++i) {
            m_tick->advance(1);
            m_fade->advance(1);
        }
    }

    HandTimer* m_tick = nullptr;
    HandTimer* m_fade = nullptr;
    std::unique_ptr<VelkCurtainMachine> m_curtain;
    int m_restored = 0;
};

TEST_F(VelkCurtainTest, FollowsTheLinkThroughTroubleAndBack) {
    using R = VelkCurtainMachine::Reading;
    const LostDevice lost{QStringLiteral("Pixel"), QStringLiteral("id"), QStringLiteral("fp"), QStringLiteral("h"), 1};
    // `seconds` keeps its last count after the link recovers, hence 65 down to the last row.
    // `restored` is a running total, not a count for the row.
    struct Step {
        const char* what;
        R reading;
        int waitMs;
        VelkTrouble trouble;
        std::optional<int> seconds;
        int restored;
    };
    // One machine runs through the rows, so their order matters: the last row gives `none` and no
    // second restore because it follows `gone`, while "answers again" follows `reconnecting` and
    // gives `back`.
    const std::vector<Step> steps = {
        {"never open: nothing to cover", R{false, false, std::nullopt, std::nullopt}, 0, VelkTrouble::none, std::nullopt, 0},
        {"open and well", R{true, false, std::nullopt, QStringLiteral("Pixel")}, 0, VelkTrouble::none, std::nullopt, 0},
        {"stops answering", R{true, true, std::nullopt, std::nullopt}, 0, VelkTrouble::reconnecting, 0, 0},
        {"counts while it tries", R{true, true, std::nullopt, std::nullopt}, 65'000, VelkTrouble::reconnecting, 65, 0},
        {"answers again", R{true, false, std::nullopt, std::nullopt}, 0, VelkTrouble::back, 65, 1},
        {"back fades", R{true, false, std::nullopt, std::nullopt}, 1'100, VelkTrouble::none, 65, 1},
        {"given up", R{false, false, lost, std::nullopt}, 0, VelkTrouble::lost, 65, 1},
        {"lost entry dismissed", R{false, false, std::nullopt, std::nullopt}, 0, VelkTrouble::gone, 65, 1},
        {"connected again, not from reconnecting", R{true, false, std::nullopt, std::nullopt}, 0, VelkTrouble::none, 65, 1},
    };
    for (const Step& step : steps) {
        m_curtain->evaluate(step.reading);
        advance(step.waitMs);
        // The same reading is given again after the wait. A repeat must neither restart the count
        // nor report a second restore, so "answers again" still stands at 1.
        m_curtain->evaluate(step.reading);
        EXPECT_EQ(m_curtain->trouble(), step.trouble) << step.what;
        EXPECT_EQ(m_curtain->seconds(), step.seconds) << step.what;
        EXPECT_EQ(m_restored, step.restored) << step.what;
    }
    // The last two readings carry neither a name nor a lost device, so both values must have been
    // kept from earlier ones.
    EXPECT_EQ(m_curtain->name(), QStringLiteral("Pixel"));
    EXPECT_EQ(m_curtain->lastLost()->fingerprint, QStringLiteral("fp"));
}

TEST_F(VelkCurtainTest, TroubleAgainRightAfterBackKeepsCountingAndTheFadeNeverHidesIt) {
    m_curtain->evaluate({true, false, std::nullopt, std::nullopt});
    m_curtain->evaluate({true, true, std::nullopt, std::nullopt});
    advance(3'000);
    m_curtain->evaluate({true, false, std::nullopt, std::nullopt});
    EXPECT_EQ(m_curtain->trouble(), VelkTrouble::back);
    m_curtain->evaluate({true, true, std::nullopt, std::nullopt});
    // Longer than the 1'100 ms that ends `back` in the test above, so a fade left running would
    // have come due by now. The count goes on from the first trouble: 3 s before and 2 s after
    // make 5.
    advance(2'000);
    EXPECT_EQ(m_curtain->trouble(), VelkTrouble::reconnecting);
    EXPECT_EQ(m_curtain->seconds(), 5);
}

// 59 still reads as plain seconds, while 65 splits into 1 minute and 5 seconds, the latter padded
// to two digits.
TEST(VelkCurtainTextTest, ElapsedReadsSecondsThenMinutes) {
    EXPECT_EQ(VelkCurtainMachine::elapsedText(0), QStringLiteral("Trying for 0s"));
    EXPECT_EQ(VelkCurtainMachine::elapsedText(59), QStringLiteral("Trying for 59s"));
    EXPECT_EQ(VelkCurtainMachine::elapsedText(65), QStringLiteral("Trying for 1m 05s"));
}

} // namespace
} // namespace parvolan
