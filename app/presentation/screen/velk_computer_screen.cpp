/*
 * Turns the page's mouse, wheel, key and finger events into input for another computer's screen,
 * and keeps the zoom, pan and box with which its picture is shown here. Mouse and keys go to
 * m_input and fingers to m_gestures; both are handed the same m_view and a callback to send(). A
 * change of the view raises viewChanged, which in turn raises liftChanged, because the lift that
 * keeps the last tap above an on-screen keyboard is computed from that view at each read.
 */
#include "app/presentation/screen/velk_computer_screen.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/screen/screen_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>

#include <algorithm>

namespace parvolan {

namespace {

// Takes the write by value, so the coroutine's own frame keeps it alive until it finishes. A
// failed write is only logged; the mode in use stays as chosen.
Task<void> keepMode(Task<bool> write) {
    const bool kept = co_await std::move(write);
    if (!kept)
        LoggingService::warning(QStringLiteral("The screen page's mode was not saved"), QStringLiteral("Screen page"));
}

QString clipboardText() {
    const QClipboard* const clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace

VelkComputerScreen::VelkComputerScreen(QObject* parent)
    : VelkComputerScreen(ScreenContext::current().engine, ScreenContext::current().settings, {}, parent) {
    setActions(ScreenContext::current().actions);
}

// m_view is declared before m_input and m_gestures in the class, so it is already built when they
// receive it. Keep that order.
VelkComputerScreen::VelkComputerScreen(VelkCamera* engine, SettingsStore* settings, DeadlineTimers timers, QObject* parent)
    : VelkScreenWatch(engine, settings, parent),
      m_input(m_view, [this](const QJsonObject& map) { send(map); }),
      m_gestures(m_view, [this](const QJsonObject& map) { send(map); }, std::move(timers), [this] { emit viewChanged(); }) {
    // Pan, zoom and the box move the tapped place; so does a new tap.
    connect(this, &VelkComputerScreen::viewChanged, this, &VelkComputerScreen::liftChanged);
    if (QInputMethod* const keyboard = QGuiApplication::inputMethod()) {
        // The keyboard can move while the page's layout stays the same, so the last height and box
        // top given are used again.
        const auto moved = [this] { placeKeyboard(m_viewHeight, m_boxTop); };
        connect(keyboard, &QInputMethod::keyboardRectangleChanged, this, moved);
        connect(keyboard, &QInputMethod::visibleChanged, this, moved);
    }
}

void VelkComputerScreen::placeKeyboard(double viewHeight, double boxTop) {
    const QInputMethod* const keyboard = QGuiApplication::inputMethod();
    setKeyboard(keyboard && keyboard->isVisible() ? keyboard->keyboardRectangle() : QRectF(), viewHeight, boxTop);
}

// Closes here and not in the base: once this destructor has ended, m_input and m_gestures are gone
// and a virtual call no longer reaches this class's endInput.
VelkComputerScreen::~VelkComputerScreen() { close(); }

void VelkComputerScreen::endInput() {
    m_gestures.end();
    m_input.end();
}

double VelkComputerScreen::aspect() const {
    if (live() && pictureWidth() > 0 && pictureHeight() > 0)
        return double(pictureWidth()) / pictureHeight();
    return kWaitingAspect;
}

QVariantList VelkComputerScreen::glows() const {
    QVariantList points;
    for (const QPointF& at : m_gestures.glows())
        points.append(QVariantMap{{QStringLiteral("x"), at.x()}, {QStringLiteral("y"), at.y()}});
    return points;
}

QVariantList VelkComputerScreen::shortcuts() const {
    QVariantList rows;
    for (const ComputerScreenInput::PanelShortcut& row : ComputerScreenInput::panel())
        rows.append(QVariantMap{{QStringLiteral("key"), row.key}, {QStringLiteral("label"), row.label},
                                {QStringLiteral("hint"), row.hint}, {QStringLiteral("icon"), row.icon}});
    return rows;
}

QVariantList VelkComputerScreen::guide() const {
    QVariantList rows;
    for (const ScreenGestures::GuideRow& row : ScreenGestures::guide(m_gestures.padMode()))
        rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("how"), row.how}});
    return rows;
}

void VelkComputerScreen::setBox(double width, double height) {
    const QSizeF box(std::max(0.0, width), std::max(0.0, height));
    if (box == m_view.box)
        return;
    m_view.box = box;
    // A pan that was within limits in the old box may be outside them in the new one, so it is
    // clamped again before viewChanged makes the page read it.
    m_view.pan = m_view.clampPan(m_view.pan);
    emit viewChanged();
}

// In a page 800 high, a keyboard whose top is at 500 gives an inset of 300; one that starts at 800
// or lower, or is empty, gives 0.
void VelkComputerScreen::setKeyboard(const QRectF& keyboard, double viewHeight, double boxTop) {
    // Only what the keyboard covers of the page's foot counts; one beside or above it hides nothing.
    const double inset = keyboard.isEmpty() || keyboard.top() >= viewHeight ? 0.0
                                                                            : std::max(0.0, viewHeight - keyboard.top());
    if (inset == m_keyboardInset && viewHeight == m_viewHeight && boxTop == m_boxTop)
        return;
    m_keyboardInset = inset;
    m_viewHeight = viewHeight;
    m_boxTop = boxTop;
    emit liftChanged();
}

double VelkComputerScreen::keyboardLift() const {
    return liftFor(m_view, m_gestures.tapAt(), m_boxTop, m_viewHeight, m_keyboardInset);
}

// The tap is a fraction of the picture, so it is scaled by box height and zoom, then moved by pan
// and box top. With box top 50, no pan, zoom 1, box height 600 and a tap at 0.9, y is 590; in a
// page 800 high with an inset of 300 the limit is 452, so the lift is 138. A tap already above the
// limit gives 0.
double VelkComputerScreen::liftFor(const ScreenView& view, std::optional<QPointF> tapAt, double boxTop, double viewHeight,
                                   double keyboardInset) {
    if (keyboardInset <= 0 || !tapAt || !view.hasArea())
        return 0;
    const double y = boxTop + view.pan.y() + tapAt->y() * view.box.height() * view.zoom;
    return std::max(0.0, y - (viewHeight - keyboardInset - 48));
}

void VelkComputerScreen::mouseDown(double x, double y, bool secondary) { m_input.mouseDown({x, y}, secondary); }
void VelkComputerScreen::mouseMove(double x, double y) { m_input.mouseMove({x, y}); }
void VelkComputerScreen::mouseUp(double x, double y, bool cancelled) { m_input.mouseUp({x, y}, cancelled); }
void VelkComputerScreen::wheel(double angleX, double angleY) { m_input.wheel(wheelScroll({angleX, angleY})); }
void VelkComputerScreen::panBy(double dx, double dy) { m_input.pan({dx, dy}); }

void VelkComputerScreen::showKeyboard() {
    if (QInputMethod* const keyboard = QGuiApplication::inputMethod())
        keyboard->show();
}

void VelkComputerScreen::fingerDown(int id, double x, double y, double timeUs) {
    m_gestures.down(id, {x, y}, std::int64_t(timeUs));
}

void VelkComputerScreen::fingerMove(int id, double x, double y, double timeUs) {
    const QPointF at(x, y);
    // A finger with no known last place falls back to its present one, which makes its movement
    // zero instead of a jump.
    m_gestures.move(id, at, at - m_gestures.fingerAt(id).value_or(at), std::int64_t(timeUs));
}

void VelkComputerScreen::fingerUp(int id, double x, double y, double timeUs, bool cancelled) {
    m_gestures.up(id, {x, y}, std::int64_t(timeUs), cancelled);
    // The end of a touch can set a new tapped place without any change of the view, so the lift is
    // announced here too.
    emit liftChanged();
}

bool VelkComputerScreen::key(int key, int modifiers, const QString& text) {
    // Hands over the function, not its result, so the clipboard is read only if the input handling
    // calls it.
    return m_input.key(key, Qt::KeyboardModifiers(modifiers), text, clipboardText);
}

bool VelkComputerScreen::typingKey(int key, int modifiers, const QString& text) {
    if (ComputerScreenInput::fieldTypes(key, Qt::KeyboardModifiers(modifiers), text))
        return false;
    return this->key(key, modifiers, text);
}

void VelkComputerScreen::typed(const QString& value) { m_input.typed(value); }
void VelkComputerScreen::paste(const QString& text) { m_input.paste(text); }
void VelkComputerScreen::choose(const QString& key) { m_input.choose(key); }

void VelkComputerScreen::setMode(bool trackpad) {
    m_gestures.setMode(trackpad);
    // The stored setting is the inverse of the argument: trackpad mode is kept as false under the
    // touch key. The save runs detached, so the new mode applies without waiting for it.
    if (settings())
        startDetached(keepMode(settings()->setBool(kTouchModeKey, !trackpad)), QStringLiteral("Screen page"));
}

void VelkComputerScreen::setPadOnly(bool on) { m_gestures.setPadOnly(on); }

void VelkComputerScreen::wholeScreen() {
    m_view.whole();
    emit viewChanged();
}

} // namespace parvolan
