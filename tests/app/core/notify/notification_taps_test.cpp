/*
 * Checks the path of a notification tap: handlers are asked in the order they were added until one
 * returns true, and if none does, the newest last answer still registered gets the tap. Both kinds
 * of registration return an id, with which a caller takes back its own entry and leaves the others
 * in place.
 */
#include "app/core/notify/notification_taps.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(NotificationTapsTest, HandlersAreAskedInOrderAndTheFirstThatTakesItEndsTheSearch) {
    NotificationTaps taps;
    QStringList asked;
    taps.addHandler([&](const NotificationTap& tap) {
        asked << QStringLiteral("notice");
        return tap.payload.contains(u"notice");
    });
    const int space = taps.addHandler([&](const NotificationTap& tap) {
        asked << QStringLiteral("space");
        return tap.payload == u"space";
    });
    taps.addHandler([&](const NotificationTap&) {
        asked << QStringLiteral("late");
        return true;
    });
    QStringList answered;
    taps.setLastAnswer([&](const NotificationTap& tap) { answered << tap.actionId; });

    // The first handler passes because the payload lacks "notice". The second returns true, so
    // neither "late" nor the last answer is reached.
    taps.respond({QString(), QStringLiteral("space")});
    EXPECT_EQ(asked, (QStringList{QStringLiteral("notice"), QStringLiteral("space")}));
    EXPECT_TRUE(answered.isEmpty());

    // A handler taken back is not asked again.
    asked.clear();
    taps.removeHandler(space);
    taps.respond({QString(), QStringLiteral("space")});
    EXPECT_EQ(asked, (QStringList{QStringLiteral("notice"), QStringLiteral("late")}));

    // When every handler passes, the screen answers.
    NotificationTaps only;
    // A separate object is needed, because "late" above takes every tap and would keep the last
    // answer from being reached.
    only.addHandler([&](const NotificationTap&) { return false; });
    only.setLastAnswer([&](const NotificationTap& tap) { answered << tap.actionId; });
    only.respond({QStringLiteral("copy_ip"), QStringLiteral("{}")});
    EXPECT_EQ(answered, QStringList{QStringLiteral("copy_ip")});
}

TEST(NotificationTapsTest, OnlyTheScreenThatStillAnswersIsTakenOff) {
    NotificationTaps taps;
    QStringList answered;
    const int first = taps.setLastAnswer([&](const NotificationTap&) { answered << QStringLiteral("first"); });
    const int second = taps.setLastAnswer([&](const NotificationTap&) { answered << QStringLiteral("second"); });
    // The first screen closes after the second opened: the second keeps answering.
    taps.clearLastAnswer(first);
    taps.respond({});
    taps.clearLastAnswer(second);
    // Both answers are gone by now, so this tap reaches nobody and adds nothing to the list.
    taps.respond({});
    EXPECT_EQ(answered, QStringList{QStringLiteral("second")});
}

// The program's standing answer stays under the screens: each that opens answers while it is
// the last, and once they have closed the standing one answers again.
TEST(NotificationTapsTest, TheAnswerUnderAClosedScreenAnswersAgain) {
    NotificationTaps taps;
    QStringList answered;
    taps.setLastAnswer([&](const NotificationTap&) { answered << QStringLiteral("standing"); });
    const int screen = taps.setLastAnswer([&](const NotificationTap&) { answered << QStringLiteral("screen"); });
    taps.respond({});
    taps.clearLastAnswer(screen);
    taps.respond({});
    EXPECT_EQ(answered, (QStringList{QStringLiteral("screen"), QStringLiteral("standing")}));
}

TEST(NotificationTapsTest, AHandlerThatLeavesWhileAnsweringDoesNotBreakTheTap) {
    NotificationTaps taps;
    // Declared ahead of the lambda, which reads it by reference. It gets its value when addHandler
    // returns, before the first tap.
    int id = 0;
    int later = 0;
    id = taps.addHandler([&](const NotificationTap&) {
        // Changes the handler list while respond is going through it. The tap must still reach the
        // next handler.
        taps.removeHandler(id);
        return false;
    });
    taps.addHandler([&](const NotificationTap&) {
        ++later;
        return true;
    });
    // The first tap passes the leaving handler and reaches the second one. The next tap finds only
    // the second, so later ends at 2.
    taps.respond({});
    taps.respond({});
    EXPECT_EQ(later, 2);
}

} // namespace
} // namespace parvolan
