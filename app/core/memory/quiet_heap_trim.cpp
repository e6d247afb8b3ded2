#include "app/core/memory/quiet_heap_trim.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

namespace parvolan {

QuietHeapTrim::QuietHeapTrim(std::chrono::milliseconds quiet, Trim trim, QObject* parent)
    : QObject(parent)
    , m_trim(trim ? std::move(trim) : Trim(&QuietHeapTrim::trimAllocator)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    connect(&m_quiet, &QTimer::timeout, this, &QuietHeapTrim::trimNow);
}

QuietHeapTrim::~QuietHeapTrim() {
    m_lastTrim.waitForFinished();
}

void QuietHeapTrim::begin() {
    ++m_running;
    m_quiet.stop();
}

void QuietHeapTrim::end() {
    if (m_running > 0 && --m_running == 0)
        m_quiet.start();
}

void QuietHeapTrim::workEnded() {
    // Begin and end together on the object's thread: the pair only restarts the quiet time, so
    // calls from several threads need no order between them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            begin();
            end();
        },
        Qt::QueuedConnection);
}

void QuietHeapTrim::trimAllocator() {
    ::malloc_trim(0);
}

void QuietHeapTrim::trimNow() {
    // One trim at a time: a burst that ends while the last trim still runs needs no second.
    if (m_lastTrim.isRunning())
        return;
    m_lastTrim = QtConcurrent::run(QThreadPool::globalInstance(), m_trim);
}

} // namespace parvolan
