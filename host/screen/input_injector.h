#pragma once

#include <QFlags>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace parvolan::screen {

enum class MouseEvent { Moved, LeftDown, LeftUp, LeftDragged, RightDown, RightUp };

enum class Modifier { None = 0, Shift = 1, Control = 2, Alt = 4, Super = 8 };
Q_DECLARE_FLAGS(Modifiers, Modifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(Modifiers)

// One key with the modifiers held around it, named by its X keysym so the table does not depend
// on the keyboard layout.
struct KeyChord {
    quint32 keysym = 0;
    Modifiers modifiers;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Where remote input lands: the window system's synthetic events on the shared screen. Positions
// are in the screen's pixels, origin top left.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // The shared screen; nothing when there is no screen to work.
    virtual std::optional<QRectF> bounds() = 0;
    // The pointer's position now, (0, 0) when it cannot be read.
    virtual QPointF pointer() = 0;
    // `clicks` is how many quick presses in place this one makes (1 to 3).
    virtual void mouse(MouseEvent event, QPointF at, int clicks) = 0;
    // Pixels, positive up and left, as the watcher's wheel turns.
    virtual void scroll(int vertical, int horizontal) = 0;
    virtual void press(KeyChord key) = 0;
    // Text typed as it stands, whatever keys the layout has.
    virtual void type(const QString& text) = 0;
};

} // namespace parvolan::screen
