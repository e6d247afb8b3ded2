#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace parvolan {

// Tells when the system runs short of memory. The base class never signals by itself: it is
// what a machine without pressure information has, and what tests drive by emitting pressure().
class MemoryPressureSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void pressure();
};

// The kernel's pressure stall information for memory.
class KernelMemoryPressure {
public:
    static constexpr const char* kPath = "/proc/pressure/memory";
    // Some task stalled on memory for 150 ms within 2 s. Two seconds is the shortest window the
    // kernel lets an unprivileged process watch.
    static constexpr const char* kTrigger = "some 150000 2000000";
    // The same share of stalled time (150 ms of 2 s) as a percentage of "some avg10".
    static constexpr double kAvg10Threshold = 7.5;
    static constexpr int kPollIntervalMs = 10'000;

    // A kernel trigger where one can be registered, else a reader of the averages every 10 s;
    // null when the kernel has no pressure information at `path`.
    static std::unique_ptr<MemoryPressureSource> create(QString path = QString::fromLatin1(kPath));

    // The "avg10" of the "some" line, or null when `text` has none.
    static std::optional<double> someAvg10(const QByteArray& text);
};

// Signals every time the kernel fires a trigger registered on an open pressure file.
class MemoryPressureTrigger : public MemoryPressureSource {
    Q_OBJECT
public:
    // Takes ownership of `fd`, on which the trigger is already registered.
    explicit MemoryPressureTrigger(int fd, QObject* parent = nullptr);
    ~MemoryPressureTrigger() override;

private:
    void onActivated();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Reads the averages on a timer and signals when "some avg10" rises to the threshold; it does
// not signal again until the value has dropped below it.
class MemoryPressurePoller : public MemoryPressureSource {
    Q_OBJECT
public:
    explicit MemoryPressurePoller(QString path, QObject* parent = nullptr);

    // One reading; the timer calls it.
    void check();

private:
    QString m_path;
    QTimer m_timer;
    bool m_above = false;
};

} // namespace parvolan
