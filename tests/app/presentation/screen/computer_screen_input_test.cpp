// The mouse and keyboard on another computer's picture: where clicks land through pan and zoom,
// what the wheel scrolls, which keys become edit keys, shortcuts or text, and the hidden field
// that input methods type into, and the picture kept in sight above an on-screen keyboard.

#include "app/presentation/screen/computer_screen_input.h"
#include "app/presentation/screen/velk_computer_screen.h"
#include "app/presentation/screen/velk_rail_fit.h"
#include "tests/support/manual_timers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvolan;

namespace {

class ComputerScreenInputTest : public ::testing::Test {
protected:
    ScreenView view{QSizeF(1000, 500)};
    QList<QJsonObject> sent;
    ComputerScreenInput input{view, [this](const QJsonObject& map) { sent.append(map); }};

    QJsonObject only() {
        EXPECT_EQ(sent.size(), 1);
        return sent.isEmpty() ? QJsonObject() : sent.takeFirst();
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        return input.key(key, modifiers, text, [] { return QString(5000, QLatin1Char('p')); });
    }
};

} // namespace

TEST_F(ComputerScreenInputTest, TheMouseLandsWhereThePictureShowsThroughPanAndZoom) {
    view.zoom = 2;
    view.pan = {-500, -250};
    input.mouseDown({500, 250}, false);
    // The middle of the box shows the screen's middle at this zoom and pan.
    EXPECT_EQ(only(), (QJsonObject{{"t", "down"}, {"x", 0.5}, {"y", 0.5}}));
    input.mouseMove({500, 250});
    EXPECT_TRUE(sent.isEmpty());
    input.mouseUp({1000, 500});
    EXPECT_EQ(only(), (QJsonObject{{"t", "up"}, {"x", 0.75}, {"y", 0.75}}));

    // Hovering moves the remote pointer without a button; a right click is one secondary.
    view.whole();
    input.mouseMove({100, 100});
    EXPECT_EQ(only(), (QJsonObject{{"t", "move"}, {"x", 0.1}, {"y", 0.2}}));
    input.mouseDown({2000, -5}, true);
    EXPECT_EQ(only(), (QJsonObject{{"t", "secondary"}, {"x", 1.0}, {"y", 0.0}}));
    input.mouseUp({0, 0});
    EXPECT_TRUE(sent.isEmpty());

    // A wheel scroll of 120 down at zoom 2 is 0.12 of the screen; nothing while the box has no area.
    view.zoom = 2;
    input.wheel({0, 120});
    EXPECT_EQ(only(), (QJsonObject{{"t", "scroll"}, {"dx", 0.0}, {"dy", -0.12}}));
    view.box = {};
    input.wheel({0, 120});
    input.pan({5, 5});
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(ComputerScreenInputTest, KeysBecomeEditKeysShortcutsOrTextAndCtrlVTypesTheClipboard) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QJsonObject sent;
    };
    const QList<Case> cases{
        {Qt::Key_Tab, Qt::NoModifier, "\t", {{"t", "edit"}, {"key", "tab"}}},
        {Qt::Key_Tab, Qt::ControlModifier, {}, {{"t", "shortcut"}, {"key", "switchApp"}}},
        {Qt::Key_A, Qt::ControlModifier, "\x01", {{"t", "edit"}, {"key", "selectAll"}}},
        {Qt::Key_C, Qt::ControlModifier, "\x03", {{"t", "shortcut"}, {"key", "copy"}}},
        {Qt::Key_Return, Qt::NoModifier, "\r", {{"t", "edit"}, {"key", "enter"}}},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", {{"t", "edit"}, {"key", "escape"}}},
        {Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ж"), {{"t", "text"}, {"text", "ж"}}},
        {Qt::Key_Q, Qt::ShiftModifier, "Q", {{"t", "text"}, {"text", "Q"}}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(key(c.key, c.modifiers, c.text)) << c.key;
        EXPECT_EQ(only(), c.sent) << c.key;
    }
    // Ctrl with an unlisted key, and keys without a printable character, send nothing.
    EXPECT_FALSE(key(Qt::Key_K, Qt::ControlModifier, "\x0b"));
    EXPECT_FALSE(key(Qt::Key_F5));
    EXPECT_FALSE(key(Qt::Key_Delete + 1000, Qt::NoModifier, QStringLiteral("\x7f")));
    EXPECT_TRUE(sent.isEmpty());
    // Ctrl+V types the clipboard, cut to 4,000 characters, and never a "v".
    EXPECT_TRUE(key(Qt::Key_V, Qt::ControlModifier, "\x16"));
    EXPECT_EQ(only().value("text").toString(), QString(4000, QLatin1Char('p')));
}

TEST_F(ComputerScreenInputTest, TheHiddenFieldSendsBackspacesForTheSentinelAndWholeComposedText) {
    const QString sentinel = ComputerScreenInput::kSentinel;
    input.typed(sentinel);
    EXPECT_TRUE(sent.isEmpty());
    // Backspace on the bare sentinel leaves one zero-width space.
    input.typed(sentinel.left(1));
    EXPECT_EQ(only(), (QJsonObject{{"t", "edit"}, {"key", "backspace"}}));
    // An accented letter composed by an input method arrives as one text.
    input.typed(sentinel + QStringLiteral("é"));
    EXPECT_EQ(only(), (QJsonObject{{"t", "text"}, {"text", "é"}}));
    // The panel's Escape is an edit key; its other rows are shortcuts.
    input.choose(QStringLiteral("escape"));
    EXPECT_EQ(only(), (QJsonObject{{"t", "edit"}, {"key", "escape"}}));
    input.choose(QStringLiteral("missionControl"));
    EXPECT_EQ(only(), (QJsonObject{{"t", "shortcut"}, {"key", "missionControl"}}));
    // Closing with the button down lets it go where it was last.
    input.mouseDown({100, 100}, false);
    sent.clear();
    input.end();
    EXPECT_EQ(only(), (QJsonObject{{"t", "up"}, {"x", 0.1}, {"y", 0.2}}));
}

namespace {

// The rail of the floating screen window, as its groups' priorities (close, keep on top | back,
// home, recents | screenshot, record, enter, quality | one ability | volume up/down,
// notifications, quick, lock, shot, power).
const VelkRailFit::Counts kRail{{0, 9}, {1, 1, 2}, {3, 4, 6, 10}, {5}, {7, 7, 8, 8, 11, 12, 12}};

QList<int> visibleOf(const VelkRailFit& fit) {
    QList<int> visible;
    for (int g = 0; g < kRail.size(); ++g)
        visible.append(int(kRail[g].size()) - int(std::count_if(fit.hidden.begin(), fit.hidden.end(),
                                                                   [g](const auto& pair) { return pair.first == g; })));
    return visible;
}

} // namespace

TEST(VelkRailFit, TheLargestSizeThatFitsWinsAndThenTheLeastNeededButtonsMoveToMore) {
    const QList<int> all{2, 3, 4, 1, 7};
    // Tall: everything at 40; room only at 36: 36, not 34.
    EXPECT_EQ(VelkRailFit::fit(kRail, 2000).size, 40);
    EXPECT_TRUE(VelkRailFit::fit(kRail, 2000).hidden.isEmpty());
    const double at36 = VelkRailFit::need(all, 36);
    EXPECT_EQ(VelkRailFit::fit(kRail, at36).size, 36);
    EXPECT_TRUE(VelkRailFit::fit(kRail, at36).hidden.isEmpty());

    // Too short even at 34: power goes first, then shot, then lock, then the quality item, then
    // "Keep over other apps". (One hidden button makes no room: the "More" button takes more.)
    const QList<QPair<int, int>> order{{4, 6}, {4, 5}, {4, 4}, {2, 3}, {0, 1}};
    VelkRailFit::Hidden expected{order.first()};
    for (const auto& next : order.mid(1)) {
        expected.insert(next);
        QList<int> visible = all;
        for (const auto& pair : expected)
            --visible[pair.first];
        const VelkRailFit fit = VelkRailFit::fit(kRail, VelkRailFit::need(visible, 34, true));
        EXPECT_EQ(fit.size, 34);
        EXPECT_EQ(fit.hidden, expected);
    }
    // Nothing fits: every candidate hides, and close never does.
    const VelkRailFit squeezed = VelkRailFit::fit(kRail, 10);
    EXPECT_FALSE(squeezed.hidden.contains({0, 0}));
    EXPECT_EQ(visibleOf(squeezed), (QList<int>{1, 0, 0, 0, 0}));
    // A group with nothing left takes no pill and no gap.
    EXPECT_DOUBLE_EQ(VelkRailFit::need({1, 0}, 34), VelkRailFit::need({1}, 34));
}

// An on-screen keyboard over the page's foot: the picture slides up just enough that the place
// last tapped stays 48 pixels above it, through the pan and zoom, and not at all without one.
TEST(VelkComputerScreenKeyboard, TheTappedPlaceStaysAboveAnOnScreenKeyboard) {
    test::ManualTimers timers;
    VelkComputerScreen page(nullptr, nullptr, timers.timers());
    page.setBox(1000, 500);
    const QRectF keyboard(0, 600, 1200, 300);
    // Nothing tapped yet: nothing to keep in sight.
    page.setKeyboard(keyboard, 900, 200);
    EXPECT_EQ(page.keyboardLift(), 0);

    // A tap at 0.8 of the picture's height stands at 200 + 400 = 600, 48 short of 552.
    page.fingerDown(1, 500, 400, 0);
    page.fingerUp(1, 500, 400, 50'000);
    EXPECT_DOUBLE_EQ(page.keyboardLift(), 48);

    struct Case {
        QRectF keyboard;
        double boxTop;
        double lift;
    };
    for (const Case& c : {Case{QRectF(), 200, 0},                     // hidden
                          Case{QRectF(0, 900, 1200, 300), 200, 0},    // below the page
                          Case{QRectF(0, 800, 1200, 100), 200, 0},    // low enough already
                          Case{QRectF(0, 450, 1200, 450), 200, 198},  // 600 − (900 − 450 − 48)
                          Case{QRectF(0, 600, 1200, 300), 0, 0}}) {   // the box at the top
        page.setKeyboard(c.keyboard, 900, c.boxTop);
        EXPECT_DOUBLE_EQ(page.keyboardLift(), c.lift) << c.keyboard.top() << ' ' << c.boxTop;
    }

    // Zoomed in twice and panned up by 250, the same tap shows at 200 − 250 + 800 = 750.
    ScreenView view;
    view.box = QSizeF(1000, 500);
    view.zoom = 2;
    view.pan = {-500, -250};
    EXPECT_DOUBLE_EQ(VelkComputerScreen::liftFor(view, QPointF(0.5, 0.8), 200, 900, 300), 750 - 552);
    EXPECT_EQ(VelkComputerScreen::liftFor(view, std::nullopt, 200, 900, 300), 0);
}
