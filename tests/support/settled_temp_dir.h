// A test's temporary folder that lets the writes still under way into it end before it goes.
#pragma once

#include "tests/support/test_env.h"

#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>

namespace parvolan::test {

// The settings store, among others, writes on Qt's own pool and answers on the event loop, and
// what is torn down at a test's end may still save as it goes: a write that lands after its
// folder was removed makes the folder and its file again, and they stay behind in the machine's
// temporary folder. Declared before what writes into it, this folder goes last, and waits first
// until the pool has nothing left to run and the answers it posted have run too (an answer may
// start the next write), also when a failed assertion ended the test early.
class SettledTempDir {
public:
    SettledTempDir() = default;
    SettledTempDir(const SettledTempDir&) = delete;
    SettledTempDir& operator=(const SettledTempDir&) = delete;
    ~SettledTempDir() {
        QThreadPool* pool = QThreadPool::globalInstance();
        // Bounded by rounds rather than time: each round waits for the work there is.
        for (int round = 0; round < 100; ++round) {
            pool->waitForDone(60'000);
            drainEvents();
            if (pool->waitForDone(0))
                break;
        }
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace parvolan::test
