#pragma once

#include <QTimer>

#include <functional>

namespace parvolan {

// One restartable single-shot timer: the only source of time of the kit's timed state, so
// tests replace it and move time by hand.
class KitTimer {
public:
    virtual ~KitTimer() = default;
    // Calls `fire` once after `ms`, replacing whatever was scheduled before.
    virtual void start(int ms, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};

// The real one, on the event loop.
class QtKitTimer final : public KitTimer {
public:
    QtKitTimer();
    void start(int ms, std::function<void()> fire) override;
    void stop() override;

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace parvolan
