#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

// Copies of files opened on another device's viewer live in folders named by the microseconds
// since the epoch at which each was made, under "Opened on device" in the received folder.
QString openedFolderIn(const QString& receivedFolder);

// Deletes the copy folders an earlier run left behind: those at least a day old by their name
// at `nowMicros` whose normalised path is not in `inUse`. Links, files and folders with other
// names are left alone, and so is anything that cannot be deleted; the folder itself goes only
// when nothing is left in it. Runs in a worker: the received folder may be on a slow disk.
Task<void> sweepStaleOpened(QString openedFolder, QSet<QString> inUse, qint64 nowMicros);

// Where the sweep of stale copies reads its folder, the copies still in use and the time; each
// is asked again at every sweep.
struct OpenedCopiesSources {
    // The "Opened on device" folder; empty: nothing to sweep now.
    std::function<QString()> folder;
    std::function<QSet<QString>()> inUse;
    std::function<qint64()> nowMicros;
    DeadlineTimers timers;
};

// Sweeps stale copies when started and then once a day, so a program left running does not keep
// a copy a device fetched long ago. Dropping or stopping it ends the daily sweeps.
class OpenedCopiesSweep {
public:
    static constexpr std::chrono::hours kEvery{24};

    explicit OpenedCopiesSweep(OpenedCopiesSources sources);
    // Sweeps now and arms the next sweep; a second start only sweeps again.
    void start();
    void stop();

private:
    void sweepAndArm();

    OpenedCopiesSources m_sources;
    std::unique_ptr<DeadlineTimer> m_next;
};

} // namespace parvolan
