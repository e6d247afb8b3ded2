/*
 * Checks the rules that turn a received screen-control map into one holding just the keys of its
 * kind, or into nothing. Inputs and expected results are written as JSON text, parsed by one
 * helper and compared as objects, so the order of keys does not matter. The second test ties the
 * builders to the same rules: what they make must come through cleaning unchanged.
 */
#include "app/services/picture_sharing/velk_screen_control.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Malformed text parses to a null document and so to an empty object, which means a typo in a case
// shows up as an empty map and not as a parse error.
QJsonObject mapOf(const char* text) { return QJsonDocument::fromJson(text).object(); }

std::optional<QJsonObject> cleaned(const char* text) { return VelkScreenControl::clean(mapOf(text)); }

TEST(VelkScreenControlTest, CleansEachKindToExactlyItsKeys) {
    struct Case {
        const char* received;
        const char* expected; // null: dropped
    };
    // Positions clamp to 0..1 (x 1.4 becomes 1.0) and deltas to -1..1 (dx -4 becomes -1.0). A
    // coordinate sent as a string is not converted: the whole map is dropped.
    const Case cases[] = {
        {R"({"t": "move", "x": 1.4, "y": -0.2})", R"({"t": "move", "x": 1.0, "y": 0.0})"},
        {R"({"t": "down", "x": "0.5", "y": 0.5})", nullptr},
        {R"({"t": "down", "x": 0.5})", nullptr},
        {R"({"t": "secondary", "x": 0.25, "y": 0.75, "extra": 1})", R"({"t": "secondary", "x": 0.25, "y": 0.75})"},
        {R"({"t": "scroll", "dx": 3, "dy": 0})", R"({"t": "scroll", "dx": 1.0, "dy": 0.0})"},
        {R"({"t": "nudge", "dx": -4, "dy": 0.5})", R"({"t": "nudge", "dx": -1.0, "dy": 0.5})"},
        {R"({"t": "click"})", nullptr},
        {R"({"t": "click", "button": "middle"})", nullptr},
        {R"({"t": "click", "button": "right"})", R"({"t": "click", "button": "right"})"},
        {R"({"t": "press", "x": 0.3})", R"({"t": "press"})"},
        {R"({"t": "openControls", "why": 1})", R"({"t": "openControls"})"},
        {R"({"t": "text", "text": ""})", nullptr},
        {R"({"t": "text", "text": "Привет 你好"})", R"({"t": "text", "text": "Привет 你好"})"},
        {R"({"t": "edit", "key": "F5"})", nullptr},
        {R"({"t": "edit", "key": "selectAll"})", R"({"t": "edit", "key": "selectAll"})"},
        {R"({"t": "shortcut", "key": "spotlight"})", R"({"t": "shortcut", "key": "spotlight"})"},
        {R"({"t": "shortcut", "key": "lock"})", nullptr},
        {R"({"t": "button", "key": "lock"})", R"({"t": "button", "key": "lock"})"},
        {R"({"t": "launch", "key": "copy"})", nullptr},
        {R"({"t": 3})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        const std::optional<QJsonObject> result = cleaned(c.received);
        if (!c.expected) {
            EXPECT_FALSE(result);
            continue;
        }
        // Leaves the whole test before an empty optional is dereferenced, so the cases after a
        // failing one do not run.
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, mapOf(c.expected));
    }
}

TEST(VelkScreenControlTest, TextIsBoundedAndBuildersMakeWhatCleaningKeeps) {
    // The bound is inclusive, and text past it is dropped whole, not cut short.
    EXPECT_TRUE(VelkScreenControl::clean(VelkScreenControl::text(QString(4'000, QLatin1Char('a')))));
    EXPECT_FALSE(VelkScreenControl::clean(VelkScreenControl::text(QString(4'001, QLatin1Char('a')))));
    const QJsonObject built[] = {VelkScreenControl::touch(QStringLiteral("up"), 0.5, 0.5),
                                 VelkScreenControl::secondary(0.1, 0.2), VelkScreenControl::scroll(0.0, -0.3),
                                 VelkScreenControl::nudge(0.1, 0.1), VelkScreenControl::click(),
                                 VelkScreenControl::edit(QStringLiteral("enter")),
                                 VelkScreenControl::button(QStringLiteral("home")),
                                 VelkScreenControl::shortcut(QStringLiteral("copy"))};
    // An empty optional never equals a map, so a builder whose map gets dropped fails here too.
    for (const QJsonObject& map : built)
        EXPECT_EQ(VelkScreenControl::clean(map), map);
    EXPECT_EQ(VelkScreenControl::click().value(QLatin1String("button")).toString(), QStringLiteral("left"));
}

} // namespace
} // namespace parvolan
