#pragma once

// Folders downloaded as one ZIP archive. A job packs the chosen files in a worker into a folder
// "parvolan_zip_<random>" inside this user's private temporary folder; the page polls its
// progress and fetches the archive once it is ready. Archives belong to the browser that asked
// for them, are removed on cancel, after a while unfetched, and when the server stops.

#include "app/core/async/task.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace parvolan {

// One file of an archive: where it is and the name it gets inside ("Folder/sub/a.txt").
struct ArchiveSource {
    QString path;
    QString entryName;
};

struct WebArchivesOptions {
    // The folder that holds the job folders (mode 0700, this user's); called in a worker.
    // Empty: none, and no archive can be made.
    std::function<QString()> tempRoot;
    // How long a ready archive waits to be fetched, and a failed job's state to be read.
    std::chrono::milliseconds keepReady{30 * 60 * 1000};
    std::chrono::milliseconds keepFailed{60 * 1000};
    // Archives one browser may have in the making at once.
    int makingPerOwner = 2;
    // The free bytes of the disk that holds a folder, or none when unknown; called in a
    // worker. Empty: the system's count.
    std::function<std::optional<qint64>(const QString&)> freeBytes;
};

// Why an archive was not started.
enum class ArchiveRefusal {
    busy,   // the browser already has as many in the making as it may
    noRoom, // the files would not fit beside the disk's reserve
    failed, // no folder could be made for it
};

class WebArchives {
public:
    static constexpr const char* kFolderPrefix = "parvolan_zip_";

    explicit WebArchives(WebArchivesOptions options);
    ~WebArchives();
    WebArchives(const WebArchives&) = delete;
    WebArchives& operator=(const WebArchives&) = delete;

    // Starts packing `files` as "<archiveName>" for `owner`: the job's id, or why not. The job
    // runs on without the caller.
    Task<std::variant<QString, ArchiveRefusal>> start(QString owner, QList<ArchiveSource> files, QString archiveName);

    // {"zipId", "progress", "status", "totalFiles", "processedFiles", "currentFile"} of the
    // owner's job `id`; without one, of the owner's latest job; else the idle state.
    QJsonObject progress(const QString& owner, const QString& id) const;
    // The ready archive of the owner's job, or none.
    std::optional<QString> readyFile(const QString& owner, const QString& id) const;
    // Forgets a job whose archive went missing.
    void forget(const QString& id);
    // Stops the owner's job and removes its archive; false when the owner has no such job.
    bool cancel(const QString& owner, const QString& id);

    // Removes every job folder of earlier runs and of this one (stop and start of the server).
    // A job started meanwhile makes its folder only once the sweep is over.
    Task<void> sweep();

    // Packs `files` into `zipPath`; false when `cancelled` turned true. Throws on a write error.
    // Touches the disk: call it from a worker. `progress` is told (files done, current name).
    static bool writeZip(const QString& zipPath, const QList<ArchiveSource>& files, const std::function<bool()>& cancelled,
                         const std::function<void(int done, const QString& current)>& progress);
    // Removes the "parvolan_zip_" folders directly in `root`, links never followed; the count.
    static int sweepFolder(const QString& root);

    struct Job;

private:
    Task<void> run(QString id, std::shared_ptr<Job> job, QList<ArchiveSource> files);
    void drop(const QString& id);

    WebArchivesOptions m_options;
    QHash<QString, std::shared_ptr<Job>> m_jobs;
    QHash<QString, QString> m_latestOf; // owner -> latest job id
    QHash<QString, int> m_startingOf;   // owner -> jobs between the test of its count and their start
    // The last sweep started; each sweep first waits for the one before it, so this one ends last.
    std::optional<toolkit::Completer<void>> m_sweeping;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
