/*
 * Keeps the content index in SQLite as two tables: one row per file, and a full-text table whose
 * rowids are computed from the file's id. The first rowid of a file's range holds its name, the
 * ones after it its contents. A file goes through note, which adds or refreshes it, then pending,
 * which offers it for reading, then store or skip, which records the outcome in its read number.
 * forget and forgetUnseen remove files, while bloated and compact deal with the space used.
 */
#include "app/services/content_search/content_index.h"

#include "app/services/files/code_language.h"

#include <QRegularExpression>

namespace parvolan {
namespace {

// With a shift of 4, file 3 would begin at 48. Ranges stay apart only while chunksPerFile is at
// most 1 << chunkShift, and a changed shift no longer fits the rowids already stored.
qint64 fileRangeStart(qint64 id) {
    return id << ContentIndex::chunkShift;
}

qint64 fileRangeEnd(qint64 id) {
    return (id << ContentIndex::chunkShift) + ContentIndex::chunksPerFile - 1;
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The closing slash keeps similar names apart: "/a/trip/" does not begin "/a/trips/1.jpg".
QString folderPrefix(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

qint64 integerOrZero(const QVariant& value) {
    return value.isValid() && !value.isNull() ? value.toLongLong() : 0;
}

} // namespace

ContentIndex::ContentIndex(const QString& path)
    : m_db(std::make_unique<SqliteDb>(path)) {
    m_db->exec(QStringLiteral("pragma journal_mode = wal"));
    m_db->exec(QStringLiteral("pragma synchronous = normal"));
    // The worker and the searcher each have a connection, so a lock held by the other is waited
    // for, up to 5 seconds.
    m_db->exec(QStringLiteral("pragma busy_timeout = 5000"));
    m_db->exec(QStringLiteral("pragma journal_size_limit = 67108864"));
    // Has to come before the statement below, which needs the chunks table.
    migrate();
    // Overwrites the text of removed pieces where SQLite can; older full-text modules refuse,
    // and compaction then clears it.
    try {
        m_db->exec(QStringLiteral("insert into chunks(chunks, rank) values('secure-delete', 1)"));
    } catch (const SqliteError&) {
    }
}

void ContentIndex::migrate() {
    if (integerOrZero(m_db->scalar(QStringLiteral("pragma user_version"))) == 1)
        return;
    // An index of another version is dropped, not converted, and fills again as files are noted.
    // The version is written last, so a run that broke off starts over. Only `text` is searchable;
    // the unindexed columns are carried along.
    m_db->exec(QStringLiteral(
        "drop table if exists files;\n"
        "drop table if exists chunks;\n"
        "create table files (\n"
        "  id integer primary key,\n"
        "  path text not null unique,\n"
        "  name text not null,\n"
        "  kind integer not null,\n"
        "  size integer not null,\n"
        "  mtime integer not null,\n"
        "  read integer not null default 0,\n"
        "  seen integer not null default 0\n"
        ");\n"
        "create index files_kind on files(kind, mtime);\n"
        "create index files_read on files(read, kind, mtime);\n"
        "create virtual table chunks using fts5(text, src unindexed, at unindexed, page unindexed,"
        " tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');\n"
        "pragma user_version = 1;\n"));
}

// Goes by the last extension: "photos.tar.gz" counts as ".gz", an archive. The lists come before
// the source check, so an extension they hold never ends up as code.
AskKind ContentIndex::kindOf(const QString& path) {
    const QString name = baseName(path).toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    static const std::vector<std::pair<AskKind, QStringList>> extensions{
        {AskKind::photo, {".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic"}},
        {AskKind::video, {".mp4", ".mkv", ".mov", ".webm", ".avi"}},
        {AskKind::audio, {".mp3", ".wav", ".m4a", ".flac", ".ogg", ".aac"}},
        {AskKind::pdf, {".pdf"}},
        {AskKind::document,
         {".txt", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".csv", ".tsv", ".md", ".markdown", ".rtf", ".odt"}},
        {AskKind::archive, {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz"}},
    };
    if (!extension.isEmpty())
        for (const auto& [kind, list] : extensions)
            if (list.contains(extension))
                return kind;
    if (CodeLanguage::isSourceName(name))
        return AskKind::code;
    return AskKind::any;
}

// Both forms are indexed: "trip_goa.pdf" becomes "trip_goa.pdf trip goa pdf".
QString ContentIndex::nameWords(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[_\\-.()\\[\\]]+"));
    QString words = name;
    words.replace(separators, QStringLiteral(" "));
    return name + QLatin1Char(' ') + words;
}

// For patterns used with escape '\'. Unescaped, the underscore in "my_trip" would stand for any
// character and match "my-trip" too.
QString ContentIndex::escapeLike(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

ContentIndex::Noted ContentIndex::note(const QString& path, qint64 size, const QDateTime& mtime, qint64 seen) {
    const qint64 ms = mtime.toMSecsSinceEpoch();
    SqliteStatement find(*m_db, QStringLiteral("select id, size, mtime from files where path = ?"));
    find.bind({path});
    qint64 id = 0;
    if (find.step()) {
        id = find.integer(0);
        // Size and time in milliseconds decide; the contents are not compared. An unchanged file
        // only gets the new stamp and keeps its read number.
        if (find.integer(1) == size && find.integer(2) == ms) {
            SqliteStatement(*m_db, QStringLiteral("update files set seen = ? where id = ?")).run({seen, id});
            return {id, false};
        }
        SqliteStatement(*m_db, QStringLiteral("update files set size = ?, mtime = ?, read = 0, seen = ? where id = ?"))
            .run({size, ms, seen, id});
        // Takes the name piece too, which frees its rowid for the insert below.
        dropChunks(id);
    } else {
        SqliteStatement(*m_db, QStringLiteral(
                                   "insert into files(path, name, kind, size, mtime, seen) values (?, ?, ?, ?, ?, ?)"))
            .run({path, baseName(path), static_cast<int>(kindOf(path)), size, ms, seen});
        id = m_db->lastInsertId();
    }
    SqliteStatement(*m_db, QStringLiteral("insert into chunks(rowid, text, src) values (?, ?, ?)"))
        .run({fileRangeStart(id), nameWords(baseName(path)), static_cast<int>(ContentSource::name)});
    return {id, true};
}

void ContentIndex::store(qint64 id, const QList<ContentChunk>& chunks, int read) {
    // Strictly above the range start, so the name piece written by note survives.
    SqliteStatement(*m_db, QStringLiteral("delete from chunks where rowid > ? and rowid <= ?"))
        .run({fileRangeStart(id), fileRangeEnd(id)});
    SqliteStatement insert(*m_db, QStringLiteral("insert into chunks(rowid, text, src, at, page) values (?, ?, ?, ?, ?)"));
    qint64 n = 0;
    for (const ContentChunk& chunk : chunks) {
        const QString text = chunk.text.trimmed();
        if (text.isEmpty())
            continue;
        // Counts only pieces with text, from 1, and stops before the next file's range would
        // begin. The rest is cut, and the file is still marked as read.
        if (++n >= chunksPerFile)
            break;
        insert.run({fileRangeStart(id) + n, text, static_cast<int>(chunk.source),
                    chunk.at ? QVariant(*chunk.at) : QVariant(), chunk.page ? QVariant(*chunk.page) : QVariant()});
    }
    SqliteStatement(*m_db, QStringLiteral("update files set read = ? where id = ?")).run({read, id});
}

// Marks a file as dealt with without storing contents: old pieces go, the name stays, and pending
// does not offer it again until its kind's version rises above `read`.
void ContentIndex::skip(qint64 id, int read) {
    ++m_deletions;
    SqliteStatement(*m_db, QStringLiteral("delete from chunks where rowid > ? and rowid <= ?"))
        .run({fileRangeStart(id), fileRangeEnd(id)});
    SqliteStatement(*m_db, QStringLiteral("update files set read = ? where id = ?")).run({read, id});
}

// Unlike store and skip, removes the name piece as well.
void ContentIndex::dropChunks(qint64 id) {
    ++m_deletions;
    SqliteStatement(*m_db, QStringLiteral("delete from chunks where rowid >= ? and rowid <= ?"))
        .run({fileRangeStart(id), fileRangeEnd(id)});
}

void ContentIndex::forget(const QString& path) {
    const QString like = escapeLike(folderPrefix(path)) + QLatin1Char('%');
    QList<qint64> ids;
    {
        SqliteStatement find(*m_db, QStringLiteral("select id from files where path = ? or path like ? escape '\\'"));
        find.bind({path, like});
        while (find.step())
            ids.append(find.integer(0));
    }
    // SQLite may give a freed id to a new file, so pieces left behind would turn up as that
    // file's.
    for (const qint64 id : std::as_const(ids))
        dropChunks(id);
    SqliteStatement(*m_db, QStringLiteral("delete from files where path = ? or path like ? escape '\\'")).run({path, like});
}

// With stamp 7, files last seen at 6 go and those seen at 7 stay. Returns how many went.
int ContentIndex::forgetUnseen(qint64 stamp) {
    QList<qint64> ids;
    {
        SqliteStatement find(*m_db, QStringLiteral("select id from files where seen < ?"));
        find.bind({stamp});
        while (find.step())
            ids.append(find.integer(0));
    }
    for (const qint64 id : std::as_const(ids))
        dropChunks(id);
    SqliteStatement(*m_db, QStringLiteral("delete from files where seen < ?")).run({stamp});
    return static_cast<int>(ids.size());
}

// Kinds are served in the order of `versions`, newest files first, until 32 are found: after 20
// from the first kind, the second is asked for 12. Raising a kind's version offers its files
// again, as their read number is then lower.
QList<PendingRead> ContentIndex::pending(const ReadVersions& versions) {
    constexpr int batch = 32;
    QList<PendingRead> found;
    SqliteStatement select(*m_db,
                           QStringLiteral("select id, path, size from files where kind = ? and read < ? order by mtime desc limit ?"));
    for (const auto& [kind, version] : versions) {
        if (found.size() >= batch)
            break;
        select.bind({static_cast<int>(kind), version, batch - static_cast<int>(found.size())});
        while (select.step())
            found.append({select.integer(0), select.text(1), kind, select.integer(2)});
    }
    return found;
}

ContentIndex::Stats ContentIndex::stats() {
    SqliteStatement select(*m_db, QStringLiteral("select count(*) as files, sum(read > 0) as read from files"));
    if (!select.step())
        return {};
    // The sum is null when there are no files.
    return {select.integer(0), select.isNull(1) ? 0 : select.integer(1)};
}

void ContentIndex::compact() {
    // Order matters: merging the full-text index frees pages, vacuum gives them back, and the
    // checkpoint then shortens the log that vacuum has written to.
    m_db->exec(QStringLiteral("insert into chunks(chunks) values('optimize')"));
    m_db->exec(QStringLiteral("vacuum"));
    m_db->exec(QStringLiteral("pragma wal_checkpoint(truncate)"));
    m_deletions = 0;
}

qint64 ContentIndex::usedBytes() {
    const qint64 pages = integerOrZero(m_db->scalar(QStringLiteral("pragma page_count")));
    const qint64 free = integerOrZero(m_db->scalar(QStringLiteral("pragma freelist_count")));
    const qint64 pageSize = integerOrZero(m_db->scalar(QStringLiteral("pragma page_size")));
    // Free pages are left out: 1000 pages with 200 free, at 4096 bytes each, make 3,276,800.
    return (pages - free) * pageSize;
}

// Allows three times the stored characters plus 300 per file, and 64 MiB on top. For 10,000 files
// and 20,000,000 characters the limit is 69,000,000 + 67,108,864 = 136,108,864 bytes. c0 is the
// `text` column in the full-text module's own content table.
bool ContentIndex::bloated() {
    const qint64 used = usedBytes();
    const qint64 text = integerOrZero(m_db->scalar(QStringLiteral("select sum(length(c0)) from chunks_content")));
    const qint64 files = integerOrZero(m_db->scalar(QStringLiteral("select count(*) from files")));
    return used > (text + files * 300) * 3 + 67'108'864;
}

} // namespace parvolan
