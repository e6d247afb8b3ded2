/*
 * Translates local mouse, wheel and keyboard events into control messages and hands each to the
 * m_send callback. Pointer positions are first mapped through the view to the remote screen, and
 * scroll distances are divided by the size of the shown picture. Keys take one of two ways: those
 * the hidden text field handles arrive as its changed content in typed(), the others come through
 * key(). The last position and the button state are kept so that repeated moves are dropped and a
 * held button can be released in end().
 */
#include "app/presentation/screen/computer_screen_input.h"
#include "app/presentation/theme/velk_icons.h"

#include "app/services/picture_sharing/velk_screen_control.h"

#include <QHash>

namespace parvolan {

namespace {

// Keys sent as named edits rather than as text. Return and the keypad's Enter share one name.
const QHash<int, QString>& editKeys() {
    static const QHash<int, QString> keys{
        {Qt::Key_Backspace, QStringLiteral("backspace")}, {Qt::Key_Delete, QStringLiteral("delete")},
        {Qt::Key_Return, QStringLiteral("enter")},        {Qt::Key_Enter, QStringLiteral("enter")},
        {Qt::Key_Tab, QStringLiteral("tab")},             {Qt::Key_Escape, QStringLiteral("escape")},
        {Qt::Key_Left, QStringLiteral("left")},           {Qt::Key_Right, QStringLiteral("right")},
        {Qt::Key_Up, QStringLiteral("up")},               {Qt::Key_Down, QStringLiteral("down")},
        {Qt::Key_Home, QStringLiteral("home")},           {Qt::Key_End, QStringLiteral("end")}};
    return keys;
}

// Held with Ctrl.
const QHash<int, QString>& shortcutKeys() {
    // Tab is in both tables: alone it is the edit "tab", with Ctrl it is "switchApp".
    static const QHash<int, QString> keys{
        {Qt::Key_C, QStringLiteral("copy")},        {Qt::Key_X, QStringLiteral("cut")},
        {Qt::Key_V, QStringLiteral("paste")},       {Qt::Key_Z, QStringLiteral("undo")},
        {Qt::Key_F, QStringLiteral("find")},        {Qt::Key_A, QStringLiteral("selectAll")},
        {Qt::Key_W, QStringLiteral("closeWindow")}, {Qt::Key_Tab, QStringLiteral("switchApp")},
        {Qt::Key_Space, QStringLiteral("spotlight")}};
    return keys;
}

// Judges by the first UTF-16 unit only: "a" (0x61) passes, while control characters such as a
// carriage return (0x0D) and delete (0x7F) do not.
bool typable(const QString& text) {
    if (text.isEmpty())
        return false;
    const char16_t first = text.at(0).unicode();
    return first >= 0x20 && first != 0x7F;
}

} // namespace

// The key of a row is what choose() expects back; the label and hint are only for show.
const QList<ComputerScreenInput::PanelShortcut>& ComputerScreenInput::panel() {
    static const QList<PanelShortcut> rows{
        {QStringLiteral("copy"), QStringLiteral("Copy"), QStringLiteral("Ctrl+C"), icons::contentCopy},
        {QStringLiteral("paste"), QStringLiteral("Paste"), QStringLiteral("Ctrl+V"), icons::contentPaste},
        {QStringLiteral("undo"), QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"), icons::reply},
        {QStringLiteral("switchApp"), QStringLiteral("Switch app"), QStringLiteral("Ctrl+Tab"), icons::syncAlt},
        {QStringLiteral("spotlight"), QStringLiteral("Spotlight"), QStringLiteral("Ctrl+Space"), icons::search},
        {QStringLiteral("missionControl"), QStringLiteral("Mission Control"), QStringLiteral("Ctrl+Up"), icons::apps},
        {QStringLiteral("desktop"), QStringLiteral("Show desktop"), QStringLiteral("F11"), icons::computer},
        {QStringLiteral("closeWindow"), QStringLiteral("Close window"), QStringLiteral("Ctrl+W"), icons::close},
        {QStringLiteral("escape"), QStringLiteral("Escape"), QStringLiteral("esc"), icons::arrowBack}};
    return rows;
}

ComputerScreenInput::ComputerScreenInput(ScreenView& view, Send send) : m_view(view), m_send(std::move(send)) {}

// Expects a position already mapped by toScreen, not one in the view.
void ComputerScreenInput::touch(const char* phase, QPointF at) {
    m_send(VelkScreenControl::touch(QLatin1String(phase), at.x(), at.y()));
}

void ComputerScreenInput::mouseDown(QPointF at, bool secondary) {
    const QPointF p = m_view.toScreen(at);
    // A secondary press is one complete message. It leaves m_mouseDown unset, so its release sends
    // nothing in mouseUp.
    if (secondary) {
        m_send(VelkScreenControl::secondary(p.x(), p.y()));
        return;
    }
    m_mouseDown = true;
    m_mouseAt = p;
    touch("down", p);
}

void ComputerScreenInput::mouseMove(QPointF at) {
    // A still mouse sends nothing.
    const QPointF p = m_view.toScreen(at);
    // Compared after mapping, in remote coordinates. Before the first event m_mouseAt is empty and
    // equals no point, so the first move is sent.
    if (m_mouseAt == p)
        return;
    m_mouseAt = p;
    touch("move", p);
}

void ComputerScreenInput::mouseUp(QPointF at, bool cancelled) {
    // Only a release that matches a primary press counts; after a secondary press or after end()
    // there is nothing to let go.
    if (!m_mouseDown)
        return;
    m_mouseDown = false;
    const QPointF p = m_view.toScreen(at);
    m_mouseAt = p;
    touch(cancelled ? "cancel" : "up", p);
}

void ComputerScreenInput::wheel(QPointF delta) {
    // The box's width and height are divisors below, so a view without area sends nothing.
    if (!m_view.hasArea())
        return;
    // The distance becomes a share of the zoomed picture with its sign turned: 50 to the right
    // over a box 500 wide at zoom 2 gives -0.05. pan() uses the same scale but keeps the sign.
    m_send(VelkScreenControl::scroll(-delta.x() / (m_view.box.width() * m_view.zoom),
                                     -delta.y() / (m_view.box.height() * m_view.zoom)));
}

void ComputerScreenInput::pan(QPointF delta) {
    if (!m_view.hasArea())
        return;
    m_send(VelkScreenControl::scroll(delta.x() / (m_view.box.width() * m_view.zoom),
                                     delta.y() / (m_view.box.height() * m_view.zoom)));
}

bool ComputerScreenInput::fieldTypes(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    // Backspace is named on its own because it is also in editKeys, whose other keys must not go
    // to the field.
    return key == Qt::Key_Backspace || (!editKeys().contains(key) && typable(text));
}

bool ComputerScreenInput::key(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                              const std::function<QString()>& clipboard) {
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        const auto found = shortcutKeys().constFind(key);
        if (found == shortcutKeys().constEnd())
            return false;
        // Paste sends the local clipboard's content as text rather than a paste shortcut, and
        // select all travels as an edit; the remaining names go out as shortcuts.
        if (*found == QLatin1String("paste"))
            paste(clipboard ? clipboard() : QString());
        else if (*found == QLatin1String("selectAll"))
            m_send(VelkScreenControl::edit(*found));
        else
            m_send(VelkScreenControl::shortcut(*found));
        return true;
    }
    if (const auto found = editKeys().constFind(key); found != editKeys().constEnd()) {
        m_send(VelkScreenControl::edit(*found));
        return true;
    }
    if (!typable(text))
        return false;
    m_send(VelkScreenControl::text(text));
    return true;
}

// Text beyond kLongestText UTF-16 units is cut off, and empty text sends no message.
void ComputerScreenInput::sendText(const QString& text) {
    if (!text.isEmpty())
        m_send(VelkScreenControl::text(text.left(kLongestText)));
}

void ComputerScreenInput::paste(const QString& text) { sendText(text); }

void ComputerScreenInput::typed(const QString& value) {
    // Setting the field back to its sentinel is itself a change and must not be sent.
    if (value == kSentinel)
        return;
    QString typed = value;
    typed.remove(QChar(0x200B));
    // Counts the sentinel characters that were deleted. With one left and no text, 2 - (1 - 0) = 1
    // backspace; with both left and an "a" added, 2 - (3 - 1) = 0, so only "a" is sent. If "a"
    // replaced everything, 2 - (1 - 1) = 2 backspaces go out before it. Extra zero-width spaces
    // make the count negative, and the loop does not run.
    const int removed = int(kSentinel.size() - (value.size() - typed.size()));
    for (int i = 0; i < removed; ++i)
        m_send(VelkScreenControl::edit(QStringLiteral("backspace")));
    sendText(typed);
}

void ComputerScreenInput::choose(const QString& key) {
    // Escape is an edit name, not a shortcut, although the panel lists it among the shortcuts.
    if (key == QLatin1String("escape"))
        m_send(VelkScreenControl::edit(key));
    else
        m_send(VelkScreenControl::shortcut(key));
}

void ComputerScreenInput::end() {
    // No event supplies a position here, so the last one sent is used. Clearing the flag first
    // keeps a later mouseUp from releasing twice.
    if (m_mouseDown && m_mouseAt) {
        m_mouseDown = false;
        touch("up", *m_mouseAt);
    }
}

} // namespace parvolan
