#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

namespace parvolan {

// The time the owner's questions keep: when it is now, and an alarm at a given moment. Tests
// move it by hand; the hub and the web gate keep their own clocks on the same wall time.
class ApprovalClock {
public:
    // Dropping the alarm cancels it.
    using Alarm = std::shared_ptr<void>;

    virtual ~ApprovalClock() = default;
    virtual QDateTime now() const = 0;
    // Calls `fire` once at `when` (at once, from the event loop, when it has passed).
    virtual Alarm at(const QDateTime& when, std::function<void()> fire) = 0;
};

// Wall time on the event loop.
class SystemApprovalClock final : public ApprovalClock {
public:
    QDateTime now() const override;
    Alarm at(const QDateTime& when, std::function<void()> fire) override;
};

} // namespace parvolan
