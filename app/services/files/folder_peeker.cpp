/*
 * Picks a few files to preview a folder, newest first with images and videos ahead of the rest. A
 * look-up shares a fresh peek for the same path or starts a detached run, whose listings pass a
 * gate that can limit how many go on at once. If the folder has no files of its own, files from
 * its newest subfolders are pooled instead. Finished picks also go into a second map that can be
 * read without waiting, and which survives when a change of the counter empties the cache.
 */
#include "app/services/files/folder_peeker.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/file_kinds.h"

#include "toolkit/completer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <deque>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("FolderPeeker");

// A map that remembers the order keys were last stored in, trimmed from the oldest.
template <typename V> class OrderedMap {
public:
    // Null when the key is absent. The pointer is good only until the map next changes, so it must
    // not be kept across an await.
    const V* find(const QString& key) const {
        const auto found = m_values.find(key);
        return found == m_values.end() ? nullptr : &found.value();
    }
    void put(const QString& key, V value, int limit) {
        // Storing a key again moves it to the back; reading does not. With a limit of 2, storing
        // a, b, a, c drops b.
        m_order.removeOne(key);
        m_order.append(key);
        m_values.insert(key, std::move(value));
        while (m_order.size() > limit)
            m_values.remove(m_order.takeFirst());
    }
    void remove(const QString& key) {
        m_order.removeOne(key);
        m_values.remove(key);
    }
    void clear() {
        m_order.clear();
        m_values.clear();
    }

private:
    QStringList m_order;
    QHash<QString, V> m_values;
};

struct Kept {
    // For a look-up this is when it began, not when it was answered, so a slow listing uses up
    // part of its own keeping time.
    qint64 at = 0;
    toolkit::Completer<LocalEntries> peek;
};

bool visual(const LocalEntry& entry) {
    const FileKind kind = FileKinds::kind(entry.path);
    return kind == FileKind::image || kind == FileKind::video;
}

} // namespace

struct FolderPeeker::State {
    Options options;
    QPointer<FolderPeeker> owner;
    OrderedMap<Kept> cache;
    OrderedMap<LocalEntries> ready;
    // Empty until the first look-up, which therefore differs from every counter value.
    std::optional<int> lastSeen;
    int running = 0;
    std::deque<toolkit::Completer<void>> waiting;
    int changed = 0;

    qint64 now() const { return options.now(); }

    void release() {
        // On a hand-over the running count stays as it is; lowering it would let a newcomer take
        // the slot before the woken listing goes on.
        if (!waiting.empty()) {
            // The slot goes straight to the oldest waiting listing.
            toolkit::Completer<void> next = waiting.front();
            // Removed before it is completed, because the resumed listing may itself change the
            // queue.
            waiting.pop_front();
            next.complete();
        } else {
            --running;
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<FolderPeeker::State>;

Task<FolderPeeker::Listing> gated(StatePtr state, QString path) {
    // A limit of zero or less means no gate. The count is still raised then, to balance release().
    if (state->options.parallel > 0 && state->running >= state->options.parallel) {
        toolkit::Completer<void> slot;
        state->waiting.push_back(slot);
        // Once woken, the listing already owns the slot passed on by release(), so it does not
        // raise the count.
        co_await slot;
    } else {
        ++state->running;
    }
    FolderPeeker::Listing listing;
    try {
        listing = co_await state->options.lister(path);
    } catch (...) {
        // The slot must be returned on failure too, or the gate would narrow with each failed
        // listing.
        state->release();
        throw;
    }
    state->release();
    co_return listing;
}

// A subfolder's own pick, found on the way, is kept as its peek unless a fresh one is kept.
void remember(const StatePtr& state, const QString& path, const LocalEntries& pick) {
    // An empty pick only says that the subfolder has no files directly inside. Its own look-up
    // would also search further down, so nothing is stored.
    if (pick.isEmpty())
        return;
    if (const Kept* kept = state->cache.find(path); kept && state->now() - kept->at < state->options.keepMs)
        return;
    Kept done{state->now(), {}};
    done.peek.complete(pick);
    state->cache.put(path, done, FolderPeeker::kKept);
    state->ready.put(path, pick, FolderPeeker::kKept);
}

Task<LocalEntries> read(StatePtr state, QString path) {
    const FolderPeeker::Listing listing = co_await gated(state, path);
    LocalEntries pick = FolderPeeker::pick(listing.files);
    if (!pick.isEmpty() || state->options.lookDown <= 0)
        co_return pick;
    LocalEntries folders = listing.folders;
    std::sort(folders.begin(), folders.end(),
              [](const LocalEntry& a, const LocalEntry& b) { return a.modified > b.modified; });
    LocalEntries gathered;
    // The smaller of the two numbers keeps first() within the list: with a depth setting of 3,
    // five subfolders give the three newest and two give both.
    for (const LocalEntry& folder : folders.first(std::min<qsizetype>(folders.size(), state->options.lookDown))) {
        try {
            // The parent's listing has already given its slot back, so even a limit of one cannot
            // make this wait on itself. Subfolders are listed one after another, and one that
            // fails is skipped.
            const FolderPeeker::Listing inside = co_await gated(state, folder.path);
            gathered += inside.files;
            remember(state, folder.path, FolderPeeker::pick(inside.files));
        } catch (const std::exception& e) {
            LoggingService::debug(QStringLiteral("Skipped a subfolder that could not be listed: %1").arg(QString::fromUtf8(e.what())), kTag);
        } catch (...) {
            LoggingService::debug(QStringLiteral("Skipped a subfolder that could not be listed"), kTag);
        }
    }
    co_return FolderPeeker::pick(gathered);
}

Task<void> run(StatePtr state, QString path, toolkit::Completer<LocalEntries> done) {
    try {
        const LocalEntries peek = co_await read(state, path);
        // Stored before the completion, so a caller resumed by it already finds the pick through
        // ready().
        state->ready.put(path, peek, FolderPeeker::kKept);
        done.complete(peek);
        co_return;
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("No peek of a folder: %1").arg(QString::fromUtf8(e.what())), kTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("No peek of a folder"), kTag);
    }
    // Not kept: the next look-up tries again.
    if (const Kept* kept = state->cache.find(path); kept && kept->peek.id() == done.id())
        state->cache.remove(path);
    // Callers get an empty list rather than an error. An earlier pick in the ready map is left in
    // place.
    done.complete(LocalEntries());
}

Task<LocalEntries> lookUp(StatePtr state, QString path) {
    const int counter = state->options.changes ? state->options.changes() : 0;
    if (state->lastSeen != counter) {
        state->lastSeen = counter;
        // Only the cache goes: ready() can still give the previous pick until a new one replaces
        // it.
        state->cache.clear();
    }
    if (const Kept* kept = state->cache.find(path); kept && state->now() - kept->at < state->options.keepMs) {
        // A copy of the completer is awaited, since the entry it came from may be replaced or
        // trimmed during the wait.
        toolkit::Completer<LocalEntries> shared = kept->peek;
        co_return co_await shared;
    }
    toolkit::Completer<LocalEntries> done;
    // Stored before the run starts, so a second caller for the same path joins this one instead of
    // listing again.
    state->cache.put(path, Kept{state->now(), done}, FolderPeeker::kKept);
    startDetached(run(state, path, done), kTag);
    co_return co_await done;
}

} // namespace

FolderPeeker::FolderPeeker(Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    if (!options.now) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        // The lambda shares ownership of the stopwatch, which thus lives as long as the options
        // that hold it.
        options.now = [clock] { return clock->elapsed(); };
    }
    m_state->options = std::move(options);
    m_state->owner = this;
}

FolderPeeker::~FolderPeeker() = default;

std::unique_ptr<FolderPeeker> FolderPeeker::local(std::function<int()> changes, QObject* parent) {
    Options options;
    options.changes = std::move(changes);
    // Captures nothing: the coroutine depends only on its parameter, which lives in its own frame.
    options.lister = [](QString path) -> Task<Listing> {
        std::function<Listing()> list = [path] { return listLocal(path); };
        co_return co_await inWorker(std::move(list));
    };
    return std::make_unique<FolderPeeker>(std::move(options), parent);
}

std::unique_ptr<FolderPeeker> FolderPeeker::peer(Lister lister, std::function<qint64()> now, QObject* parent) {
    Options options;
    options.lister = std::move(lister);
    if (now)
        options.now = std::move(now);
    options.keepMs = kPeerKeepMs;
    options.lookDown = kPeerLookDown;
    options.parallel = kPeerParallel;
    return std::make_unique<FolderPeeker>(std::move(options), parent);
}

FolderPeeker::Listing FolderPeeker::listLocal(const QString& path) {
    Listing listing;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Skipped entries count towards the limit as well, which bounds the work in a huge folder; the
    // listing then covers only the entries met first.
    for (int examined = 0; examined < kLocalEntries && it.hasNext(); ++examined) {
        const QString entryPath = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')) || info.isSymLink())
            continue;
        if (info.isDir()) {
            // A package folder ("Photos.library") is shown as a file elsewhere, not looked into.
            if (name.indexOf(QLatin1Char('.'), 1) > 0)
                continue;
            listing.folders.append(LocalEntry::make(entryPath, true, 0, info.lastModified()));
        } else if (info.isFile()) {
            listing.files.append(LocalEntry::make(entryPath, false, info.size(), info.lastModified()));
        }
    }
    return listing;
}

Task<LocalEntries> FolderPeeker::of(QString path) { return lookUp(m_state, std::move(path)); }

std::optional<LocalEntries> FolderPeeker::ready(const QString& path) const {
    const LocalEntries* found = m_state->ready.find(path);
    return found ? std::optional<LocalEntries>(*found) : std::nullopt;
}

// Unlike a counter change, this drops the ready picks too. The number is raised before the signal,
// so a reader it wakes sees the new value.
void FolderPeeker::forget() {
    m_state->cache.clear();
    m_state->ready.clear();
    ++m_state->changed;
    emit changedChanged();
}

int FolderPeeker::changed() const { return m_state->changed; }

LocalEntries FolderPeeker::pick(LocalEntries entries) {
    std::sort(entries.begin(), entries.end(), LocalEntry::newestFirst);
    // The stable split keeps the date order within both groups: a text, a photo and a video,
    // newest first, become photo, video, text.
    std::stable_partition(entries.begin(), entries.end(), visual);
    if (entries.size() > kShown)
        entries.resize(kShown);
    return entries;
}

} // namespace parvolan
