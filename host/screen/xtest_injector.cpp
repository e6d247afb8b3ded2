/*
 * Turns remote mouse, wheel and key input into fake X events on a connection it owns. Keys are
 * looked up in a copy of the keyboard mapping read once at construction; a symbol missing there
 * gets a spare key code from lend, and tap then presses it like any other key. Lending changes the
 * server's mapping for every program, so a single-shot timer, started again by later typing, and
 * the destructor both undo it through restoreSpares. The timer needs a running Qt event loop on
 * the thread that made the object.
 */
#include "host/screen/xtest_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace parvolan::screen {

namespace {

// The symbol a character types: Latin-1 characters are their own symbols, every other character
// is its code point in the Unicode range of symbols.
quint32 keysymFor(char32_t character) {
    if (character == U'\t')
        return XK_Tab;
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return quint32(character);
    // For example, U+20AC becomes 0x010020AC.
    return 0x01000000u | quint32(character);
}

} // namespace

std::unique_ptr<XTestInjector> XTestInjector::open(const QByteArray& display) {
    Display* connection = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!connection)
        return nullptr;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(connection, &event, &error, &major, &minor)) {
        XCloseDisplay(connection);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here on the object owns the
    // connection and its destructor closes it.
    return std::unique_ptr<XTestInjector>(new XTestInjector(connection));
}

XTestInjector::XTestInjector(Display* display) : m_display(display) {
    XDisplayKeycodes(m_display, &m_minCode, &m_maxCode);
    // The mapping is read after the code range is known and before the search for spares, which
    // depends on both.
    loadMapping();
    // A code is spare only if it has no symbol at any level, so lending it takes no key away from
    // the user's layout.
    for (int code = m_minCode; code <= m_maxCode; ++code) {
        bool empty = true;
        for (int level = 0; level < m_perCode; ++level)
            empty = empty && m_mapping.value((code - m_minCode) * m_perCode + level) == NoSymbol;
        if (empty)
            m_spares.append(unsigned(code));
    }
    m_restore.setSingleShot(true);
    m_restore.setInterval(kRestoreAfterMs);
    QObject::connect(&m_restore, &QTimer::timeout, [this] { restoreSpares(); });
}

XTestInjector::~XTestInjector() {
    // The mapping lives in the server and would stay changed after the connection closes, so the
    // spares are given back first.
    restoreSpares();
    XCloseDisplay(m_display);
}

void XTestInjector::loadMapping() {
    const int count = m_maxCode - m_minCode + 1;
    // The symbols come as one flat list with m_perCode entries for each code. With 7 per code and
    // a lowest code of 8, code 10 starts at index 14.
    KeySym* symbols = XGetKeyboardMapping(m_display, KeyCode(m_minCode), count, &m_perCode);
    m_mapping.clear();
    if (symbols) {
        m_mapping.reserve(qsizetype(count) * m_perCode);
        for (int i = 0; i < count * m_perCode; ++i)
            m_mapping.append(symbols[i]);
        XFree(symbols);
    }
}

std::optional<QRectF> XTestInjector::bounds() {
    const int screen = DefaultScreen(m_display);
    return QRectF(0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen));
}

QPointF XTestInjector::pointer() {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    // False means the pointer is on another screen of this display; the answer is then (0, 0).
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return {};
    return QPointF(rootX, rootY);
}

void XTestInjector::mouse(MouseEvent event, QPointF at, int) {
    // The X server counts quick presses in place itself (toolkits read the times): the count
    // the watcher's clicks make needs no field of its own here.
    const int screen = DefaultScreen(m_display);
    // The last pixel is width - 1, so on a 1920 pixel wide screen an x of 2500 becomes 1919.
    const int x = int(std::lround(std::clamp(at.x(), 0.0, double(DisplayWidth(m_display, screen) - 1))));
    const int y = int(std::lround(std::clamp(at.y(), 0.0, double(DisplayHeight(m_display, screen) - 1))));
    // The move goes before any button event, so that the press or release happens at the new
    // place.
    XTestFakeMotionEvent(m_display, screen, x, y, CurrentTime);
    switch (event) {
    case MouseEvent::LeftDown:
        XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
        break;
    case MouseEvent::LeftUp:
        XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
        break;
    case MouseEvent::RightDown:
        XTestFakeButtonEvent(m_display, Button3, True, CurrentTime);
        break;
    case MouseEvent::RightUp:
        XTestFakeButtonEvent(m_display, Button3, False, CurrentTime);
        break;
    // A drag needs the motion alone: the button is still held from the earlier LeftDown.
    case MouseEvent::Moved:
    case MouseEvent::LeftDragged:
        break;
    }
    XFlush(m_display);
}

void XTestInjector::wheel(int& pending, int upButton, int downButton) {
    // X has wheel notches only: pixels are gathered until they make a notch, so many small turns
    // of the watcher's wheel still scroll.
    while (pending >= kPixelsPerNotch || pending <= -kPixelsPerNotch) {
        // A pending 120 gives two notches of 53 and leaves 14 for the next call; a negative amount
        // works the same way with downButton.
        const int button = pending > 0 ? upButton : downButton;
        XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
        XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
        pending -= pending > 0 ? kPixelsPerNotch : -kPixelsPerNotch;
    }
}

void XTestInjector::scroll(int vertical, int horizontal) {
    // The sum is made in 64 bits so it cannot overflow, and the limit keeps one call to at most
    // 18867 notches in each direction.
    m_verticalPixels = int(std::clamp<qint64>(qint64(m_verticalPixels) + vertical, -1'000'000, 1'000'000));
    m_horizontalPixels = int(std::clamp<qint64>(qint64(m_horizontalPixels) + horizontal, -1'000'000, 1'000'000));
    wheel(m_verticalPixels, 4, 5);
    wheel(m_horizontalPixels, 6, 7);
    XFlush(m_display);
}

std::optional<XTestInjector::Key> XTestInjector::find(quint32 keysym) const {
    for (int code = m_minCode; code <= m_maxCode; ++code) {
        const qsizetype at = qsizetype(code - m_minCode) * m_perCode;
        // Only the plain and shifted levels are searched, because Key can express no other
        // modifier. A symbol found only at a higher level is therefore lent a spare code.
        for (int level = 0; level < std::min(m_perCode, 2); ++level)
            if (m_mapping.value(at + level) == keysym)
                return Key{unsigned(code), level == 1};
    }
    return std::nullopt;
}

// Returns a key code that now types the symbol, or 0 when the keyboard has no spare codes. The
// lent codes are the first m_lent.size() entries of m_spares, in whatever order they were last
// used, so that size is also the index of the next free one.
unsigned XTestInjector::lend(quint32 keysym) {
    for (qsizetype i = 0; i < m_lent.size(); ++i) {
        if (m_lent[i].second == keysym) {
            // Moving the entry to the end marks it as just used, so it is the last to be taken for
            // another symbol.
            m_lent.move(i, m_lent.size() - 1);
            return m_lent.last().first;
        }
    }
    if (m_spares.isEmpty())
        return 0;
    unsigned code = 0;
    // A spare not lent yet, else the one lent longest ago: a program still reading an earlier
    // character of this text finds its key unchanged for as long as possible.
    if (m_lent.size() < m_spares.size())
        code = m_spares[m_lent.size()];
    else
        code = m_lent.takeFirst().first;
    // The same symbol goes on both levels, so the key types it with or without Shift.
    KeySym symbols[2] = {KeySym(keysym), KeySym(keysym)};
    XChangeKeyboardMapping(m_display, int(code), 2, symbols, 1);
    // Waits until the server has handled the new mapping, before the caller presses the key.
    XSync(m_display, False);
    m_lent.append({code, keysym});
    return code;
}

void XTestInjector::restoreSpares() {
    m_restore.stop();
    if (m_lent.isEmpty())
        return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const auto& lent : std::as_const(m_lent))
        XChangeKeyboardMapping(m_display, int(lent.first), 2, none, 1);
    m_lent.clear();
    XSync(m_display, False);
}

void XTestInjector::setModifiers(Modifiers modifiers, bool down) {
    const std::pair<Modifier, KeySym> keys[] = {
        {Modifier::Control, XK_Control_L}, {Modifier::Alt, XK_Alt_L}, {Modifier::Super, XK_Super_L},
        {Modifier::Shift, XK_Shift_L}};
    for (const auto& [modifier, keysym] : keys) {
        if (!modifiers.testFlag(modifier))
            continue;
        // A modifier with no key in the current mapping is left out, and the tap goes on without
        // it.
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code)
            XTestFakeKeyEvent(m_display, code, down, CurrentTime);
    }
}

void XTestInjector::tap(Key key, Modifiers modifiers) {
    // Added to the caller's modifiers, so a shifted symbol in a chord still gets its Shift.
    if (key.shifted)
        modifiers |= Modifier::Shift;
    setModifiers(modifiers, true);
    XTestFakeKeyEvent(m_display, key.code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key.code, False, CurrentTime);
    setModifiers(modifiers, false);
    XSync(m_display, False);
}

void XTestInjector::press(KeyChord chord) {
    auto key = find(chord.keysym);
    if (!key) {
        const unsigned code = lend(chord.keysym);
        if (!code)
            return;
        key = Key{code, false};
        // Starting a running timer begins its interval again, so the codes go back only after a
        // full pause.
        m_restore.start();
    }
    tap(*key, chord.modifiers);
}

void XTestInjector::type(const QString& text) {
    for (const char32_t character : text.toUcs4()) {
        // Control characters other than tab, line breaks included, are skipped.
        if (character < 0x20 && character != U'\t')
            continue;
        const quint32 keysym = keysymFor(character);
        if (const auto key = find(keysym)) {
            tap(*key, {});
            continue;
        }
        const unsigned code = lend(keysym);
        if (code)
            tap(Key{code, false}, {});
    }
    // Started even if nothing was lent; restoreSpares then finds an empty list and does nothing.
    m_restore.start();
}

} // namespace parvolan::screen
