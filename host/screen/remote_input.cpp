/*
 * Turns each input map from a watcher into calls on the InputInjector. input() checks the owner's
 * permission and the injector, then dispatch() picks the action by the map's "t" and the helpers
 * validate the values before anything is injected. Positions arrive as fractions and are scaled by
 * the screen's current bounds. Three pieces of state link separate maps: m_pressed turns moves
 * into drags, and m_clicks with m_lastUp recognises double and triple clicks.
 */
#include "host/screen/remote_input.h"

#include <QTextBoundaryFinder>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace parvolan::screen {

namespace {

// Accepts only numeric variants: a numeric string, a bool or a missing key gives nothing. NaN and
// infinity pass through, so callers test with std::isfinite.
std::optional<double> number(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// Rounds halves away from zero, and keeps a pixel count that overflows an int at its limit.
int pixels(double value) {
    // Clamping happens while the value is still a double, because converting a double outside the
    // int range is undefined. For example 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
    const double rounded = std::round(value);
    return int(std::clamp(rounded, -2147483647.0, 2147483647.0));
}

// "\r\n" is a single grapheme cluster, so a Windows line ending matches once and makes one Return,
// not two.
bool isLineBreak(const QStringView cluster) {
    return cluster == u"\n" || cluster == u"\r\n" || cluster == u"\r";
}

} // namespace

// Desktop keys for the names the watcher sends. Its Command is this computer's Ctrl.
const QHash<QString, KeyChord>& RemoteInput::editKeys() {
    static const QHash<QString, KeyChord> keys = {
        {QStringLiteral("backspace"), {XK_BackSpace, {}}},
        {QStringLiteral("delete"), {XK_Delete, {}}},
        {QStringLiteral("enter"), {XK_Return, {}}},
        {QStringLiteral("send"), {XK_Return, {}}},
        {QStringLiteral("tab"), {XK_Tab, {}}},
        {QStringLiteral("escape"), {XK_Escape, {}}},
        {QStringLiteral("left"), {XK_Left, {}}},
        {QStringLiteral("right"), {XK_Right, {}}},
        {QStringLiteral("down"), {XK_Down, {}}},
        {QStringLiteral("up"), {XK_Up, {}}},
        {QStringLiteral("home"), {XK_Home, {}}},
        {QStringLiteral("end"), {XK_End, {}}},
        {QStringLiteral("selectAll"), {XK_a, Modifier::Control}},
    };
    return keys;
}

// The same actions as the desktops of this computer bind them: the application switcher is
// Alt+Tab, the launcher and the overview are the Super key, workspaces move with Ctrl+Alt and an
// arrow, the desktop shows with Super+D.
const QHash<QString, KeyChord>& RemoteInput::shortcuts() {
    // Letters use their lower-case keysym and Shift is listed as a modifier: "redo" is XK_z with
    // Control and Shift, not XK_Z.
    static const QHash<QString, KeyChord> keys = {
        {QStringLiteral("copy"), {XK_c, Modifier::Control}},
        {QStringLiteral("cut"), {XK_x, Modifier::Control}},
        {QStringLiteral("paste"), {XK_v, Modifier::Control}},
        {QStringLiteral("undo"), {XK_z, Modifier::Control}},
        {QStringLiteral("redo"), {XK_z, Modifier::Control | Modifier::Shift}},
        {QStringLiteral("find"), {XK_f, Modifier::Control}},
        {QStringLiteral("switchApp"), {XK_Tab, Modifier::Alt}},
        {QStringLiteral("spotlight"), {XK_Super_L, {}}},
        {QStringLiteral("closeWindow"), {XK_w, Modifier::Control}},
        {QStringLiteral("missionControl"), {XK_Super_L, {}}},
        {QStringLiteral("desktop"), {XK_d, Modifier::Super}},
        {QStringLiteral("spaceLeft"), {XK_Left, Modifier::Control | Modifier::Alt}},
        {QStringLiteral("spaceRight"), {XK_Right, Modifier::Control | Modifier::Alt}},
        {QStringLiteral("appWindows"), {XK_Down, Modifier::Super}},
    };
    return keys;
}

// A phone's hardware buttons on a computer: the sound keys, the screen lock (Super+L), the
// overview for recent applications and the desktop for home. "wake" is a pointer move, below.
const QHash<QString, KeyChord>& RemoteInput::buttons() {
    static const QHash<QString, KeyChord> keys = {
        {QStringLiteral("volumeUp"), {XF86XK_AudioRaiseVolume, {}}},
        {QStringLiteral("volumeDown"), {XF86XK_AudioLowerVolume, {}}},
        {QStringLiteral("lock"), {XK_l, Modifier::Super}},
        {QStringLiteral("recents"), {XK_Super_L, {}}},
        {QStringLiteral("home"), {XK_d, Modifier::Super}},
    };
    return keys;
}

RemoteInput::RemoteInput(Options options) : m_options(std::move(options)) {}

bool RemoteInput::openControls() {
    return m_options.openControls ? m_options.openControls() : false;
}

bool RemoteInput::input(const QVariantMap& map) {
    const QVariant kind = map.value(QStringLiteral("t"));
    const bool isText = kind.typeId() == QMetaType::QString;
    // Handled before the permission check, so the owner can be shown the setting while remote
    // control is still off.
    if (isText && kind.toString() == QLatin1String("openControls"))
        return openControls();
    // Asked at every map: the owner may turn remote control off while a watcher works the screen.
    if (!m_options.allowed || !m_options.allowed() || !m_options.injector)
        return false;
    if (!isText)
        return false;
    return dispatch(kind.toString(), map);
}

bool RemoteInput::dispatch(const QString& kind, const QVariantMap& map) {
    // input() has already refused a null injector, so this and the helpers below dereference it
    // without asking again.
    InputInjector& injector = *m_options.injector;
    if (kind == QLatin1String("down")) {
        const auto p = point(map);
        if (!p)
            return false;
        // The count must be settled before the press, because mouse() sends m_clicks with it. The
        // pointer is moved to the spot first, as a plain move with a count of 1.
        countClick(*p);
        injector.mouse(MouseEvent::Moved, *p, 1);
        mouse(MouseEvent::LeftDown, *p);
        m_pressed = true;
        return true;
    }
    if (kind == QLatin1String("move")) {
        const auto p = point(map);
        if (!p)
            return false;
        // With the button held a move has to go out as a drag, which also carries the click count
        // of the press.
        if (m_pressed)
            mouse(MouseEvent::LeftDragged, *p);
        else
            injector.mouse(MouseEvent::Moved, *p, 1);
        return true;
    }
    if (kind == QLatin1String("up") || kind == QLatin1String("cancel")) {
        const auto p = point(map);
        if (!p)
            return false;
        // A release is injected only if a press came before it, but the map still counts as
        // carried out. "cancel" takes the same path, so it lets go of the button at the given
        // point.
        if (m_pressed)
            mouse(MouseEvent::LeftUp, *p);
        m_pressed = false;
        // Kept even with nothing pressed, so a press that follows counts as a second click.
        m_lastUp = {m_options.now(), *p};
        return true;
    }
    if (kind == QLatin1String("nudge"))
        return nudge(map);
    if (kind == QLatin1String("click")) {
        // Clicks where the pointer is now; a position in the map is not read. A "button" that is
        // missing or is not the string "right" means the left button.
        const QPointF at = pointer();
        if (map.value(QStringLiteral("button")).toString() == QLatin1String("right")
            && map.value(QStringLiteral("button")).typeId() == QMetaType::QString) {
            // A right click is sent as a single one, whatever left clicks came before it.
            m_clicks = 1;
            mouse(MouseEvent::RightDown, at);
            mouse(MouseEvent::RightUp, at);
            return true;
        }
        countClick(at);
        mouse(MouseEvent::LeftDown, at);
        mouse(MouseEvent::LeftUp, at);
        m_lastUp = {m_options.now(), at};
        return true;
    }
    // Holds the left button at the pointer until "release", "up" or "cancel". Any "nudge" or
    // "move" in between becomes a drag.
    if (kind == QLatin1String("press")) {
        const QPointF at = pointer();
        countClick(at);
        mouse(MouseEvent::LeftDown, at);
        m_pressed = true;
        return true;
    }
    if (kind == QLatin1String("release")) {
        const QPointF at = pointer();
        if (m_pressed)
            mouse(MouseEvent::LeftUp, at);
        m_pressed = false;
        m_lastUp = {m_options.now(), at};
        return true;
    }
    if (kind == QLatin1String("secondary")) {
        const auto p = point(map);
        if (!p)
            return false;
        m_clicks = 1;
        injector.mouse(MouseEvent::Moved, *p, 1);
        mouse(MouseEvent::RightDown, *p);
        mouse(MouseEvent::RightUp, *p);
        return true;
    }
    if (kind == QLatin1String("scroll"))
        return scroll(map);
    if (kind == QLatin1String("text"))
        return text(map);
    if (kind == QLatin1String("edit"))
        return key(editKeys(), map);
    if (kind == QLatin1String("shortcut"))
        return key(shortcuts(), map);
    if (kind == QLatin1String("button")) {
        if (map.value(QStringLiteral("key")).toString() == QLatin1String("wake")
            && map.value(QStringLiteral("key")).typeId() == QMetaType::QString) {
            // Moves the pointer to where it already is, so nothing changes place.
            injector.mouse(MouseEvent::Moved, pointer(), 1);
            return true;
        }
        return key(buttons(), map);
    }
    return false;
}

std::optional<QPointF> RemoteInput::point(const QVariantMap& map) const {
    const auto x = number(map, QStringLiteral("x"));
    const auto y = number(map, QStringLiteral("y"));
    // Non-finite values are refused before the clamp, since std::clamp would let NaN through to
    // the injector.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return std::nullopt;
    const auto bounds = m_options.injector->bounds();
    if (!bounds)
        return std::nullopt;
    // Fractions outside the screen are pulled to its edge. On a 1920x1080 screen at (0, 0), x 0.5
    // and y 0.25 give (960, 270), and an x of -0.2 gives 0.
    const double fx = std::clamp(*x, 0.0, 1.0);
    const double fy = std::clamp(*y, 0.0, 1.0);
    return QPointF(bounds->x() + fx * bounds->width(), bounds->y() + fy * bounds->height());
}

void RemoteInput::countClick(QPointF at) {
    const double now = m_options.now();
    const QPointF apart = at - m_lastUp.point;
    // Both tests must pass for the count to grow. After a release at 10.0 s and (100, 100), a
    // press at 10.3 s and (103, 104) is 0.3 s and 5 pixels away, so a count of 1 becomes 2. At
    // 10.5 s it would start again at 1. A fourth quick press stays at 3.
    if (now - m_lastUp.at >= m_options.doubleClickSeconds || std::hypot(apart.x(), apart.y()) >= kClickRadius)
        m_clicks = 1;
    else
        m_clicks = std::min(m_clicks + 1, kMostClicks);
}

bool RemoteInput::nudge(const QVariantMap& map) {
    // A missing axis counts as 0, so a nudge along one axis needs only that value.
    const double dx = number(map, QStringLiteral("dx")).value_or(0.0);
    const double dy = number(map, QStringLiteral("dy")).value_or(0.0);
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    const auto bounds = m_options.injector->bounds();
    if (!bounds)
        return false;
    const QPointF from = pointer();
    // Relative steps stop on the last pixel inside the screen. With a width of 1920 and the left
    // edge at 0, a pointer at 1900 and a dx of 0.05 make 1996, which is held at 1919.
    const double x = std::clamp(from.x() + dx * bounds->width(), bounds->left(), bounds->right() - 1);
    const double y = std::clamp(from.y() + dy * bounds->height(), bounds->top(), bounds->bottom() - 1);
    if (m_pressed)
        mouse(MouseEvent::LeftDragged, {x, y});
    else
        m_options.injector->mouse(MouseEvent::Moved, {x, y}, 1);
    return true;
}

bool RemoteInput::scroll(const QVariantMap& map) {
    const double dx = number(map, QStringLiteral("dx")).value_or(0.0);
    const double dy = number(map, QStringLiteral("dy")).value_or(0.0);
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    const auto bounds = m_options.injector->bounds();
    if (!bounds)
        return false;
    // The sign passes through unchanged, and the injector takes the vertical amount first. A dy of
    // 0.1 on a screen 1080 high scrolls 108 pixels up.
    m_options.injector->scroll(pixels(dy * bounds->height()), pixels(dx * bounds->width()));
    return true;
}

bool RemoteInput::text(const QVariantMap& map) {
    const QVariant value = map.value(QStringLiteral("text"));
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return false;
    const QString text = value.toString();
    QString chunk;
    // Handing the text over also empties the chunk, so flush can be called at any point without
    // typing anything twice.
    const auto flush = [&] {
        if (!chunk.isEmpty())
            m_options.injector->type(std::exchange(chunk, QString()));
    };
    // By user-perceived character, so an emoji or a letter with its accents is never split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Trails the finder by one boundary, so each cluster is the text between start and end.
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        if (isLineBreak(cluster)) {
            // Text gathered so far has to be typed before the Return to keep the order: "ab\ncd"
            // types "ab", presses Return, then types "cd".
            flush();
            m_options.injector->press({XK_Return, {}});
            continue;
        }
        chunk += cluster;
        // Tested after the whole cluster is added, so a chunk can pass the limit: 15 units
        // followed by a two-unit emoji go out as 17.
        if (chunk.size() >= kChunkUnits)
            flush();
    }
    // Types what is left when the text ends below the chunk limit.
    flush();
    return true;
}

bool RemoteInput::key(const QHash<QString, KeyChord>& table, const QVariantMap& map) {
    const QVariant name = map.value(QStringLiteral("key"));
    if (name.typeId() != QMetaType::QString)
        return false;
    // The match is exact, including case; an unknown name presses nothing and returns false.
    const auto found = table.constFind(name.toString());
    if (found == table.constEnd())
        return false;
    m_options.injector->press(*found);
    return true;
}

// Used for presses, drags and releases, so a release carries the same count as its press. Plain
// moves go straight to the injector with 1.
void RemoteInput::mouse(MouseEvent event, QPointF at) {
    m_options.injector->mouse(event, at, m_clicks);
}

QPointF RemoteInput::pointer() const {
    return m_options.injector->pointer();
}

} // namespace parvolan::screen
