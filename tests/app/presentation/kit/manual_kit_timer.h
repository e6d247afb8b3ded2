#pragma once

#include "app/presentation/kit/kit_timer.h"

#include <QObject>

#include <functional>

namespace parvolan::test {

// A kit timer moved by hand: `advance(ms)` fires what has come due. QML tests reach it as
// `testTimer`.
class ManualKitTimer : public QObject, public KitTimer {
    Q_OBJECT
public:
    void start(int ms, std::function<void()> fire) override {
        m_due = m_now + ms;
        m_fire = std::move(fire);
    }
    void stop() override { m_fire = nullptr; }

    Q_INVOKABLE bool pending() const { return bool(m_fire); }
    Q_INVOKABLE int remaining() const { return m_fire ? int(m_due - m_now) : -1; }
    Q_INVOKABLE void advance(int ms) {
        m_now += ms;
        if (m_fire && m_due <= m_now) {
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            fire();
        }
    }

private:
    qint64 m_now = 0;
    qint64 m_due = 0;
    std::function<void()> m_fire;
};

} // namespace parvolan::test
