/*
 * Appends one line of text per call to a single list in posting order, which tests compare whole,
 * while mouse calls also move the stored pointer so that input relative to it goes on from the
 * last posted position.
 */
#pragma once

#include "host/screen/input_injector.h"

#include <QList>
#include <QStringList>

namespace parvolan::screen::fakes {

// Writes down what remote input would post, one line per event, on a screen of a given size.
class RecordingInjector : public InputInjector {
public:
    QRectF screen{0, 0, 1512, 982};
    QPointF at{0, 0};
    QStringList events;
    QList<int> clickCounts;

    std::optional<QRectF> bounds() override { return screen; }
    QPointF pointer() override { return at; }
    void mouse(MouseEvent event, QPointF p, int clicks) override {
        // Indexed by the event's integer value, so the names must stay in the order of MouseEvent.
        static const char* names[] = {"moved", "leftDown", "leftUp", "leftDragged", "rightDown", "rightUp"};
        events << QStringLiteral("%1 %2,%3").arg(QLatin1String(names[int(event)])).arg(p.x()).arg(p.y());
        if (event == MouseEvent::LeftDown)
            clickCounts << clicks;
        at = p;
    }
    void scroll(int vertical, int horizontal) override {
        events << QStringLiteral("scroll %1,%2").arg(vertical).arg(horizontal);
    }
    void press(KeyChord key) override {
        // The key symbol is written in hexadecimal, the modifiers as a decimal number.
        events << QStringLiteral("key %1+%2").arg(key.keysym, 0, 16).arg(int(key.modifiers));
    }
    void type(const QString& text) override { events << QStringLiteral("type ") + text; }
};

} // namespace parvolan::screen::fakes
