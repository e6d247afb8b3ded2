/*
 * Builds the small JSON maps that stand for pointer, text and key actions, and rebuilds received
 * ones into a known form. The builders put in whatever they are given; the checking is done in
 * clean, which reads the kind from "t", tests the values that kind takes and makes a new map
 * through the same helpers. Keys are checked against fixed sets of names. No state is kept between
 * calls.
 */
#include "app/services/picture_sharing/velk_screen_control.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kT = QStringLiteral("t");

// These names are themselves kinds: a touch carries its phase in "t", with no field of its own for
// it.
const QSet<QString>& phases() {
    static const QSet<QString> names{QStringLiteral("down"), QStringLiteral("move"), QStringLiteral("up"),
                                     QStringLiteral("cancel")};
    return names;
}

// Some names recur elsewhere: "home" is also a button and "up" and "down" are also touch phases.
// The kind decides which set a name is looked up in, so the sets must stay apart.
const QSet<QString>& editKeys() {
    static const QSet<QString> names{
        QStringLiteral("backspace"), QStringLiteral("delete"), QStringLiteral("enter"), QStringLiteral("send"),
        QStringLiteral("tab"),       QStringLiteral("left"),   QStringLiteral("right"), QStringLiteral("up"),
        QStringLiteral("down"),      QStringLiteral("home"),   QStringLiteral("end"),   QStringLiteral("escape"),
        QStringLiteral("selectAll")};
    return names;
}

const QSet<QString>& buttonKeys() {
    static const QSet<QString> names{
        QStringLiteral("back"),  QStringLiteral("home"), QStringLiteral("recents"),  QStringLiteral("notifications"),
        QStringLiteral("quick"), QStringLiteral("power"), QStringLiteral("lock"),    QStringLiteral("shot"),
        QStringLiteral("volumeUp"), QStringLiteral("volumeDown"), QStringLiteral("wake")};
    return names;
}

// A new shortcut has to be added here as well, or clean drops it even though the builder accepts
// it.
const QSet<QString>& shortcutKeys() {
    static const QSet<QString> names{
        QStringLiteral("copy"),        QStringLiteral("cut"),         QStringLiteral("paste"),
        QStringLiteral("undo"),        QStringLiteral("redo"),        QStringLiteral("find"),
        QStringLiteral("switchApp"),   QStringLiteral("spotlight"),   QStringLiteral("closeWindow"),
        QStringLiteral("missionControl"), QStringLiteral("desktop"),  QStringLiteral("spaceLeft"),
        QStringLiteral("spaceRight"),  QStringLiteral("appWindows")};
    return names;
}

// Order matters to the caller: each name goes with the number right after it.
QJsonObject pair(const QString& kind, const char* a, double first, const char* b, double second) {
    return QJsonObject{{kT, kind}, {QLatin1String(a), first}, {QLatin1String(b), second}};
}

QJsonObject keyed(const QString& kind, const QString& key) {
    return QJsonObject{{kT, kind}, {QStringLiteral("key"), key}};
}

// Both values finite numbers, each clamped to [low, high].
std::optional<std::pair<double, double>> numbers(const QJsonObject& map, const char* a, const char* b, double low) {
    const QJsonValue first = map.value(QLatin1String(a));
    const QJsonValue second = map.value(QLatin1String(b));
    // A missing value or a number written as a string fails isDouble. The finite test has to come
    // before the clamp, because NaN passes through std::clamp unchanged and infinity would turn
    // into a plausible edge value.
    if (!first.isDouble() || !second.isDouble() || !std::isfinite(first.toDouble()) || !std::isfinite(second.toDouble()))
        return std::nullopt;
    // With low 0.0 a point of 1.4 and -0.2 becomes 1.0 and 0.0; with low -1.0 a delta of -3
    // becomes -1.0.
    return std::pair{std::clamp(first.toDouble(), low, 1.0), std::clamp(second.toDouble(), low, 1.0)};
}

// The match is exact and case-sensitive, so "Enter" is refused where "enter" passes.
std::optional<QJsonObject> keyIn(const QJsonObject& map, const QString& kind, const QSet<QString>& allowed) {
    const QJsonValue key = map.value(QLatin1String("key"));
    if (!key.isString() || !allowed.contains(key.toString()))
        return std::nullopt;
    return keyed(kind, key.toString());
}

} // namespace

// Neither the phase nor the coordinates are checked here; a phase outside the four names gives a
// map that clean refuses.
QJsonObject VelkScreenControl::touch(const QString& phase, double x, double y) { return pair(phase, "x", x, "y", y); }
QJsonObject VelkScreenControl::secondary(double x, double y) { return pair(QStringLiteral("secondary"), "x", x, "y", y); }
QJsonObject VelkScreenControl::scroll(double dx, double dy) { return pair(QStringLiteral("scroll"), "dx", dx, "dy", dy); }
QJsonObject VelkScreenControl::nudge(double dx, double dy) { return pair(QStringLiteral("nudge"), "dx", dx, "dy", dy); }

QJsonObject VelkScreenControl::click(bool right) {
    return QJsonObject{{kT, QStringLiteral("click")}, {QStringLiteral("button"), right ? QStringLiteral("right") : QStringLiteral("left")}};
}

QJsonObject VelkScreenControl::text(const QString& text) {
    return QJsonObject{{kT, QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject VelkScreenControl::edit(const QString& key) { return keyed(QStringLiteral("edit"), key); }
QJsonObject VelkScreenControl::button(const QString& key) { return keyed(QStringLiteral("button"), key); }
QJsonObject VelkScreenControl::shortcut(const QString& key) { return keyed(QStringLiteral("shortcut"), key); }

// Copies nothing wholesale: each branch builds a new map, so extra fields, such as the "type" and
// "stream" that VelkCamera::sendInput adds, do not come through.
std::optional<QJsonObject> VelkScreenControl::clean(const QJsonObject& received) {
    const QJsonValue kindValue = received.value(kT);
    if (!kindValue.isString())
        return std::nullopt;
    const QString kind = kindValue.toString();
    if (phases().contains(kind) || kind == QLatin1String("secondary")) {
        // Positions are fractions from 0 to 1, so the lower bound is 0.0; a point outside lands on
        // the nearest edge instead of being refused.
        const auto point = numbers(received, "x", "y", 0.0);
        return point ? std::optional(pair(kind, "x", point->first, "y", point->second)) : std::nullopt;
    }
    if (kind == QLatin1String("scroll") || kind == QLatin1String("nudge")) {
        // Movements have a direction, so they may run from -1 to 1.
        const auto delta = numbers(received, "dx", "dy", -1.0);
        return delta ? std::optional(pair(kind, "dx", delta->first, "dy", delta->second)) : std::nullopt;
    }
    if (kind == QLatin1String("click")) {
        // A button that is missing or not a string reads as an empty one and is refused, rather
        // than falling back to the left button as click() does by default.
        const QString button = received.value(QLatin1String("button")).toString();
        if (button != QLatin1String("left") && button != QLatin1String("right"))
            return std::nullopt;
        return click(button == QLatin1String("right"));
    }
    // These kinds take no values, so the kind alone is passed on.
    if (kind == QLatin1String("press") || kind == QLatin1String("release") || kind == QLatin1String("openControls"))
        return QJsonObject{{kT, kind}};
    if (kind == QLatin1String("text")) {
        const QJsonValue value = received.value(QLatin1String("text"));
        // The length is counted in UTF-16 units, so a character outside the basic plane counts as
        // two. Text of 4000 units passes and 4001 is refused whole, not cut short.
        if (!value.isString() || value.toString().isEmpty() || value.toString().size() > kLongestText)
            return std::nullopt;
        return text(value.toString());
    }
    if (kind == QLatin1String("edit"))
        return keyIn(received, kind, editKeys());
    if (kind == QLatin1String("button"))
        return keyIn(received, kind, buttonKeys());
    if (kind == QLatin1String("shortcut"))
        return keyIn(received, kind, shortcutKeys());
    // A new kind needs a branch above, or it ends here as absent.
    return std::nullopt;
}

} // namespace parvolan
