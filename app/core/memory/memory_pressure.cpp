#include "app/core/memory/memory_pressure.h"

#include "app/core/log/logging_service.h"

#include <QFile>
#include <QSocketNotifier>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace parvolan {

std::unique_ptr<MemoryPressureSource> KernelMemoryPressure::create(QString path) {
    if (!QFile::exists(path))
        return nullptr;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // The kernel wants the trigger with its terminating zero.
        const auto length = std::strlen(kTrigger) + 1;
        if (::write(fd, kTrigger, length) == ssize_t(length))
            return std::make_unique<MemoryPressureTrigger>(fd);
        ::close(fd);
    }
    // Older kernels and some containers refuse triggers to unprivileged processes.
    LoggingService::info(QStringLiteral("Memory pressure trigger unavailable; reading averages"),
                         QStringLiteral("memory"));
    return std::make_unique<MemoryPressurePoller>(std::move(path));
}

std::optional<double> KernelMemoryPressure::someAvg10(const QByteArray& text) {
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != "some")
            continue;
        for (const QByteArray& field : fields) {
            if (!field.startsWith("avg10="))
                continue;
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

MemoryPressureTrigger::MemoryPressureTrigger(int fd, QObject* parent)
    : MemoryPressureSource(parent)
    , m_fd(fd)
    , m_notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception)) {
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MemoryPressureTrigger::onActivated);
}

MemoryPressureTrigger::~MemoryPressureTrigger() {
    m_notifier.reset();
    ::close(m_fd);
}

void MemoryPressureTrigger::onActivated() {
    // The event loop's own poll has already taken the trigger's event, so a second look can
    // only tell whether the trigger is gone for good (its cgroup went away): then every poll
    // reports an error, and a notifier left on would fire on every pass of the event loop.
    pollfd probe{m_fd, POLLPRI, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLNVAL))) {
        m_notifier->setEnabled(false);
        LoggingService::warning(QStringLiteral("Memory pressure trigger stopped"), QStringLiteral("memory"));
        return;
    }
    emit pressure();
}

MemoryPressurePoller::MemoryPressurePoller(QString path, QObject* parent)
    : MemoryPressureSource(parent)
    , m_path(std::move(path)) {
    m_timer.setInterval(KernelMemoryPressure::kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressurePoller::check);
    m_timer.start();
}

void MemoryPressurePoller::check() {
    // A file the kernel makes up on reading: it never waits on a disk, so it is read in place.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const std::optional<double> avg10 = KernelMemoryPressure::someAvg10(file.readAll());
    if (!avg10)
        return;
    const bool above = *avg10 >= KernelMemoryPressure::kAvg10Threshold;
    const bool crossed = above && !m_above;
    m_above = above;
    if (crossed)
        emit pressure();
}

} // namespace parvolan
