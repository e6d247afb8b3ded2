#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

#include <chrono>

namespace parvolan {

// Makes what a QML engine creates asynchronously in short slices, one per turn of the event
// loop, so input and frames run between them. Unlike a window's own controller it does not wait
// for the window to draw: a window that sits still still gets its layers made.
class SlicedIncubation : public QObject, public QQmlIncubationController {
public:
    explicit SlicedIncubation(std::chrono::milliseconds slice, QObject* parent = nullptr);

protected:
    void incubatingObjectCountChanged(int incubatingObjectCount) override;

private:
    std::chrono::milliseconds m_slice;
    QTimer m_turn;
};

} // namespace parvolan
