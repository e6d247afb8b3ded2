// Remote input's maps turned into events: positions, click counts, drags, scrolls, text in
// chunks, the key tables, and the owner's setting asked at every map.
#include "host/screen/remote_input.h"
#include "tests/host/screen/recording_injector.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace parvolan::screen;

namespace {

// Maps go through a real RemoteInput into the recorder, on a default screen of 1512 by 982, so a
// position of 0.5, 0.5 is recorded as 756,491. Time is the plain number `now`, which stands still
// unless a test moves it.
class RemoteInputTest : public ::testing::Test {
protected:
    fakes::RecordingInjector injector;
    bool allowed = true;
    double now = 100.0;
    int opened = 0;
    // Declared last because it holds a pointer to the injector and callbacks that read the members
    // above. The setting and the clock are read through callbacks, so a test can change either
    // between two maps. The last callback counts its calls and answers true.
    RemoteInput input{{&injector, [this] { return allowed; }, [this] { return now; }, 0.5,
                       [this] { return ++opened > 0; }}};

    bool send(const QVariantMap& map) { return input.input(map); }
    static QVariantMap at(const char* kind, double x, double y) {
        return {{"t", QString::fromLatin1(kind)}, {"x", x}, {"y", y}};
    }
};

TEST_F(RemoteInputTest, WithControlNotAllowedOnlyOpenControlsIsCarriedOut) {
    allowed = false;
    // One map for each kind of input, so that a kind which skipped the check of the setting would
    // show up by its name.
    const QList<QVariantMap> maps = {at("down", 0.5, 0.5), at("move", 0.5, 0.5), at("up", 0.5, 0.5),
                                     {{"t", "click"}}, {{"t", "scroll"}, {"dy", 0.1}}, {{"t", "text"}, {"text", "hi"}},
                                     {{"t", "edit"}, {"key", "send"}}, {{"t", "shortcut"}, {"key", "copy"}},
                                     {{"t", "button"}, {"key", "wake"}}, {{"t", "press"}}};
    for (const QVariantMap& map : maps)
        EXPECT_FALSE(send(map)) << map.value("t").toString().toStdString();
    EXPECT_TRUE(injector.events.isEmpty());
    EXPECT_TRUE(send({{"t", "openControls"}}));
    // Opening the controls goes through the callback and not the injector, and works while control
    // is off: it is the way to turn control on.
    EXPECT_EQ(opened, 1);
    // Turned on while watching: the very next map goes through.
    allowed = true;
    EXPECT_TRUE(send(at("move", 0.5, 0.5)));
}

TEST_F(RemoteInputTest, MalformedMapsAreRefusedAndPostNothing) {
    // Covers a missing or unknown kind, coordinates that are text, a boolean or absent, numbers
    // that are not finite, empty text, and key names outside the tables. NaN needs a case of its
    // own, since comparing against the edges does not catch it.
    const QList<QVariantMap> maps = {
        {}, {{"t", 3}}, {{"t", "wiggle"}}, {{"t", "down"}, {"x", "0.5"}, {"y", 0.5}}, {{"t", "down"}, {"x", 0.5}},
        {{"t", "move"}, {"x", qQNaN()}, {"y", 0.5}}, {{"t", "scroll"}, {"dy", qInf()}},
        {{"t", "nudge"}, {"dx", qQNaN()}}, {{"t", "text"}}, {{"t", "text"}, {"text", ""}},
        {{"t", "edit"}, {"key", "F5"}}, {{"t", "shortcut"}, {"key", "print"}}, {{"t", "button"}, {"key", "power"}},
        {{"t", "down"}, {"x", true}, {"y", 0.5}}};
    for (const QVariantMap& map : maps)
        EXPECT_FALSE(send(map)) << QVariant(map).toString().toStdString();
    EXPECT_TRUE(injector.events.isEmpty());
}

TEST_F(RemoteInputTest, PositionsAreClampedToTheScreensEdges) {
    // An origin away from zero shows that it is added after scaling: 1.7 is clamped to 1 and gives
    // 100 + 1 * 1000 = 1100, and -0.2 is clamped to 0 and gives 50. The second map uses integers,
    // which are accepted as well as doubles.
    injector.screen = QRectF(100, 50, 1000, 500);
    EXPECT_TRUE(send(at("move", 1.7, -0.2)));
    EXPECT_TRUE(send({{"t", "move"}, {"x", 0}, {"y", 1}}));
    EXPECT_EQ(injector.events, (QStringList{"moved 1100,50", "moved 100,550"}));
}

// The presses come 0.2 s apart, inside the 0.5 s limit, so the count goes 1, 2, 3 and then stays
// at 3. The fifth press is just as quick but lands at x 764 instead of 756, so distance alone
// resets it. The sixth is in the same place but 0.6 s later, so time alone resets it.
TEST_F(RemoteInputTest, QuickPressesInPlaceCountUpToThreeAndAPressFarAwayStartsAgain) {
    for (int i = 0; i < 4; ++i) {
        send(at("down", 0.5, 0.5));
        send(at("up", 0.5, 0.5));
        now += 0.2;
    }
    // 8 pixels away: a new first click.
    send({{"t", "down"}, {"x", (756.0 + 8) / 1512}, {"y", 0.5}});
    send({{"t", "up"}, {"x", (756.0 + 8) / 1512}, {"y", 0.5}});
    now += 0.6; // slower than a double click
    send({{"t", "down"}, {"x", (756.0 + 8) / 1512}, {"y", 0.5}});
    EXPECT_EQ(injector.clickCounts, (QList<int>{1, 2, 3, 3, 1, 1}));
}

// The lone release leaves its place and time behind as if a click had ended there, so the press
// that follows at the same moment is reported as the second.
TEST_F(RemoteInputTest, AReleaseWithoutPressPostsNothingButCountsTowardTheNextClick) {
    send(at("up", 0.5, 0.5));
    EXPECT_TRUE(injector.events.isEmpty());
    send(at("down", 0.5, 0.5));
    EXPECT_EQ(injector.clickCounts, (QList<int>{2}));
}

// A press first moves the pointer to its place, hence the second "moved 378,491". The nudge starts
// from where the drag left the pointer: 756 + 0.1 * 1512 = 907.2. A cancel must let the button go,
// at its own position, or the desktop would be left dragging; the move after it is a plain one.
TEST_F(RemoteInputTest, MovesDragOnlyWhileTheButtonIsDown) {
    send(at("move", 0.25, 0.5));
    send(at("down", 0.25, 0.5));
    send(at("move", 0.5, 0.5));
    send({{"t", "nudge"}, {"dx", 0.1}});
    send(at("cancel", 0.5, 0.5));
    send(at("move", 0.75, 0.5));
    EXPECT_EQ(injector.events, (QStringList{"moved 378,491", "moved 378,491", "leftDown 378,491", "leftDragged 756,491",
                                            "leftDragged 907.2,491", "leftUp 756,491", "moved 1134,491"}));
}

// From 756 a nudge of a whole width would reach 2268 and stops at 1511, the last pixel, whereas an
// absolute position of 1 maps to the edge itself. The second nudge starts from the recorded 1511
// and stops at 0 instead of -491.
TEST_F(RemoteInputTest, NudgeStopsOnePixelInsideTheEdge) {
    injector.at = {756, 491};
    EXPECT_TRUE(send({{"t", "nudge"}, {"dx", 1.0}}));
    EXPECT_TRUE(send({{"t", "nudge"}, {"dy", -1.0}}));
    EXPECT_EQ(injector.events, (QStringList{"moved 1511,491", "moved 1511,0"}));
}

TEST_F(RemoteInputTest, ClicksPressesAndSecondaryWorkAtThePointer) {
    injector.at = {10, 20};
    send({{"t", "click"}, {"button", "right"}});
    // A button name other than "right" here falls back to a left click, the first leftDown and
    // leftUp pair below.
    send({{"t", "click"}, {"button", "middle"}});
    send({{"t", "press"}});
    send({{"t", "release"}});
    // The button is already up, so this second release posts nothing.
    send({{"t", "release"}});
    send(at("secondary", 0.5, 0.5));
    EXPECT_EQ(injector.events,
              (QStringList{"rightDown 10,20", "rightUp 10,20", "leftDown 10,20", "leftUp 10,20", "leftDown 10,20",
                           "leftUp 10,20", "moved 756,491", "rightDown 756,491", "rightUp 756,491"}));
}

// Fractions are scaled by the matching side: 0.1 * 982 = 98.2 becomes 98, and -0.25 * 1512 = -378.
// The recorder writes the vertical amount first.
TEST_F(RemoteInputTest, ScrollIsInPixelsOfTheScreenRoundedHalvesAway) {
    EXPECT_TRUE(send({{"t", "scroll"}, {"dy", 0.1}}));
    EXPECT_TRUE(send({{"t", "scroll"}, {"dx", -0.25}, {"dy", -0.1}}));
    EXPECT_EQ(injector.events, (QStringList{"scroll 98,0", "scroll -98,-378"}));
}

TEST_F(RemoteInputTest, TextGoesInChunksThatNeverSplitACharacterAndLineBreaksPressReturn) {
    const QString ret = QStringLiteral("key %1+0").arg(XK_Return, 0, 16);
    send({{"t", "text"}, {"text", "ab\ncd"}});
    EXPECT_EQ(injector.events, (QStringList{"type ab", ret, "type cd"}));
    injector.events.clear();
    // A carriage return with a line feed counts as one break and a lone carriage return as
    // another, so two Returns are pressed and not three.
    send({{"t", "text"}, {"text", "x\r\ny\rz"}});
    EXPECT_EQ(injector.events, (QStringList{"type x", ret, "type y", ret, "type z"}));
    injector.events.clear();
    send({{"t", "text"}, {"text", QString(30, QLatin1Char('q'))}});
    EXPECT_EQ(injector.events, (QStringList{"type " + QString(16, 'q'), "type " + QString(14, 'q')}));
    injector.events.clear();
    // Fifteen units and then a two-unit emoji: it stays whole in the first chunk.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Chunks hold 16 UTF-16 units, and the emoji's first half would be the sixteenth. Cutting
    // there would type half a surrogate pair, so this chunk grows to 17 units and the remaining
    // letters follow in the next.
    send({{"t", "text"}, {"text", QString(15, 'q') + emoji + "Привет"}});
    EXPECT_EQ(injector.events, (QStringList{"type " + QString(15, 'q') + emoji, QString::fromUtf8("type Привет")}));
}

TEST_F(RemoteInputTest, EditKeysShortcutsAndButtonsUseTheDesktopsKeys) {
    struct Case {
        QVariantMap map;
        KeyChord expected;
    };
    const QList<Case> cases = {
        {{{"t", "edit"}, {"key", "send"}}, {XK_Return, {}}},
        {{{"t", "edit"}, {"key", "backspace"}}, {XK_BackSpace, {}}},
        {{{"t", "edit"}, {"key", "selectAll"}}, {XK_a, Modifier::Control}},
        {{{"t", "shortcut"}, {"key", "copy"}}, {XK_c, Modifier::Control}},
        {{{"t", "shortcut"}, {"key", "redo"}}, {XK_z, Modifier::Control | Modifier::Shift}},
        {{{"t", "shortcut"}, {"key", "switchApp"}}, {XK_Tab, Modifier::Alt}},
        {{{"t", "shortcut"}, {"key", "spaceRight"}}, {XK_Right, Modifier::Control | Modifier::Alt}},
        {{{"t", "button"}, {"key", "volumeUp"}}, {XF86XK_AudioRaiseVolume, {}}},
        {{{"t", "button"}, {"key", "lock"}}, {XK_l, Modifier::Super}},
    };
    for (const Case& c : cases) {
        injector.events.clear();
        EXPECT_TRUE(send(c.map));
        // Built in the format RecordingInjector::press writes, so a change to one must be made to
        // the other.
        EXPECT_EQ(injector.events,
                  QStringList{QStringLiteral("key %1+%2").arg(c.expected.keysym, 0, 16).arg(int(c.expected.modifiers))})
            << c.map.value("key").toString().toStdString();
    }
    injector.events.clear();
    injector.at = {5, 6};
    // Waking presses no key: it posts a move to where the pointer already is, which is activity
    // without a visible effect.
    EXPECT_TRUE(send({{"t", "button"}, {"key", "wake"}}));
    EXPECT_EQ(injector.events, QStringList{"moved 5,6"});
    // Every name the watcher may send has a key here.
    EXPECT_EQ(RemoteInput::editKeys().size(), 13);
    // Changing either table means changing its count here, and the cases above try just some of
    // the names.
    EXPECT_EQ(RemoteInput::shortcuts().size(), 14);
}

} // namespace
