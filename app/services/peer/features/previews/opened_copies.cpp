/*
 * Removes copy folders that are at least a day old and not in use, once at start and then at a
 * fixed interval. Each round asks the sources afresh, starts the sweep detached on a worker and
 * arms the next timer without waiting for the sweep. Paths in use and paths found on disk are
 * normalised alike, because they are compared as strings.
 */
#include "app/services/peer/features/previews/opened_copies.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace parvolan {

namespace {

constexpr qint64 kStaleAfterMicros = 86'400'000'000; // a day

// The micro-second stamp a copy folder is named by; nothing for any other name.
std::optional<qint64> stampOf(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    // Checked by hand because number parsing would also take a sign, as in "-5"; a run of digits
    // too long for 64 bits fails below.
    for (const QChar c : name)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 stamp = name.toLongLong(&ok);
    return ok ? std::optional<qint64>(stamp) : std::nullopt;
}

void sweep(const QString& openedFolder, const QSet<QString>& inUse, qint64 nowMicros) {
    const QDir folder(openedFolder);
    if (!folder.exists())
        return;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // A link is never followed, even to a folder.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const std::optional<qint64> stamp = stampOf(entry.fileName());
        // A folder exactly a day old already goes; one stamped in the future gives a negative age
        // and stays.
        if (!stamp || nowMicros - *stamp < kStaleAfterMicros)
            continue;
        const QString path = paths::normalisedAbsolute(entry.absoluteFilePath());
        if (inUse.contains(path))
            continue;
        // What cannot go now is tried again at a later start.
        QDir(path).removeRecursively();
    }
    // Removes the folder only when it is empty, so anything kept above keeps it too.
    QDir().rmdir(openedFolder);
}

} // namespace

QString openedFolderIn(const QString& receivedFolder) {
    return QDir(receivedFolder).filePath(QStringLiteral("Opened on device"));
}

Task<void> sweepStaleOpened(QString openedFolder, QSet<QString> inUse, qint64 nowMicros) {
    QSet<QString> used;
    for (const QString& path : inUse)
        used.insert(paths::normalisedAbsolute(path));
    const auto work = [openedFolder, used, nowMicros] { sweep(openedFolder, used, nowMicros); };
    co_await inWorker(work);
}

OpenedCopiesSweep::OpenedCopiesSweep(OpenedCopiesSources sources) : m_sources(std::move(sources)) {}

void OpenedCopiesSweep::start() {
    sweepAndArm();
}

void OpenedCopiesSweep::stop() {
    // Cancels the next round only; a sweep already started runs on with its own copies of the
    // paths.
    m_next.reset();
}

void OpenedCopiesSweep::sweepAndArm() {
    const QString folder = m_sources.folder ? m_sources.folder() : QString();
    if (!folder.isEmpty()) {
        QSet<QString> inUse = m_sources.inUse ? m_sources.inUse() : QSet<QString>();
        startDetached(sweepStaleOpened(folder, std::move(inUse), m_sources.nowMicros()), QStringLiteral("OpenedCopies"));
    }
    // The timer is ours: dropping it with us cancels the call.
    m_next = deadlineTimer(m_sources.timers);
    // Armed even when no folder was given, so one that is named later is swept in a following
    // round.
    m_next->start(kEvery, [this] { sweepAndArm(); });
}

} // namespace parvolan
