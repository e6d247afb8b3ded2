#include "app/core/async/worker.h"

#include <QThread>

#include <algorithm>

namespace parvolan {

QThreadPool& ioPool() {
    // Disk work waits on the device more than on the processor: a few more threads than cores
    // keep a slow disk busy, and the cap keeps a hung mount from tying up more.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 4, 8));
        made->setObjectName(QStringLiteral("parvolan-io"));
        return made;
    }();
    return *pool;
}

} // namespace parvolan
