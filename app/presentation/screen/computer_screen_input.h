#pragma once

#include "app/presentation/screen/screen_view.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <Qt>

#include <functional>
#include <optional>

namespace parvolan {

// What a person does on the picture of another computer's screen with a mouse and a keyboard,
// as that computer's input: the remote pointer follows the mouse, buttons press and release, the
// wheel and trackpad pans scroll, keys type, Ctrl shortcuts become the computer's own shortcuts,
// and pasted text is typed. Positions go through the view's pan and zoom.
class ComputerScreenInput {
public:
    using Send = std::function<void(const QJsonObject&)>;

    // What the hidden text field holds between two changes: two zero-width spaces, so that a
    // Backspace has something to delete and input methods have a field to compose into.
    static inline const QString kSentinel = QString(2, QChar(0x200B));
    static constexpr int kLongestText = 4'000;

    struct PanelShortcut {
        QString key;
        QString label;
        QString hint;
        // The icon font's character.
        QString icon;
    };
    // The shortcuts panel, in order.
    static const QList<PanelShortcut>& panel();

    ComputerScreenInput(ScreenView& view, Send send);

    void mouseDown(QPointF at, bool secondary);
    // A move with the button down, or a hover.
    void mouseMove(QPointF at);
    void mouseUp(QPointF at, bool cancelled = false);
    // The wheel's scroll (`wheelScroll`, positive to the right and down).
    void wheel(QPointF scroll);
    void pan(QPointF delta);

    // Whether the hidden field types this key itself (a character, or Backspace over its sentinel),
    // so that input methods compose; every other key goes through `key` while the field has focus.
    static bool fieldTypes(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // A key down or repeat; whether it was handled. `clipboard` is read only for Ctrl+V.
    bool key(int key, Qt::KeyboardModifiers modifiers, const QString& text, const std::function<QString()>& clipboard);
    void paste(const QString& text);
    // A change of the hidden field: what it was changed to; the field is then set back to the
    // sentinel.
    void typed(const QString& value);
    // A row of the shortcuts panel.
    void choose(const QString& key);

    // The page closes: a button held down is let go.
    void end();

private:
    void touch(const char* phase, QPointF at);
    void sendText(const QString& text);

    ScreenView& m_view;
    Send m_send;
    bool m_mouseDown = false;
    std::optional<QPointF> m_mouseAt;
};

} // namespace parvolan
