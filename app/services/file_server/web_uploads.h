#pragma once

// Chunked uploads from browsers. Each file is written chunk by chunk into a hidden folder beside
// its destination (chunks in order straight onto one file, early ones aside until their turn) and
// takes the place of an empty placeholder, reserved under a free name when the upload began, once
// its last chunk arrives. A chunk sent again after a broken connection joins
// the upload already under way. A journal of unfinished uploads, kept in this user's private
// temporary folder, lets the next run remove what a crashed run left behind.

#include "app/core/async/task.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

// A chunk or its details the uploads refuse; the route answers 400 with the message.
class WebUploadRefused : public std::runtime_error {
public:
    explicit WebUploadRefused(const char* message)
        : std::runtime_error(message) {}
};

// Reserves a free name for `name` in `folder` ("<base>(<i>)<ext>" after the plain one, 1,000
// tries) as a new empty file, created exclusively so two uploads never share it. Throws
// FileSystemException "No free file name". Touches the disk: call it from a worker.
QString reserveUploadName(const QString& folder, const QString& name);

enum class WebUploadState { moving, done, stopped };

struct WebUploadsOptions {
    // The journal folder; empty: no journal.
    QString journal;
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    std::chrono::seconds idleLimit{900};
    std::chrono::milliseconds tickEvery{60'000};
    // Where progress is shown (the transfer list); each is called only when set.
    std::function<QString(const QString& name)> beginTransfer;
    std::function<void(const QString& id, qint64 bytes, qint64 total, WebUploadState state)> updateTransfer;
};

class WebUploads : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kChunkLimit = 8 * 1024 * 1024;
    static constexpr int kChunksLimit = 65'536;
    static constexpr int kUnfinishedLimit = 16;

    explicit WebUploads(WebUploadsOptions options, QObject* parent = nullptr);
    ~WebUploads() override;

    // Stores one chunk of `fileName` into `relativeFolder` below `root` for `owner`. Answers
    // {"success", "chunk", "received", "total", "completed", "uploadId"} and "path" once the
    // file is complete. Throws WebUploadRefused, FileSystemException or SecurityException.
    Task<QJsonObject> writeChunk(QString root, QByteArray bytes, QString uploadId, int index, QString fileName,
                                 QString owner, QString relativeFolder, int total);
    // Drops `owner`'s unfinished uploads at or below `root`: the one with `uploadId` when given,
    // else those named `name`.
    Task<void> cancel(QString root, QString owner, QString uploadId, QString name);
    // Drops every unfinished upload and stops the housekeeping.
    Task<void> close();
    // The journal pass: removes what uploads of an earlier run left behind once it has been
    // quiet for the idle limit.
    Task<void> sweepJournal();

    int unfinishedCount() const { return static_cast<int>(m_uploads.size()); }

private:
    struct Upload {
        QString folder;
        QString name;
        int total = 0;
        QString target;
        QString temp;
        QString transferId;
        QString journalEntry;
        QSet<int> received;
        // The chunks 0 to appended - 1 are on the combined file, combinedLength bytes.
        int appended = 0;
        qint64 combinedLength = 0;
        qint64 bytes = 0;
        QDateTime lastActivity;
    };
    class Turn;

    Task<void> enter();
    void leave();
    QDateTime now() const;
    Task<QJsonObject> storeChunk(QString root, QByteArray bytes, QString uploadId, int index, QString fileName,
                                 QString owner, QString relativeFolder, int total);
    Task<std::shared_ptr<Upload>> begin(QString folder, QString name, int total);
    Task<QString> assemble(std::shared_ptr<Upload> upload);
    Task<void> discard(std::shared_ptr<Upload> upload);
    Task<void> expire();
    Task<void> sweepJournalNow();
    void watch();
    Task<void> tick();
    void report(const Upload& upload, qint64 total, WebUploadState state) const;

    WebUploadsOptions m_options;
    QHash<QString, std::shared_ptr<Upload>> m_uploads;
    std::unique_ptr<QTimer> m_timer;
    bool m_leftovers = false;
    bool m_busy = false;
    std::deque<std::function<void()>> m_waiting;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
