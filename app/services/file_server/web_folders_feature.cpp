/*
 * Measures folders, finds recent files and lists subfolders for a folder picker. Paths are checked
 * and disk walks run in workers, which return plain values; the handlers then sort or format these
 * and send JSON. The handlers that need a clock or the size cache share one State: folderSize
 * fills the cache, folders just reads it and trimMemory empties it. No lock guards that cache, so
 * worker closures must stay away from it. The tree walks skip links or count them without
 * entering, which keeps them free of cycles.
 */
#include "app/services/file_server/web_folders_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_files_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/files/file_index.h"
#include "app/services/files/local_files_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace parvolan {

namespace {

const QString kWebFoldersTag = QStringLiteral("FileServerService");

// The direct entries of a folder in the order the file system gives them; links are entries
// of their own, never followed.
QFileInfoList foldersDirectEntries(const QString& folder) {
    QFileInfoList out;
    // Leaving out "." and ".." is what lets the callers recurse without looping. Hidden and system
    // entries are included, so each caller filters for itself. A folder that cannot be read yields
    // an empty list, not an error.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        out.append(it.fileInfo());
    }
    return out;
}

// A leading dot does not start an extension: ".nomedia" gives an empty string, "Photo.JPG" gives
// ".jpg" and "a.tar.gz" gives ".gz". The dot stays in the result, as webMimeType and the set of
// picture kinds expect.
QString foldersExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// Holds the limits and results of one walk. It is built in a worker and returned by value, so
// nothing is shared between threads. recentFiles fills the fields by position, so their order here
// must match that initialiser.
struct FoldersRecentWalk {
    QString root;
    QDateTime cutoff;
    QDateTime now;
    // Counts the files whose date was looked at, including those too old to be kept, so a tree
    // full of old files also reaches its bound.
    int scanned = 0;
    QSet<QString> taken;
    QList<QJsonObject> files;

    // Tested on entering a folder and again before each file. Once it is true, the remaining
    // recursive calls return at once. The bounds cut in walk order, not by age.
    bool full() const {
        return scanned >= WebFoldersFeature::kRecentScanLimit || files.size() >= WebFoldersFeature::kRecentLimit;
    }

    // One folder: its files first, then its subfolders depth first; a folder that cannot be
    // read ends there.
    void scan(const QString& folder) {
        if (full())
            return;
        // Files and subfolders are separated first so that files near the top use up the bounds
        // before deeper ones do.
        QFileInfoList found;
        QStringList folders;
        for (const QFileInfo& entry : foldersDirectEntries(folder)) {
            // Skipping links keeps the walk inside the root and stops a link to a parent folder
            // from sending it round in circles.
            if (entry.isSymLink() || SecurityUtils::isPrivate(entry.absoluteFilePath(), root))
                continue;
            // Hidden folders and folders named exactly "Android" are not entered at any depth, but
            // hidden files are still kept.
            if (entry.isFile())
                found.append(entry);
            else if (entry.isDir() && !entry.fileName().startsWith(u'.') && entry.fileName() != u"Android")
                folders.append(entry.absoluteFilePath());
        }
        for (QFileInfo& file : found) {
            if (full())
                return;
            // QFileInfo may hold cached values, and the file can have changed or vanished since
            // the folder was read. Refreshing makes the existence test and the date below current.
            file.refresh();
            if (!file.exists())
                continue;
            ++scanned;
            const QDateTime modified = file.lastModified();
            // A file changed exactly at the cutoff is left out; it has to be newer.
            if (modified <= cutoff)
                continue;
            const QString path = file.absoluteFilePath();
            if (taken.contains(path))
                continue;
            taken.insert(path);
            files.append(record(file, path, modified));
        }
        for (const QString& sub : folders)
            scan(sub);
    }

    QJsonObject record(const QFileInfo& file, const QString& path, const QDateTime& modified) const {
        // The added slash makes the prefix end at a folder boundary, so "/data/ab/x" is not taken
        // to lie under "/data/a". With root "/data", the path "/data/Docs/a.txt" gives the
        // relative path "Docs/a.txt" and the parent folder "Docs", while "/data/a.txt" gives the
        // parent ".".
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        const QString relative = path.startsWith(prefix) ? path.mid(prefix.size()) : file.fileName();
        const qsizetype slash = relative.lastIndexOf(u'/');
        const QString extension = foldersExtensionOf(file.fileName());
        return {{QStringLiteral("name"), file.fileName()},
                {QStringLiteral("path"), relative},
                {QStringLiteral("fullPath"), path},
                {QStringLiteral("size"), file.size()},
                {QStringLiteral("formattedSize"), LocalFilesService::formatSize(file.size())},
                {QStringLiteral("modified"), modified.toMSecsSinceEpoch()},
                {QStringLiteral("formattedDate"), webDateText(modified, now)},
                {QStringLiteral("isDirectory"), false},
                {QStringLiteral("extension"), extension},
                {QStringLiteral("mimeType"), webMimeType(file.fileName(), extension)},
                {QStringLiteral("parentFolder"), slash < 0 ? QStringLiteral(".") : relative.left(slash)}};
    }
};

// The thumbnail kinds without ".pdf" and ".apk". The lookup is exact, so the extension must
// already be in lower case.
bool foldersIsPictureOrFilm(const QString& extension) {
    static const QSet<QString> kinds{
        QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
        QStringLiteral(".webp"), QStringLiteral(".bmp"), QStringLiteral(".mp4"), QStringLiteral(".mkv"),
        QStringLiteral(".avi"), QStringLiteral(".mov"), QStringLiteral(".wmv"), QStringLiteral(".flv"),
        QStringLiteral(".webm"), QStringLiteral(".m4v"), QStringLiteral(".3gp"), QStringLiteral(".ogv"),
        QStringLiteral(".mpg"), QStringLiteral(".mpeg")};
    return kinds.contains(extension);
}

// Gives an item the same keys as a file in the folder listing, so a browser can show both alike.
// "isDirectory" is fixed to false because the callers pass files and no folders.
QJsonObject foldersMediaEntry(const LocalEntry& entry) {
    QJsonObject item{{QStringLiteral("name"), entry.name},
                     {QStringLiteral("path"), entry.path},
                     {QStringLiteral("isDirectory"), false},
                     {QStringLiteral("size"), entry.size},
                     {QStringLiteral("modified"), webIsoTime(entry.modified)}};
    if (const QString hint = webThumbnailHint(entry.path); !hint.isEmpty())
        item.insert(QStringLiteral("thumbnail"), hint);
    return item;
}

// The newest files of the usual media folders: each walked without following links and without
// entering private places, up to its bound. A file reached from two roots counts once.
LocalEntries foldersNewestMedia(const QString& root, bool mediaOnly) {
    LocalEntries out;
    // The first start folder is the storage root itself, whose walk can also reach the named
    // folders after it. This set spans all the starts and drops such repeats.
    QSet<QString> seen;
    for (const QString& below : {QString(), QStringLiteral("/DCIM"), QStringLiteral("/Pictures"),
                                 QStringLiteral("/Download"), QStringLiteral("/Screenshots"), QStringLiteral("/Movies")}) {
        const QFileInfo start(root + below);
        if (start.isSymLink() || !start.isDir())
            continue;
        // Starts again from zero for each start folder, so a crowded root does not use up the
        // share of "/DCIM". Repeats count towards it as well, as the count goes up before `seen`
        // is asked.
        int kept = 0;
        // A stack instead of recursion: the folder added last is read next.
        QStringList pending{start.absoluteFilePath()};
        while (!pending.isEmpty() && kept < WebFoldersFeature::kMediaPerRoot) {
            const QString folder = pending.takeLast();
            for (const QFileInfo& entry : foldersDirectEntries(folder)) {
                if (entry.isSymLink() || SecurityUtils::isPrivate(entry.absoluteFilePath(), root))
                    continue;
                if (entry.isDir()) {
                    pending.append(entry.absoluteFilePath());
                    continue;
                }
                const QString extension = foldersExtensionOf(entry.fileName());
                if (!entry.isFile() || (mediaOnly && !foldersIsPictureOrFilm(extension)))
                    continue;
                // With a bound of 3, the fourth matching file raises the count to 4 and leaves the
                // inner loop, and the outer condition then ends this start folder. Exactly 3 files
                // are taken.
                if (++kept > WebFoldersFeature::kMediaPerRoot)
                    break;
                if (!seen.contains(entry.absoluteFilePath())) {
                    seen.insert(entry.absoluteFilePath());
                    out.append(LocalEntry::make(entry.absoluteFilePath(), false, entry.size(), entry.lastModified()));
                }
            }
        }
    }
    // Sorting before the cut is what makes the answer the newest of everything gathered, whichever
    // start folder it came from.
    std::sort(out.begin(), out.end(), &LocalEntry::newestFirst);
    if (out.size() > WebFoldersFeature::kMediaAnswers)
        out.resize(WebFoldersFeature::kMediaAnswers);
    return out;
}

struct FoldersSizeCount {
    qint64 count = 0;
    qint64 total = 0;
};

// The files and links of a subfolder's whole tree, down to the depth bound.
FoldersSizeCount foldersTreeSize(const QString& folder, int depth) {
    FoldersSizeCount out;
    // A folder at the depth bound adds nothing, so totals of very deep trees leave out what lies
    // below it; the log line is the only sign. Direct subfolders of the asked folder start at
    // depth 0.
    if (depth >= WebFoldersFeature::kSizeDepth) {
        LoggingService::warning(QStringLiteral("Max depth reached for folder: ") + folder, kWebFoldersTag);
        return out;
    }
    for (const QFileInfo& entry : foldersDirectEntries(folder)) {
        // This test must come before isDir(), which looks through a link at its target. In the
        // other order, a link to a parent folder would be walked again and again. A link counts as
        // one entry with no bytes.
        if (entry.isSymLink()) {
            ++out.count;
        } else if (entry.isDir()) {
            const FoldersSizeCount sub = foldersTreeSize(entry.absoluteFilePath(), depth + 1);
            out.count += sub.count;
            out.total += sub.total;
        } else {
            ++out.count;
            out.total += entry.size();
        }
    }
    return out;
}

// The asked folder's own entries each count once (its subfolders too), then every file and
// link below them.
FoldersSizeCount foldersFolderSizeOf(const QString& folder) {
    // Take a folder with a.txt (10 bytes) and subfolder S, where S holds b.txt (5 bytes) and
    // subfolder T with c.txt (1 byte). The count is 4: a.txt, S, b.txt and c.txt. T is not
    // counted, as it is no direct entry. The total is 16 bytes.
    FoldersSizeCount out;
    for (const QFileInfo& entry : foldersDirectEntries(folder)) {
        ++out.count;
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            const FoldersSizeCount sub = foldersTreeSize(entry.absoluteFilePath(), 0);
            out.count += sub.count;
            out.total += sub.total;
        } else {
            out.total += entry.size();
        }
    }
    return out;
}

// Cached, freshly counted and missing folders all answer in this one shape, the last with zeros.
QJsonObject foldersSizeAnswer(qint64 count, qint64 total) {
    return {{QStringLiteral("fileCount"), count},
            {QStringLiteral("size"), total},
            {QStringLiteral("formattedSize"), LocalFilesService::formatSize(total)}};
}

// What the worker reads from disk for one subfolder. The cached size is not part of it, because
// that is looked up after the worker has finished.
struct FoldersFolderRow {
    QString name;
    QString path;
    QDateTime modified;
    qint64 itemCount = 0;
};

} // namespace

// Counts whole 24-hour spans between the two moments, not calendar dates: 36 hours give 1 and so
// "Yesterday". The division rounds towards zero, so a time less than a day ahead also reads
// "Today"; one further ahead gives a negative number and falls through to the plain date.
QString webDateText(const QDateTime& when, const QDateTime& now) {
    const qint64 days = when.msecsTo(now) / (24LL * 3600 * 1000);
    if (days == 0) {
        const QTime time = when.toLocalTime().time();
        // Hours 0 and 12 both show as 12, and the minute is padded to two digits: 00:05 becomes
        // "Today 12:05 AM" and 13:30 becomes "Today 1:30 PM".
        const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
        return QStringLiteral("Today %1:%2 %3")
            .arg(hour)
            .arg(time.minute(), 2, 10, QLatin1Char('0'))
            .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    }
    if (days == 1)
        return QStringLiteral("Yesterday");
    if (days > 1 && days < 7)
        return QStringLiteral("%1 days ago").arg(days);
    return when.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Cache ages are stored and compared through this one clock, so a replaced clock governs both
// sides.
QDateTime WebFoldersFeature::State::now() const {
    return options.now ? options.now() : QDateTime::currentDateTime();
}

WebFoldersFeature::WebFoldersFeature(WebFoldersOptions options)
    : m_state(std::make_shared<State>(State{std::move(options), {}})) {}

QList<WebRouteRow> WebFoldersFeature::routes() {
    // The closures hold the shared state and not `this`, so they stay valid after the feature
    // object is gone. The handlers take the pointer by value, which keeps the state alive in the
    // coroutine while a request is suspended.
    const std::shared_ptr<State> state = m_state;
    return {
        {webRule(QStringLiteral("/folder-size"), {}, true, QStringLiteral("path")),
         [state](WebCall call) { return folderSize(state, call); }},
        {webRule(QStringLiteral("/recent")), &WebFoldersFeature::recent},
        {webRule(QStringLiteral("/recent-files")), [state](WebCall call) { return recentFiles(state, call); }},
        {webRule(QStringLiteral("/api/folders"), {"GET"}), [state](WebCall call) { return folders(state, call); }},
    };
}

// Costs no more than new walks later. A size count already under way still stores its result
// afterwards.
void WebFoldersFeature::trimMemory() {
    m_state->sizes.clear();
}

Task<void> WebFoldersFeature::recentFiles(std::shared_ptr<State> state, WebCall call) {
    const QString root = ConfigService::basePath();
    // Read once, so the cutoff, the date texts and the "timestamp" of one answer all refer to the
    // same moment.
    const QDateTime now = state->now();
    LoggingService::info(QStringLiteral("Scanning for recent files in: %1 (last 30 days)").arg(root), kWebFoldersTag);
    std::function<FoldersRecentWalk()> work = [root, now] {
        FoldersRecentWalk walk{root, now.addSecs(-30 * 24 * 3600), now, 0, {}, {}};
        walk.scan(root);
        return walk;
    };
    FoldersRecentWalk walk = co_await inWorker(std::move(work));
    // The walk returns files in folder order, so the newest-first order is made here. Files with
    // equal times keep their walk order.
    std::stable_sort(walk.files.begin(), walk.files.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(u"modified").toInteger() > b.value(u"modified").toInteger();
    });
    QJsonArray files;
    for (const QJsonObject& file : walk.files)
        files.append(file);
    LoggingService::info(
        QStringLiteral("Recent files scan complete: Found %1 files (scanned %2 files)").arg(files.size()).arg(walk.scanned),
        kWebFoldersTag);
    const QJsonObject body{{QStringLiteral("files"), files},
                           {QStringLiteral("count"), files.size()},
                           {QStringLiteral("scannedFiles"), walk.scanned},
                           {QStringLiteral("limitReached"), files.size() >= kRecentLimit},
                           {QStringLiteral("timestamp"), now.toMSecsSinceEpoch()}};
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

// "/recent?type=photos" and the other collections: the newest files of that collection of the
// storage root's index; any other type: the newest files of the media folders.
Task<void> WebFoldersFeature::recent(WebCall call) {
    // Keys are matched exactly, with case. Values not listed here, an empty one included, take the
    // media folder branch below.
    static const QHash<QString, QString> collections{{QStringLiteral("photos"), QStringLiteral("Photos")},
                                                     {QStringLiteral("videos"), QStringLiteral("Videos")},
                                                     {QStringLiteral("audio"), QStringLiteral("Audio")},
                                                     {QStringLiteral("documents"), QStringLiteral("Documents")},
                                                     {QStringLiteral("code"), QStringLiteral("Code")}};
    const QString type = call.request->query().queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    const QString root = ConfigService::basePath();
    QJsonObject body;
    if (collections.contains(type)) {
        const LocalFilesService service(root);
        // `service` lives in the coroutine frame and so outlasts this suspension.
        const FileIndex index = co_await service.buildIndex();
        QJsonArray files;
        qsizetype total = 0;
        for (const LocalEntry& entry : index.collection(collections.value(type), true)) {
            if (entry.isDirectory || SecurityUtils::isPrivate(entry.path, root))
                continue;
            // Counting goes on after the list is full, so "total" covers the whole collection.
            // With a bound of 2 and five files, two are listed, "total" is 5 and "truncated" is
            // true. Private entries are skipped before the count and do not show in it.
            if (++total <= kCollectionAnswers)
                files.append(foldersMediaEntry(entry));
        }
        body = QJsonObject{{QStringLiteral("files"), files},
                           {QStringLiteral("total"), total},
                           {QStringLiteral("truncated"), total > kCollectionAnswers}};
    } else {
        // Only "media" limits the walk to pictures and films; other values that reach this branch
        // take files of every kind. The comparison is made here, so the worker receives just a
        // bool.
        std::function<LocalEntries()> work = [root, media = type == u"media"] { return foldersNewestMedia(root, media); };
        const LocalEntries newest = co_await inWorker(std::move(work));
        QJsonArray files;
        for (const LocalEntry& entry : newest)
            files.append(foldersMediaEntry(entry));
        body = QJsonObject{{QStringLiteral("files"), files}};
    }
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

// Walking a tree can take long, so a result is reused while it is fresh. A path that is no
// accessible folder answers 200 with zeros and is not stored.
Task<void> WebFoldersFeature::folderSize(std::shared_ptr<State> state, WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    std::function<std::optional<QString>()> check = [asked] {
        return SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
    };
    const std::optional<QString> folder = co_await inWorker(std::move(check));
    if (!folder) {
        LoggingService::warning(QStringLiteral("Invalid path in folder-size request: ") + asked, kWebFoldersTag);
        const QJsonObject invalid{{QStringLiteral("error"), QStringLiteral("Invalid path parameter")}};
        co_await sendWebJson(*call.response, 400, invalid);
        co_return;
    }
    const bool isFolder = co_await SecurityUtils::validateDirectoryAccess(*folder);
    if (!isFolder) {
        const QJsonObject none = foldersSizeAnswer(0, 0);
        co_await sendWebJson(*call.response, 200, none, kNoCacheHeaders);
        co_return;
    }
    const QDateTime now = state->now();
    const auto cached = state->sizes.constFind(*folder);
    // An age equal to the limit already counts as stale. The cached numbers are copied into the
    // JSON before the next co_await, since another request may change the hash during a suspension
    // and invalidate the iterator.
    if (cached != state->sizes.cend() && cached->storedAt.secsTo(now) < state->options.sizeFresh.count()) {
        const QJsonObject known = foldersSizeAnswer(cached->fileCount, cached->totalSize);
        co_await sendWebJson(*call.response, 200, known, kNoCacheHeaders);
        co_return;
    }
    // Removes a stale entry before the walk and leaves `cached` unusable from here on. Two
    // requests for the same folder may both walk it; the later one to finish overwrites the entry.
    state->sizes.remove(*folder);
    std::function<FoldersSizeCount()> work = [path = *folder] { return foldersFolderSizeOf(path); };
    const FoldersSizeCount size = co_await inWorker(std::move(work));
    // Stamped with the time after the walk, not with `now` from before it, so a slow count does
    // not use up its own freshness.
    state->sizes.insert(*folder, FolderSize{size.count, size.total, state->now()});
    const QJsonObject counted = foldersSizeAnswer(size.count, size.total);
    co_await sendWebJson(*call.response, 200, counted, kNoCacheHeaders);
}

Task<void> WebFoldersFeature::folders(std::shared_ptr<State> state, WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const QString root = ConfigService::basePath();
    std::function<std::optional<QString>()> check = [asked, root] {
        return SecurityUtils::validateAndSanitizePath(asked.isEmpty() ? root : asked, root);
    };
    std::optional<QString> resolved;
    // The answer cannot be awaited inside the catch handler, so the refusal is remembered here. It
    // then shares the 403 with a path that resolves to nothing. Exceptions of other types pass on
    // to the caller.
    bool refused = false;
    try {
        resolved = co_await inWorker(std::move(check));
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Folder picker refused: ") + e.message(), kWebFoldersTag);
        refused = true;
    }
    if (refused || !resolved) {
        const QJsonObject denied{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Access denied")}};
        co_await sendWebJson(*call.response, 403, denied);
        co_return;
    }
    const bool isFolder = co_await SecurityUtils::validateDirectoryAccess(*resolved);
    if (!isFolder) {
        const QJsonObject missing{{QStringLiteral("success"), false},
                                  {QStringLiteral("error"), QStringLiteral("Directory does not exist")}};
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    std::function<QList<FoldersFolderRow>()> work = [folder = *resolved, root] {
        QList<FoldersFolderRow> rows;
        // Both sides of the later comparison are canonical and end in a slash, so a link to the
        // root itself passes while a link to a neighbour whose name merely begins like the root
        // does not.
        const QString realRoot = QFileInfo(root).canonicalFilePath() + u'/';
        QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QFileInfo entry = it.fileInfo();
            if (entry.fileName().startsWith(u'.') || SecurityUtils::isPrivate(entry.absoluteFilePath(), root))
                continue;
            // A link is followed only to a folder that is itself inside the storage root.
            if (entry.isSymLink() && !(entry.canonicalFilePath() + u'/').startsWith(realRoot))
                continue;
            // Counts direct entries only, hidden and system ones included. Sorting is switched off
            // because only the number is used.
            const qint64 children =
                QDir(entry.absoluteFilePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted).size();
            rows.append({entry.fileName(), entry.absoluteFilePath(), entry.lastModified(), children});
        }
        // Compares with case, so "Zoo" comes before "apple", unlike the folder listing.
        std::sort(rows.begin(), rows.end(), [](const FoldersFolderRow& a, const FoldersFolderRow& b) { return a.name < b.name; });
        return rows;
    };
    const QList<FoldersFolderRow> rows = co_await inWorker(std::move(work));
    const QDateTime now = state->now();
    QJsonArray list;
    for (const FoldersFolderRow& row : rows) {
        const auto cached = state->sizes.constFind(row.path);
        // Sizes come from the cache alone, so opening the picker never starts a tree walk; a
        // folder not measured lately shows an empty text. The end test must stay first, as it
        // guards the dereference, and the loop does not suspend while it holds the iterator.
        const bool fresh = cached != state->sizes.cend() && cached->storedAt.secsTo(now) < state->options.sizeFresh.count();
        list.append(QJsonObject{{QStringLiteral("name"), row.name},
                                {QStringLiteral("path"), row.path},
                                {QStringLiteral("modified"), webDateText(row.modified, now)},
                                {QStringLiteral("itemCount"), row.itemCount},
                                {QStringLiteral("size"), fresh ? LocalFilesService::formatSize(cached->totalSize) : QString()}});
    }
    // "currentPath" is the resolved folder, which also tells a browser that sent no path where it
    // is.
    const QJsonObject body{{QStringLiteral("success"), true},
                           {QStringLiteral("folders"), list},
                           {QStringLiteral("currentPath"), *resolved}};
    co_await sendWebJson(*call.response, 200, body);
}

} // namespace parvolan
