// Fingers on another computer's screen, through the gestures alone: what each touch-mode and
// trackpad-mode gesture sends, and how a pinch zooms the local picture, with time moved by hand.

#include "app/presentation/screen/screen_gestures.h"
#include "tests/support/manual_timers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

class ScreenGesturesTest : public ::testing::Test {
protected:
    test::ManualTimers timers;
    ScreenView view{QSizeF(1000, 500)};
    QList<QJsonObject> sent;
    ScreenGestures gestures{view, [this](const QJsonObject& map) { sent.append(map); }, timers.timers()};

    // The kinds sent so far, with a touch's phase as its kind, and then forgets them.
    QStringList kinds() {
        QStringList names;
        for (const QJsonObject& map : std::as_const(sent)) {
            QString name = map.value(QLatin1String("t")).toString();
            if (map.contains(QLatin1String("key")))
                name += QLatin1Char(':') + map.value(QLatin1String("key")).toString();
            if (map.contains(QLatin1String("button")))
                name += QLatin1Char(':') + map.value(QLatin1String("button")).toString();
            names.append(name);
        }
        sent.clear();
        return names;
    }
    static QPointF at(const QJsonObject& map) {
        return {map.value(QLatin1String("x")).toDouble(), map.value(QLatin1String("y")).toDouble()};
    }
    // One finger from `from` by `by` in `steps` moves, `stepUs` apart, starting at `t`.
    std::int64_t slide(int id, QPointF from, QPointF by, int steps, std::int64_t t, std::int64_t stepUs = 16'000) {
        QPointF p = from;
        for (int i = 0; i < steps; ++i) {
            const QPointF step = by / steps;
            p += step;
            t += stepUs;
            gestures.move(id, p, step, t);
        }
        return t;
    }
};

} // namespace

TEST_F(ScreenGesturesTest, TouchModeTapHoldAndDragEachSendWhatTheirFingerMeant) {
    // A quick, still tap clicks where it began.
    gestures.down(1, {100, 100}, 0);
    gestures.move(1, {104, 103}, {4, 3}, 50'000);
    gestures.up(1, {104, 103}, 100'000);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(at(sent[0]), QPointF(0.1, 0.2));
    EXPECT_EQ(at(sent[1]), QPointF(0.1, 0.2));
    EXPECT_EQ(kinds(), (QStringList{"down", "up"}));
    EXPECT_EQ(gestures.tapAt(), QPointF(0.1, 0.2));

    // Held still: one right click where it rests, and nothing when lifted.
    gestures.down(1, {500, 250}, 0);
    timers.advance(ScreenGestures::kHold);
    gestures.up(1, {500, 250}, 600'000);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(at(sent[0]), QPointF(0.5, 0.5));
    EXPECT_EQ(kinds(), QStringList{"secondary"});

    // Moved past the slop: down at the start, moves, up at the lift; a still finger sends nothing.
    gestures.down(1, {100, 100}, 0);
    gestures.move(1, {120, 100}, {20, 0}, 10'000);
    gestures.move(1, {120, 100}, {0, 0}, 20'000);
    timers.advance(1s);
    gestures.up(1, {130, 100}, 30'000);
    EXPECT_EQ(at(sent.first()), QPointF(0.1, 0.2));
    EXPECT_EQ(kinds(), (QStringList{"down", "move", "up"}));
}

TEST_F(ScreenGesturesTest, ASecondFingerEndsTheDragAndPinchesZoomOnlyThePictureHere) {
    gestures.down(1, {100, 100}, 0);
    gestures.move(1, {150, 100}, {50, 0}, 10'000);
    gestures.down(2, {250, 100}, 20'000);
    // The drag lifts at its last place before the two fingers count.
    EXPECT_EQ(kinds(), (QStringList{"down", "move", "up"}));

    // Spreading from 100 to 150 pixels zooms to 1.5 and sends nothing.
    gestures.move(2, {300, 100}, {50, 0}, 30'000);
    EXPECT_DOUBLE_EQ(view.zoom, 1.5);
    EXPECT_TRUE(sent.isEmpty());
    // The picture point under the starting centre stays under the fingers' centre.
    const QPointF focal = QPointF(200, 100);
    EXPECT_NEAR((QPointF(225, 100) - view.pan).x() / view.zoom, focal.x(), 1e-9);
    // Further stops at 4, and the picture still covers its box.
    gestures.move(2, {2000, 100}, {1700, 0}, 40'000);
    EXPECT_DOUBLE_EQ(view.zoom, 4.0);
    EXPECT_GE(view.pan.x(), view.box.width() * (1 - view.zoom));
    EXPECT_LE(view.pan.x(), 0.0);
    gestures.up(1, {150, 100}, 50'000);
    gestures.up(2, {2000, 100}, 50'000);
    EXPECT_TRUE(sent.isEmpty());

    // A gesture that starts as a scroll never zooms, however far the fingers spread later.
    view.whole();
    gestures.down(3, {100, 100}, 0);
    gestures.down(4, {200, 100}, 0);
    gestures.move(3, {100, 120}, {0, 20}, 10'000);
    gestures.move(4, {400, 120}, {200, 20}, 20'000);
    EXPECT_DOUBLE_EQ(view.zoom, 1.0);
    EXPECT_EQ(kinds(), (QStringList{"scroll", "scroll"}));
}

TEST_F(ScreenGesturesTest, TrackpadTapsClickAfterTheWaitAndDoubleTapsClickOrDrag) {
    gestures.setMode(true);
    // One tap: a left click once no second tap can follow.
    gestures.down(1, {500, 250}, 0);
    gestures.up(1, {500, 250}, 100'000);
    EXPECT_TRUE(sent.isEmpty());
    timers.advance(ScreenGestures::kTapWait);
    EXPECT_EQ(kinds(), QStringList{"click:left"});

    // Two quick taps: two left clicks at the second lift, and no late third.
    gestures.down(1, {500, 250}, 0);
    gestures.up(1, {500, 250}, 100'000);
    timers.advance(100ms);
    gestures.down(1, {500, 250}, 200'000);
    gestures.up(1, {500, 250}, 300'000);
    timers.advance(1s);
    EXPECT_EQ(kinds(), (QStringList{"click:left", "click:left"}));

    // A double tap whose second touch slides holds the button, moves it, then lets go.
    gestures.down(1, {500, 250}, 0);
    gestures.up(1, {500, 250}, 100'000);
    gestures.down(1, {500, 250}, 200'000);
    const std::int64_t t = slide(1, {500, 250}, {40, 0}, 4, 200'000);
    gestures.up(1, {540, 250}, t);
    const QStringList drag = kinds();
    ASSERT_GE(drag.size(), 3);
    EXPECT_EQ(drag.first(), QStringLiteral("press"));
    EXPECT_EQ(drag.last(), QStringLiteral("release"));
    for (const QString& between : drag.mid(1, drag.size() - 2))
        EXPECT_EQ(between, QStringLiteral("nudge"));

    // Two fingers tapped together are a right click.
    gestures.down(1, {500, 250}, 0);
    gestures.down(2, {560, 250}, 10'000);
    gestures.up(1, {500, 250}, 100'000);
    gestures.up(2, {560, 250}, 110'000);
    EXPECT_EQ(kinds(), QStringList{"click:right"});
}

TEST_F(ScreenGesturesTest, TrackpadMovesAccelerateSwipesSendOneShortcutAndClosingReleases) {
    gestures.setMode(true);
    // Slow moves (80 ms apart) are sent at gain 0.9; fast ones are capped at 3.4.
    gestures.down(1, {500, 250}, 0);
    slide(1, {500, 250}, {10, 0}, 1, 0, 100'000);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_NEAR(sent[0].value(QLatin1String("dx")).toDouble(), 10 * 0.9 / 1000, 1e-12);
    sent.clear();
    slide(1, {510, 250}, {100, 0}, 1, 100'000, 5'000);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_NEAR(sent[0].value(QLatin1String("dx")).toDouble(), 100 * 3.4 / 1000, 1e-12);
    gestures.up(1, {610, 250}, 400'000);
    sent.clear();

    // Three fingers 56 pixels to the left: the next desktop, once.
    for (int id = 1; id <= 3; ++id)
        gestures.down(id, {300.0 + id * 40, 250}, 0);
    for (int step = 0; step < 10; ++step)
        for (int id = 1; id <= 3; ++id)
            gestures.move(id, {300.0 + id * 40 - step * 10, 250}, {-10, 0}, 10'000 + step * 1000);
    for (int id = 1; id <= 3; ++id)
        gestures.up(id, {0, 250}, 500'000);
    EXPECT_EQ(kinds(), QStringList{"shortcut:spaceRight"});

    // With the picture hidden, a pinch whose centre stays put sends nothing and never zooms.
    gestures.setPadOnly(true);
    gestures.down(1, {400, 250}, 0);
    gestures.down(2, {500, 250}, 0);
    for (int step = 1; step <= 25; ++step) {
        gestures.move(2, {500.0 + step * 4, 250}, {4, 0}, step * 10'000);
        gestures.move(1, {400.0 - step * 4, 250}, {-4, 0}, step * 10'000 + 5'000);
    }
    EXPECT_DOUBLE_EQ(view.zoom, 1.0);
    EXPECT_TRUE(sent.isEmpty());
    gestures.up(1, {300, 250}, 900'000);
    gestures.up(2, {600, 250}, 900'000);
    sent.clear();

    // Closing in the middle of a double-tap drag lets the button go.
    gestures.down(1, {500, 250}, 0);
    gestures.up(1, {500, 250}, 50'000);
    gestures.down(1, {500, 250}, 100'000);
    slide(1, {500, 250}, {30, 0}, 3, 100'000);
    sent.clear();
    gestures.end();
    EXPECT_EQ(kinds(), QStringList{"release"});
}

#include "app/presentation/screen/phone_screen_input.h"
#include "app/presentation/screen/velk_screen_viewer.h"

namespace {

class PhoneScreenInputTest : public ::testing::Test {
protected:
    test::ManualTimers timers;
    ScreenView view{QSizeF(500, 1000)};
    QList<QJsonObject> sent;
    PhoneScreenInput input{view, [this](const QJsonObject& map) { sent.append(map); }, timers.timers()};

    QStringList take() {
        QStringList names;
        for (const QJsonObject& map : std::as_const(sent))
            names.append(map.value(QLatin1String("t")).toString() +
                         (map.contains(QLatin1String("key")) ? QLatin1Char(':') + map.value(QLatin1String("key")).toString()
                                                             : QString()));
        sent.clear();
        return names;
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}, bool repeat = false) {
        return input.key(key, modifiers, text, repeat, [] { return QString(5000, QLatin1Char('x')); }, [this] { ++closed; });
    }
    int closed = 0;
};

} // namespace

TEST_F(PhoneScreenInputTest, OnePointerTapsAndSwipesWhileTheButtonsAreBackAndHome) {
    input.pointerDown(1, {250, 500});
    input.pointerDown(2, {10, 10});
    input.pointerMove(1, {250, 500});
    input.pointerMove(1, {300, 500});
    input.pointerUp(2, {10, 10});
    input.pointerUp(1, {300, 600});
    EXPECT_EQ(take(), (QStringList{"down", "move", "up"}));
    EXPECT_FALSE(input.finger());
    // A right click is Back, a middle one Home, and neither touches the screen.
    input.pointerDown(3, {100, 100}, Qt::RightButton);
    input.pointerDown(3, {100, 100}, Qt::MiddleButton);
    EXPECT_EQ(take(), (QStringList{"button:back", "button:home"}));
}

TEST_F(PhoneScreenInputTest, AWheelScrollIsASwipeFromOnePlaceThatStartsAgainBeforeItLeavesTheScreen) {
    // A scroll down pushes the finger up, and the swipe lifts once 140 ms pass without a turn.
    input.wheel({250, 500}, {0, 100});
    ASSERT_EQ(sent.size(), 2);
    EXPECT_NEAR(sent[1].value("y").toDouble(), 0.4, 1e-12);
    timers.advance(std::chrono::milliseconds(139));
    input.wheel({250, 500}, {0, 100});
    timers.advance(PhoneScreenInput::kWheelLift);
    EXPECT_EQ(take(), (QStringList{"down", "move", "move", "up"}));
    timers.advance(std::chrono::seconds(1));
    EXPECT_TRUE(sent.isEmpty());

    // A drag that would reach x = 0.99 lifts at its last place and starts again from its start.
    input.panStart({450, 500});
    input.panUpdate({450, 500}, {40, 0});
    sent.clear();
    input.panUpdate({450, 500}, {10, 0});
    ASSERT_EQ(take(), (QStringList{"up", "down", "move"}));
    input.lift();
    EXPECT_EQ(take(), QStringList{"up"});
}

TEST_F(PhoneScreenInputTest, KeysTypeEnterSendsAsThePreferenceSaysAndCtrlPastesOrCloses) {
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_TRUE(key(Qt::Key_Return, Qt::ShiftModifier));
    input.setEnterSends(false);
    EXPECT_TRUE(key(Qt::Key_Enter));
    EXPECT_EQ(take(), (QStringList{"edit:send", "edit:enter", "edit:enter"}));
    // Escape is Back once, however long it is held.
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_TRUE(key(Qt::Key_Escape, Qt::NoModifier, {}, true));
    EXPECT_EQ(take(), QStringList{"button:back"});
    // Ctrl+V pastes at most 4,000 characters and never a "v"; Ctrl+W closes; Ctrl+K does nothing.
    EXPECT_TRUE(key(Qt::Key_V, Qt::ControlModifier, "\x16"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("text").toString().size(), 4000);
    sent.clear();
    EXPECT_TRUE(key(Qt::Key_W, Qt::ControlModifier));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(key(Qt::Key_K, Qt::ControlModifier, "\x0b"));
    EXPECT_TRUE(key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ö")));
    EXPECT_EQ(take(), QStringList{"text"});
}

TEST(VelkScreenViewerWheel, AWheelTurnedTowardThePersonSwipesUpSoThePhoneScrollsDown) {
    // Qt's angle is negative toward the person; left and right follow the same rule.
    struct Case {
        QPointF angle;
        QPointF finger;
    };
    for (const Case& c : {Case{{0, -120}, {0.5, 0.38}}, Case{{0, 120}, {0.5, 0.62}}, Case{{-50, 0}, {0.4, 0.5}}}) {
        test::ManualTimers timers;
        VelkScreenViewer viewer(nullptr, nullptr, timers.timers());
        viewer.setBox(500, 1000);
        viewer.wheel(250, 500, c.angle.x(), c.angle.y());
        ASSERT_TRUE(viewer.fingerShown());
        EXPECT_NEAR(viewer.fingerX(), c.finger.x(), 1e-12) << c.angle.x() << ',' << c.angle.y();
        EXPECT_NEAR(viewer.fingerY(), c.finger.y(), 1e-12) << c.angle.x() << ',' << c.angle.y();
    }
}

TEST(VelkScreenViewerWheel, ATrackpadPanPutsTheFingerDownFollowsTheFingersAndLiftsAtItsEnd) {
    test::ManualTimers timers;
    VelkScreenViewer viewer(nullptr, nullptr, timers.timers());
    viewer.setBox(500, 1000);
    viewer.wheel(250, 500, 0, 0, 0, 0, Qt::ScrollBegin);
    ASSERT_TRUE(viewer.fingerShown());
    EXPECT_NEAR(viewer.fingerY(), 0.5, 1e-12);
    // Fingers moving up by 100 pixels take the finger with them.
    viewer.wheel(250, 500, 0, -120, 0, -100, Qt::ScrollUpdate);
    EXPECT_NEAR(viewer.fingerY(), 0.4, 1e-12);
    // A pan does not lift on the wheel's time, and its coasting moves nothing.
    timers.advance(std::chrono::seconds(1));
    viewer.wheel(250, 500, 0, -120, 0, -100, Qt::ScrollMomentum);
    ASSERT_TRUE(viewer.fingerShown());
    EXPECT_NEAR(viewer.fingerY(), 0.4, 1e-12);
    viewer.wheel(250, 500, 0, 0, 0, 0, Qt::ScrollEnd);
    EXPECT_FALSE(viewer.fingerShown());
}
