#include "app/presentation/pairing/approval_clock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace parvolan {

QDateTime SystemApprovalClock::now() const {
    return QDateTime::currentDateTime();
}

ApprovalClock::Alarm SystemApprovalClock::at(const QDateTime& when, std::function<void()> fire) {
    // Deadlines are minutes away; the bound keeps a far one inside QTimer's range.
    const qint64 wait = std::clamp<qint64>(now().msecsTo(when), 0, qint64(24) * 3600 * 1000);
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [fire = std::move(fire)] { fire(); });
    timer->start(std::chrono::milliseconds(wait));
    // The alarm may be dropped from inside its own timeout: the timer goes from the loop.
    return std::shared_ptr<QTimer>(timer, [](QTimer* dropped) {
        dropped->stop();
        dropped->deleteLater();
    });
}

} // namespace parvolan
