/*
 * Keeps a content index in step with the files under a set of roots and fills it with their text,
 * in small turns on one thread. begin opens the index and starts step, which applies queued
 * forgets, walks the roots if asked, reads a batch of pending files, then goes again or rests.
 * Between turns the watcher's events gather in heard and are written by applyEvents after a quiet
 * spell. Other code steers the loop through the stopped, held, hearing and walkAsked flags, and
 * wake cuts a rest short so they take effect. Transactions do not nest, so each piece of work must
 * close its own before another begins.
 */
#include "app/services/content_search/index_worker.h"

#include "app/core/log/logging_service.h"
#include "app/services/files/local_files_listing.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace parvolan {
namespace {

const QString indexLogTag = QStringLiteral("Ask");
constexpr qint64 walkCommitEvery = 2000;
// Counts files in one newly appeared folder; beyond it the folder is left to a full walk.
constexpr int newFolderBudget = 5000;
constexpr int projectCacheLimit = 20000;
// 1.5 GiB. Above this readSome stops reading, while walks and events still note files.
constexpr qint64 fullIndexBytes = 1'610'612'736;
constexpr int saveEvery = 8;

// Matches the whole name, case included, at whatever depth: "build" is passed over, "Build" is
// not.
bool neverEntered(const QString& name) {
    static const QStringList names{QStringLiteral("build"),        QStringLiteral("DerivedData"),
                                   QStringLiteral("__pycache__"),  QStringLiteral("venv"),
                                   QStringLiteral("site-packages"), QStringLiteral("CMakeFiles"),
                                   QStringLiteral("Caches")};
    return names.contains(name);
}

// Used by isProject to exempt these names directly under a root, so a .git in Documents does not
// hide the person's documents.
bool standardTopFolder(const QString& name) {
    static const QStringList names{QStringLiteral("Desktop"),  QStringLiteral("Documents"), QStringLiteral("Downloads"),
                                   QStringLiteral("Pictures"), QStringLiteral("Movies"),    QStringLiteral("Music"),
                                   QStringLiteral("Videos"),   QStringLiteral("Public")};
    return names.contains(name);
}

// These kinds wait while the device is under load, and a short sleep follows each one read.
bool heavy(AskKind kind) {
    return kind == AskKind::photo || kind == AskKind::pdf || kind == AskKind::video || kind == AskKind::audio;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/home/a" gives "/home", and "/home" gives "/" rather than an empty string.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QDateTime modifiedOf(const struct stat& status) {
    // Nanoseconds are cut to milliseconds. Walks and events both use this helper, so an unchanged
    // file gets the same time from either.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(status.st_mtim.tv_sec) * 1000 +
                                          status.st_mtim.tv_nsec / 1'000'000);
}

struct Entry {
    QString name;
    bool folder = false;
    qint64 size = 0;
    QDateTime mtime;
};

// One folder's entries without following links; links and special files are left out.
// Nothing when the folder cannot be listed.
std::optional<std::vector<Entry>> listFolder(const QString& folder, QStringList* allNames) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const QString name = QFile::decodeName(item->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Names are collected before the type is checked, so isProject sees a .git that is a link
        // or a plain file too.
        if (allNames)
            allNames->append(name);
        struct stat status {};
        if (::fstatat(dirfd(dir), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            entries.push_back({name, true, 0, {}});
        else if (S_ISREG(status.st_mode))
            entries.push_back({name, false, static_cast<qint64>(status.st_size), modifiedOf(status)});
    }
    ::closedir(dir);
    return entries;
}

// Speech raises a kind's version by this much, so turning hearing on makes videos read without
// it wanted again and brings audio files in; turning it off keeps what was heard.
constexpr int heardVersion = 102;

// With hearing on, video goes from 1 to 103 and audio enters at 102; without it audio has no
// entry.
ReadVersions readVersions(bool hearing) {
    ReadVersions versions{{AskKind::document, 2}, {AskKind::code, 2}, {AskKind::any, 2},
                          {AskKind::pdf, 1},      {AskKind::photo, 1}, {AskKind::video, 1}};
    if (hearing) {
        for (auto& [kind, version] : versions)
            if (kind == AskKind::video)
                version += heardVersion;
        versions.emplace_back(AskKind::audio, heardVersion);
    }
    return versions;
}

int versionOf(const ReadVersions& versions, AskKind kind) {
    for (const auto& [k, version] : versions)
        if (k == kind)
            return version;
    return 1;
}

// Runs `work` in one transaction; a failure rolls it back and is logged, and the work is redone later.
bool inTransaction(ContentIndex& index, const char* what, const std::function<void()>& work) {
    try {
        index.db().exec(QStringLiteral("begin"));
        work();
        index.db().exec(QStringLiteral("commit"));
        return true;
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Index %1 rolled back").arg(QString::fromLatin1(what)), indexLogTag, LogError(error));
    } catch (...) {
        LoggingService::warning(QStringLiteral("Index %1 rolled back").arg(QString::fromLatin1(what)), indexLogTag,
                                LogError(std::current_exception()));
    }
    try {
        // The failure may have come from "begin" itself, or SQLite may already have rolled back,
        // so a rollback is sent just when a transaction is open.
        if (index.db().inTransaction())
            index.db().exec(QStringLiteral("rollback"));
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Index rollback failed"), indexLogTag, LogError(error));
    }
    return false;
}

} // namespace

IndexWork::IndexWork(QString database, QStringList roots, std::unique_ptr<ContentReading> reader,
                     std::unique_ptr<DeviceLoadSource> load, IndexerTimings timings)
    : m_database(std::move(database))
    , m_roots(std::move(roots))
    , m_reader(std::move(reader))
    , m_load(std::move(load))
    , m_timings(timings) {}

IndexWork::~IndexWork() = default;

// Only queues the path under the lock and leaves the database alone. The path is forgotten at the
// next step, wake or walk commit.
void IndexWork::askForget(const QString& path) {
    QMutexLocker lock(&m_forgetLock);
    m_forgets.append(path);
}

// The timers are made here rather than in the constructor so that they belong to the thread begin
// runs on, where they are also started.
void IndexWork::begin() {
    m_eventTimer = new QTimer(this);
    m_eventTimer->setSingleShot(true);
    connect(m_eventTimer, &QTimer::timeout, this, &IndexWork::applyEvents);
    m_restTimer = new QTimer(this);
    m_restTimer->setSingleShot(true);
    connect(m_restTimer, &QTimer::timeout, this, [this] {
        // Moved out and reset before the call, so it runs once. It comes before step because it
        // may set walkAsked, which step then acts on.
        auto onTimeout = std::move(m_onRestTimeout);
        m_onRestTimeout = nullptr;
        if (onTimeout)
            onTimeout();
        if (std::exchange(m_clearPauseAfterRest, false))
            m_pause.clear();
        step();
    });
    try {
        m_index = std::make_unique<ContentIndex>(m_database);
    } catch (const std::exception& error) {
        LoggingService::error(QStringLiteral("The index could not be opened"), indexLogTag, LogError(error));
        emit ended();
        // With m_index left null, wake, applyEvents and finish return at once.
        return;
    }
    step();
}

// Ends a rest early. The rest's timeout callback is dropped, so waking from an idle rest does not
// by itself ask for a walk.
void IndexWork::wake() {
    if (!m_index)
        return;
    // A step in progress may hold a transaction, and a second "begin" would fail; the paths stay
    // queued instead.
    if (!m_inStep)
        applyForgets();
    if (m_restTimer->isActive()) {
        m_restTimer->stop();
        m_onRestTimeout = nullptr;
        if (std::exchange(m_clearPauseAfterRest, false))
            m_pause.clear();
        step();
    } else if (stopped && !m_inStep) {
        finish();
    }
}

void IndexWork::rest(std::chrono::milliseconds duration, std::function<void()> onTimeout) {
    m_onRestTimeout = std::move(onTimeout);
    m_restTimer->start(duration);
}

void IndexWork::finish() {
    // A step already queued may arrive after the end and call this again; the check keeps ended
    // from being emitted twice.
    if (!m_index)
        return;
    m_restTimer->stop();
    m_eventTimer->stop();
    m_watcher.reset();
    // The index is released before ended goes out, so a receiver finds it already closed.
    m_index.reset();
    emit ended();
}

void IndexWork::report(bool often) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Frequent callers are held to one report per 200 ms: with calls at 0, 150 and 210 ms, the
    // second is dropped. A call with `often` false always passes.
    if (often && m_lastReport >= 0 && now - m_lastReport < 200)
        return;
    m_lastReport = now;
    AskIndexState state;
    try {
        const auto stats = m_index->stats();
        state.files = stats.files;
        state.read = stats.read;
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Index counts unavailable"), indexLogTag, LogError(error));
    }
    state.walking = m_walking;
    state.pause = m_pause;
    emit stateChanged(state);
}

void IndexWork::applyForgets() {
    QStringList paths;
    {
        QMutexLocker lock(&m_forgetLock);
        // Taking the whole list at once keeps the lock short, so askForget does not wait for the
        // database.
        paths.swap(m_forgets);
    }
    if (paths.isEmpty())
        return;
    inTransaction(*m_index, "forget", [&] {
        for (const QString& path : std::as_const(paths))
            m_index->forget(path);
    });
    report();
}

// One turn of the loop. It never repeats itself directly; the next turn comes from a timer, which
// lets watcher events and queued calls run in between.
void IndexWork::step() {
    if (stopped) {
        finish();
        return;
    }
    m_inStep = true;
    applyForgets();
    // The request is cleared before the walk starts, so one made during the walk leads to another
    // walk.
    if (walkAsked.exchange(false)) {
        walk();
        // Once watches exist they are kept; a later walk tries again only if none could be set.
        if (!m_watcher || m_watcher->watchCount() == 0)
            watch();
    }
    const Outcome outcome = stopped ? Outcome{} : readSome();
    m_inStep = false;
    if (stopped) {
        finish();
        return;
    }
    switch (outcome.next) {
    case Next::again:
        QTimer::singleShot(0, this, &IndexWork::step);
        break;
    case Next::idle: {
        compactIfDue();
        // Without watching (or with the kernel's watch limit reached) only walks see changes.
        const bool watching = m_watcher && m_watcher->watchCount() > 0 && !m_watcher->limited();
        // Just a rest that runs its full length asks for the next walk.
        rest(watching ? m_timings.restWatching : m_timings.restUnwatched, [this] { walkAsked = true; });
        break;
    }
    case Next::rest: {
        const bool clear = outcome.clearPauseAfter;
        // Held or waiting for the picture reader: the pause ends with the rest, however it ends.
        m_clearPauseAfterRest = clear;
        rest(outcome.restFor, nullptr);
        break;
    }
    }
}

// The name rules for going into a folder, shared by walks, watching and new folders. The project
// test is separate because it needs the root.
bool IndexWork::entered(const QString& parent, const QString& name) const {
    return !name.startsWith(QLatin1Char('.')) && !LocalFilesListing::skipIndex(parent, name) && !neverEntered(name);
}

// A folder holding .git is left out with its whole tree, except a root or a standard folder
// directly under it. With root /home/a, /home/a/Documents is exempt but /home/a/Documents/x is
// not. Callers that have just listed the folder pass its names and save a disk lookup; the others
// use the cache.
bool IndexWork::isProject(const QString& folder, const QString& root, const QStringList* names) {
    if (folder == root || (parentOf(folder) == root && standardTopFolder(lastNameOf(folder))))
        return false;
    if (names)
        return names->contains(QStringLiteral(".git"));
    if (const auto known = m_projectCache.constFind(folder); known != m_projectCache.cend())
        return *known;
    if (m_projectCache.size() > projectCacheLimit)
        m_projectCache.clear();
    struct stat status {};
    const QByteArray git = QFile::encodeName(folder + QStringLiteral("/.git"));
    // Just a definite "no such entry" means no project. When the lookup fails otherwise, for
    // example for lack of permission, the folder is left out.
    const bool project = ::lstat(git.constData(), &status) == 0 || errno != ENOENT;
    m_projectCache.insert(folder, project);
    return project;
}

// Goes through a tree depth first with its own stack and hands each regular file to `visit`. The
// result matters to walk: `partial` means a folder could not be listed, `ended` that the visitor
// stopped it, and neither allows unseen files to be dropped.
IndexWork::TreeWalk IndexWork::visitFiles(const QString& top, const QString& root, const FileVisit& visit) {
    bool complete = true;
    std::vector<QString> stack{top};
    while (!stack.empty()) {
        const QString folder = stack.back();
        stack.pop_back();
        QStringList names;
        const auto entries = listFolder(folder, &names);
        if (!entries) {
            complete = false;
            continue;
        }
        // Tested after listing, since the names decide it; skipping here leaves out the files and
        // the subfolders alike.
        if (isProject(folder, root, &names))
            continue;
        for (const Entry& entry : *entries) {
            if (entry.name.startsWith(QLatin1Char('.')))
                continue;
            const QString path = folder + QLatin1Char('/') + entry.name;
            if (entry.folder) {
                if (entered(folder, entry.name))
                    stack.push_back(path);
                continue;
            }
            if (!visit(path, entry.size, entry.mtime))
                return TreeWalk::ended;
        }
    }
    return complete ? TreeWalk::complete : TreeWalk::partial;
}

bool IndexWork::noteTree(const QString& top, const QString& root, qint64 stamp, int budget, bool& gaveUp) {
    int noted = 0;
    const TreeWalk walked = visitFiles(top, root, [&](const QString& path, qint64 size, const QDateTime& mtime) {
        // With a budget of 5000 the first 5000 files are noted and the next one sets gaveUp and
        // stops. What was noted stays. A negative budget means no limit.
        if (budget >= 0 && ++noted > budget) {
            gaveUp = true;
            return false;
        }
        m_index->note(path, size, mtime, stamp);
        return true;
    });
    return walked == TreeWalk::complete;
}

// Expects an open transaction and leaves one open when it returns normally, though it commits in
// between. `count` runs on across roots, so parts are committed at 2000, 4000 and so on whatever
// the size of each root.
bool IndexWork::walkRoot(const QString& root, qint64 stamp, qint64& count, bool& keepOn) {
    const TreeWalk walked = visitFiles(root, root, [&](const QString& path, qint64 size, const QDateTime& mtime) {
        m_index->note(path, size, mtime, stamp);
        if (++count % walkCommitEvery == 0) {
            // A walk is committed in parts, so a kill loses only the part in hand and
            // the next walk carries on from what is kept.
            m_index->db().exec(QStringLiteral("commit"));
            report(true);
            // Must sit between the commit and the next "begin", because applyForgets opens a
            // transaction of its own.
            applyForgets();
            m_index->db().exec(QStringLiteral("begin"));
        }
        if (stopped) {
            keepOn = false;
            return false;
        }
        return true;
    });
    return walked == TreeWalk::complete;
}

// Notes the files under the roots with a fresh stamp, then removes those that did not get it.
// Stopping midway still commits what was noted so far.
void IndexWork::walk() {
    m_walking = true;
    report();
    qint64 stamp = 1;
    bool complete = true;
    try {
        const QVariant max = m_index->db().scalar(QStringLiteral("select max(seen) as m from files"));
        // One above the highest stamp stored: 7 gives 8, and an empty table gives 1.
        stamp = (max.isNull() ? 0 : max.toLongLong()) + 1;
        qint64 count = 0;
        m_index->db().exec(QStringLiteral("begin"));
        for (const QString& root : std::as_const(m_roots)) {
            bool keepOn = true;
            // One unreadable folder rules out the clean-up, but the remaining roots are still
            // walked.
            if (!walkRoot(root, stamp, count, keepOn))
                complete = false;
            if (!keepOn || stopped)
                break;
        }
        m_index->db().exec(QStringLiteral("commit"));
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Walk stopped"), indexLogTag, LogError(error));
        complete = false;
        try {
            // walkRoot can fail between its commit and its next "begin", when nothing is open to
            // roll back.
            if (m_index->db().inTransaction())
                m_index->db().exec(QStringLiteral("rollback"));
        } catch (const std::exception& rollback) {
            LoggingService::warning(QStringLiteral("Index rollback failed"), indexLogTag, LogError(rollback));
        }
    }
    // Only a walk that saw everything may drop what it did not see.
    if (complete && !stopped) {
        if (inTransaction(*m_index, "clean-up", [&] { m_index->forgetUnseen(stamp); }))
            compactIfDue();
    }
    // Files noted from events until the next walk carry this stamp, which stays below the one that
    // walk will take.
    m_stamp = stamp;
    // Forgotten after each walk so that a .git added or removed since is noticed.
    m_projectCache.clear();
    m_walking = false;
    report();
}

std::optional<QString> IndexWork::rootOf(const QString& path) const {
    for (const QString& root : m_roots)
        if (path.startsWith(root + QLatin1Char('/')))
            return root;
    return std::nullopt;
}

bool IndexWork::wanted(const QString& path) {
    const auto root = rootOf(path);
    if (!root)
        return false;
    const QStringList names = path.mid(root->size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = *root;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        if (name.startsWith(QLatin1Char('.')))
            return false;
        // The last name may be a file, so folder rules are not applied to it; applyEvents checks
        // new folders with entered.
        if (i == names.size() - 1)
            return true;
        if (LocalFilesListing::skipIndex(folder, name) || neverEntered(name))
            return false;
        folder += QLatin1Char('/') + name;
        if (isProject(folder, *root, nullptr))
            return false;
    }
    // Reached only when nothing follows the root's slash.
    return false;
}

void IndexWork::watch() {
    if (!m_watcher) {
        // The filter matches what a walk goes into, so watches are not spent on folders whose
        // files would be ignored.
        m_watcher = std::make_unique<FolderWatcher>([this](const QString& parent, const QString& name) {
            const auto root = rootOf(parent + QLatin1Char('/') + name);
            return entered(parent, name) && root && !isProject(parent + QLatin1Char('/') + name, *root, nullptr);
        });
        connect(m_watcher.get(), &FolderWatcher::changed, this, &IndexWork::heard);
        connect(m_watcher.get(), &FolderWatcher::overflowed, this, [this] {
            // The lost events cannot be recovered, so a walk is requested and the current rest is
            // cut short to start it.
            walkAsked = true;
            wake();
        });
    }
    for (const QString& root : std::as_const(m_roots)) {
        const auto entries = listFolder(root, nullptr);
        if (!entries)
            continue;
        for (const Entry& entry : *entries) {
            const QString path = root + QLatin1Char('/') + entry.name;
            // Watches start at a root's subfolders, not at the root itself; changes among files
            // lying directly in a root are found by walks.
            if (entry.folder && entered(root, entry.name) && !isProject(path, root, nullptr))
                m_watcher->watchTree(path);
        }
    }
}

// Merges repeated events for a path and restarts the quiet timer each time, so a burst of writes
// is applied once. The separate list keeps the order of arrival, which the hash would lose.
void IndexWork::heard(const QString& path, bool folder, bool appeared) {
    const bool newFolder = folder && appeared;
    if (!m_pendingEvents.contains(path))
        m_pendingOrder.append(path);
    // Once marked as a new folder the path stays so, even if a plain change to it follows before
    // the batch is applied.
    m_pendingEvents[path] = m_pendingEvents.value(path) || newFolder;
    m_eventTimer->start(m_timings.eventQuiet);
}

void IndexWork::applyEvents() {
    if (stopped || !m_index)
        return;
    if (m_walking) {
        m_eventTimer->start(m_timings.eventQuiet);
        return;
    }
    // Both are emptied first, so events heard from here on form a new batch.
    const QStringList order = std::exchange(m_pendingOrder, {});
    const QHash<QString, bool> flags = std::exchange(m_pendingEvents, {});
    bool walkNeeded = false;
    inTransaction(*m_index, "changes", [&] {
        for (const QString& path : order) {
            if (!wanted(path))
                continue;
            struct stat status {};
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
                // Just these errors show that the path is gone. After others, such as a permission
                // error, the index keeps what it has.
                if (errno == ENOENT || errno == ENOTDIR)
                    m_index->forget(path);
                continue;
            }
            if (S_ISREG(status.st_mode)) {
                m_index->note(path, status.st_size, modifiedOf(status), m_stamp);
            } else if (S_ISDIR(status.st_mode) && flags.value(path)) {
                // Files inside a folder that was moved in cause no events of their own, so its
                // tree is noted here. Changes to a known folder need nothing, as its files report
                // themselves.
                bool gaveUp = false;
                if (entered(parentOf(path), lastNameOf(path)))
                    noteTree(path, *rootOf(path), m_stamp, newFolderBudget, gaveUp);
                // A folder too big to note file by file is left to a full walk.
                walkNeeded = walkNeeded || gaveUp;
            }
        }
    });
    if (walkNeeded)
        walkAsked = true;
    report();
    // Ends the rest, so the newly noted files are read without waiting for it to run out.
    wake();
}

// Given to the reader as a callback during a file, so a long read can be broken off. Each call may
// query the device's load.
bool IndexWork::keepGoing() {
    return !stopped && !walkAsked && !held && m_load->load().pauseReason().isEmpty();
}

// Reads one round of pending files and tells step what to do next. The order of the checks
// matters: a full index or a hold ends the turn before pending files are even looked up.
IndexWork::Outcome IndexWork::readSome() {
    try {
        if (m_index->usedBytes() > fullIndexBytes) {
            m_pause = QStringLiteral("The index is full");
            report();
            // Idling lets step try a compaction, which may bring the size down; the notice stays
            // until a later turn replaces or clears it.
            return {Next::idle};
        }
    } catch (const std::exception& error) {
        // An unknown size does not hold up reading.
        LoggingService::warning(QStringLiteral("Index size unknown"), indexLogTag, LogError(error));
    }
    if (held) {
        m_pause = QStringLiteral("Stopped in Settings");
        report();
        return {Next::rest, m_timings.restHeld, true};
    }
    if (!m_reader) {
        m_pause.clear();
        return {Next::idle};
    }
    QList<PendingRead> files;
    const ReadVersions versions = readVersions(hearing);
    try {
        files = m_index->pending(versions);
    } catch (const std::exception& error) {
        // The list stays empty, so the turn ends as idle and a later one tries again.
        LoggingService::warning(QStringLiteral("Pending files unavailable"), indexLogTag, LogError(error));
    }
    if (files.isEmpty()) {
        m_pause.clear();
        report();
        return {Next::idle};
    }
    // Results wait here as closures and are written together, so no transaction stays open while a
    // slow file is read. Each one captures the id and version by value, as it runs after the loop
    // has moved on.
    std::vector<std::function<void()>> saves;
    const auto save = [&] {
        if (saves.empty())
            return;
        inTransaction(*m_index, "save", [&] {
            for (const auto& one : saves)
                one();
        });
        saves.clear();
    };
    int count = 0;
    for (const PendingRead& file : std::as_const(files)) {
        if (stopped || walkAsked || held) {
            save();
            // Finished files are saved first; the next step then acts on the stop, walk or hold.
            return {Next::again};
        }
        if (heavy(file.kind)) {
            const QString reason = m_load->load().pauseReason();
            // Reported only when the reason changes, so a run of photos under the same conditions
            // does not repeat it.
            if (reason != m_pause) {
                m_pause = reason;
                report();
            }
            if (!m_pause.isEmpty()) {
                save();
                report(); // what was read before the pause shows with it
                // The reason is left standing through this rest, and the load is asked again at
                // the next heavy file.
                return {Next::rest, m_timings.restOnLoad, false};
            }
        }
        const int version = versionOf(versions, file.kind);
        const qint64 id = file.id;
        try {
            std::optional<QList<ContentChunk>> chunks;
            if (file.kind != AskKind::audio)
                chunks = m_reader->read(file.path, file.kind, file.size, [this] { return keepGoing(); });
            else
                chunks = QList<ContentChunk>{};
            // Only video with hearing on (103) and audio (102) reach this; documents at 2 do not.
            // Speech is added to what was already read, and a file the reader gave nothing for is
            // not heard.
            if (chunks && version >= heardVersion)
                chunks->append(m_reader->hear(file.path, [this] { return keepGoing(); }));
            if (!chunks)
                saves.push_back([this, id, version] { m_index->skip(id, version); });
            else
                saves.push_back([this, id, version, kept = std::move(*chunks)] { m_index->store(id, kept, version); });
        } catch (const ReaderPaused&) {
            // The interrupted file gets no entry of its own, so just the files finished before it
            // are written.
            save();
            return {Next::again};
        } catch (const AskHearingFailed&) {
            // The file stays waiting: it is heard again on a later pass.
            save();
            return {Next::again};
        } catch (const ReaderNotReady&) {
            save();
            // The notice is cleared when the rest ends, and the next turn tries again.
            m_pause = QStringLiteral("Getting the photo reader ready");
            report();
            return {Next::rest, m_timings.restNotReady, true};
        } catch (const std::exception& error) {
            // Not tried again until the file changes.
            LoggingService::debug(QStringLiteral("A file could not be read: ") + QString::fromUtf8(error.what()), indexLogTag);
            saves.push_back([this, id, version] { m_index->skip(id, version); });
        } catch (...) {
            LoggingService::warning(QStringLiteral("A file could not be read"), indexLogTag, LogError(std::current_exception()));
            saves.push_back([this, id, version] { m_index->skip(id, version); });
        }
        // Written after 8, 16, 24 files and so on, so an abrupt end loses at most the results
        // gathered since the last save.
        if (++count % saveEvery == 0) {
            save();
            report(true);
        }
        // Gives the device a breather between costly files. This blocks the worker's own thread,
        // so its events wait as well.
        if (heavy(file.kind))
            QThread::msleep(static_cast<unsigned long>(m_timings.afterHeavyFile.count()));
    }
    save();
    report(true); // the last batch's counts go out when nothing is left to read
    // Going again lets the next turn ask for more; when nothing is pending, that turn goes idle.
    return {Next::again};
}

void IndexWork::compactIfDue() {
    try {
        const qint64 pages = m_index->db().scalar(QStringLiteral("pragma page_count")).toLongLong();
        const qint64 free = m_index->db().scalar(QStringLiteral("pragma freelist_count")).toLongLong();
        // Due after more than 20000 deletions, or when free pages pass both 4096 and a quarter of
        // the file. Of 20000 pages, 5001 free are enough and 5000 are not; of 8000, 4000 free are
        // too few.
        bool due = m_index->deletions() > 20000 || (free > 4096 && free * 4 > pages);
        if (!due) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // The bloat test runs only if the cheaper counts say no, and at most once per
            // bloatEvery; the negative start value lets the first one through.
            if (m_lastBloatTest < 0 || now - m_lastBloatTest >= m_timings.bloatEvery.count()) {
                m_lastBloatTest = now;
                due = m_index->bloated();
            }
        }
        if (due)
            m_index->compact();
    } catch (const std::exception& error) {
        // Compaction just saves space, so a failure is logged and left for a later call.
        LoggingService::debug(QStringLiteral("Compaction skipped: ") + QString::fromUtf8(error.what()), indexLogTag);
    }
}

} // namespace parvolan
