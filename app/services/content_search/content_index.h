#pragma once

#include "app/services/content_search/ask_command.h"
#include "app/services/content_search/content_results.h"
#include "app/services/content_search/sqlite_db.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace parvolan {

// One file waiting to have its content read.
struct PendingRead {
    qint64 id = 0;
    QString path;
    AskKind kind = AskKind::any;
    qint64 size = 0;

    bool operator==(const PendingRead&) const = default;
};

// The wanted reader version per kind, in the order files are read.
using ReadVersions = std::vector<std::pair<AskKind, int>>;

// The file index: a table of files and a full-text table of their text pieces. The chunks of
// file `id` own the row ids id << 12 … (id << 12) + 4095, the first being the file's name, so
// a file's pieces are found and removed by range without a column of their own. Each thread
// opens its own; SQLite errors propagate (as SqliteError) to the caller, who owns transactions.
class ContentIndex {
public:
    static constexpr int chunkShift = 12;
    static constexpr qint64 chunksPerFile = 4096;

    // Opens or creates the database, sets up its journal and builds the schema when its version
    // is not this one's (an index of another version is emptied, not converted).
    explicit ContentIndex(const QString& path);

    static AskKind kindOf(const QString& path);
    static QString nameWords(const QString& name);
    static QString escapeLike(const QString& text);

    struct Noted {
        qint64 id = 0;
        bool changed = false;
    };
    Noted note(const QString& path, qint64 size, const QDateTime& mtime, qint64 seen);
    void store(qint64 id, const QList<ContentChunk>& chunks, int read);
    void skip(qint64 id, int read);
    void forget(const QString& path);
    int forgetUnseen(qint64 stamp);
    QList<PendingRead> pending(const ReadVersions& versions);

    struct Stats {
        qint64 files = 0;
        qint64 read = 0;
    };
    Stats stats();
    void compact();
    bool bloated();
    // Bytes the database's pages hold in use.
    qint64 usedBytes();

    int deletions() const { return m_deletions; }

    // The search of one typed request (see content_index_search.cpp). `now` is the searching
    // device's local time, for the time words.
    ContentResults search(const QString& query, int limit, const QStringList& within,
                          const QDateTime& now = QDateTime::currentDateTime());
    static std::optional<std::pair<QDateTime, QDateTime>> timeRange(AskTime time, const QDateTime& now);

    SqliteDb& db() { return *m_db; }

private:
    void migrate();
    void dropChunks(qint64 id);
    void dropRange(qint64 id, bool withName);

    std::unique_ptr<SqliteDb> m_db;
    int m_deletions = 0;
};

} // namespace parvolan
