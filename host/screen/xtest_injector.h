#pragma once

#include "host/screen/input_injector.h"

#include <QHash>
#include <QList>
#include <QTimer>

#include <memory>

typedef struct _XDisplay Display;

namespace parvolan::screen {

// Remote input as the X server's test extension fakes it: the server treats the events as if
// they came from the real pointer and keyboard. A character the keyboard layout has no key for is
// typed by lending it a spare key code; the spare codes go back to no symbol once typing has
// paused for a good while.
class XTestInjector : public InputInjector {
public:
    // Wheel pixels per notch, as toolkits scroll by about three lines of text for one.
    static constexpr int kPixelsPerNotch = 53;
    // A program reads a changed key only when it comes to the change, which on a busy computer can
    // be seconds after the key was pressed; a code given back before that reads as no character.
    static constexpr int kRestoreAfterMs = 30'000;

    // Nothing without an X server or without its test extension.
    static std::unique_ptr<XTestInjector> open(const QByteArray& display = {});
    ~XTestInjector() override;

    std::optional<QRectF> bounds() override;
    QPointF pointer() override;
    void mouse(MouseEvent event, QPointF at, int clicks) override;
    void scroll(int vertical, int horizontal) override;
    void press(KeyChord key) override;
    void type(const QString& text) override;

private:
    explicit XTestInjector(Display* display);
    struct Key {
        unsigned code = 0;
        bool shifted = false;
    };
    void loadMapping();
    std::optional<Key> find(quint32 keysym) const;
    unsigned lend(quint32 keysym);
    void restoreSpares();
    void tap(Key key, Modifiers modifiers);
    void setModifiers(Modifiers modifiers, bool down);
    void wheel(int& pending, int upButton, int downButton);

    Display* m_display;
    int m_minCode = 8;
    int m_maxCode = 255;
    int m_perCode = 0;
    QList<unsigned long> m_mapping;
    QList<unsigned> m_spares;
    // Which spare code holds which symbol, the most recently used last.
    QList<QPair<unsigned, quint32>> m_lent;
    int m_verticalPixels = 0;
    int m_horizontalPixels = 0;
    QTimer m_restore;
};

} // namespace parvolan::screen
