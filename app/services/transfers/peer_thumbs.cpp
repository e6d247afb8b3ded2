/*
 * Answers requests for a device file's picture from the nearest place that has it: memory, then a
 * file in the cache folder, then the device itself. A request joins a load already running for the
 * same key or starts a detached one. The load tries the places in order, queues at the device's
 * gate before asking it, and leaves behind a remembered picture or a timed miss. Disk work goes to
 * workers, while the maps and counters in the shared state are changed by the coroutines
 * themselves. Those coroutines hold that state by shared_ptr, so they can finish after the
 * PeerThumbs object is gone.
 */
#include "app/services/transfers/peer_thumbs.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/core/memory/byte_lru_cache.h"

#include "toolkit/completer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace parvolan {

namespace {

const QString kPeerThumbsTag = QStringLiteral("PeerThumbs");

constexpr quint64 kFnvBasis = 0xcbf29ce484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001b3ULL;

// The seed alters the starting value, so the same bytes hash differently per seed, which keyFor
// uses to build a longer key. Changing the xor-then-multiply order or the constants would change
// every key, and pictures already on disk would no longer be found.
quint64 fnv(const QByteArray& bytes, quint64 seed) {
    quint64 hash = kFnvBasis ^ seed;
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= kFnvPrime;
    }
    return hash;
}

// Pads to 16 digits, so 255 becomes 00000000000000ff and two joined values are always 32
// characters long.
QString hex16(quint64 value) { return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')); }

using Picture = std::optional<QByteArray>;

// Turns for one device's fetches: at most `limit` at once; a finished fetch hands its turn to
// the newest waiter.
struct Gate {
    // Turns in use. A turn handed from one fetch to the next stays counted, so this drops only
    // when nobody is waiting.
    int active = 0;
    std::vector<toolkit::Completer<void>> waiters;
};

std::optional<QByteArray> readCached(const QString& file) {
    QFile cached(file);
    if (!cached.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file counts as no cached picture, so the caller goes on to ask the device.
    QByteArray bytes = cached.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    // A hit counts as a use, so the trim removes the least recently used pictures first.
    cached.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return bytes;
}

// Writes to a side file, syncs it and renames it over the target, so a reader finds a whole
// picture under the key or none. If any step fails, the side file is removed and the picture is
// simply not cached.
void writeCached(const QString& folder, const QString& key, const QByteArray& bytes) {
    const QString target = folder + QLatin1Char('/') + key;
    const QString part = target + QStringLiteral(".part");
    QFile file(part);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                         file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(part);
}

// Does nothing until the folder holds more than `above`, then deletes the oldest files until at
// most `to` is left. With the default limits a folder of 210 MiB is cut to 160 MiB or less, and
// the gap saves trimming again after each new picture.
void trimFolder(const QString& folder, qint64 above, qint64 to) {
    struct Noted {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Noted> files;
    qint64 total = 0;
    // Side files left by an interrupted write are listed too, so they age out like the rest.
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        files.push_back({info.absoluteFilePath(), info.size(), info.lastModified()});
        total += info.size();
    }
    if (total <= above)
        return;
    std::sort(files.begin(), files.end(), [](const Noted& a, const Noted& b) { return a.modified < b.modified; });
    for (const Noted& file : files) {
        if (total <= to)
            return;
        QFile::remove(file.path);
        total -= file.size;
    }
}

} // namespace

struct PeerThumbs::State {
    FolderProvider folderProvider;
    Clock clock;
    Limits limits;
    ByteLruCache memory;
    // When each key last came back without a picture, in the clock's milliseconds. An expired
    // entry stays here until it is overwritten, a picture arrives or the misses are cleared.
    QHash<QString, qint64> misses;
    // One entry per key being loaded; later askers wait on the same completer instead of starting
    // a second load.
    QHash<QString, toolkit::Completer<Picture>> inFlight;
    // Per file being loaded: whether each tile waiting for it still shows it. A fetch whose
    // tiles all scrolled away while it queued is not sent to the device.
    QHash<QString, std::vector<std::function<bool()>>> wanters;
    QHash<QString, std::shared_ptr<Gate>> gates;
    std::optional<toolkit::Completer<std::optional<QString>>> folder;
    qint64 storedSinceTrim = 0;

    State(FolderProvider provider, Clock now, Limits bounds)
        : folderProvider(std::move(provider))
        , clock(std::move(now))
        , limits(bounds)
        , memory(bounds.memoryBytes, INT_MAX) {}

    // Drops the key's old miss along with storing the picture, since peek only ignores expired
    // misses and does not remove them.
    void remember(const QString& key, const QByteArray& bytes) {
        misses.remove(key);
        memory.put(key, bytes);
    }

    // One asker still showing the file is enough. Each stored function can be called, because get
    // replaces an empty one before adding it.
    bool stillWanted(const QString& key) const {
        const auto found = wanters.constFind(key);
        if (found == wanters.constEnd())
            return false;
        return std::any_of(found->begin(), found->end(), [](const std::function<bool()>& wanted) { return wanted(); });
    }
};

namespace {

using State = PeerThumbs::State;

Task<void> trim(QString folder, qint64 above, qint64 to) {
    auto trimming = inWorker([folder, above, to] { trimFolder(folder, above, to); });
    co_await std::move(trimming);
}

Task<void> openFolder(std::shared_ptr<State> s, toolkit::Completer<std::optional<QString>> opened) {
    std::optional<QString> folder;
    try {
        auto making = inWorker(s->folderProvider);
        folder = co_await std::move(making);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("No cache folder for device pictures"), kPeerThumbsTag,
                                LogError(e.what()));
    }
    // Each run starts with a trim, detached so that the pictures waiting for the folder are not
    // held up by it.
    if (folder)
        startDetached(trim(*folder, s->limits.trimAbove, s->limits.trimTo), kPeerThumbsTag);
    // Completed with none after a failure as well, so that waiting loads go on without a disk
    // cache.
    opened.complete(folder);
}

// The first caller starts the opening and later ones share its result. The completer is kept, so
// the provider runs once per State, and an answer of none also stands.
Task<std::optional<QString>> cacheFolder(std::shared_ptr<State> s) {
    if (!s->folder) {
        // Set before the opening starts, so a second caller arriving meanwhile finds it and waits.
        s->folder.emplace();
        startDetached(openFolder(s, *s->folder), kPeerThumbsTag);
    }
    auto opening = s->folder->future();
    co_return co_await std::move(opening);
}

Task<void> store(std::shared_ptr<State> s, QString folder, QString key, QByteArray bytes) {
    auto writing = inWorker([folder, key, bytes] { writeCached(folder, key, bytes); });
    co_await std::move(writing);
    s->storedSinceTrim += bytes.size();
    if (s->storedSinceTrim >= s->limits.retrimAfter) {
        // Reset before the trim is awaited, so other stores finishing meanwhile count towards the
        // next trim instead of starting one of their own.
        s->storedSinceTrim = 0;
        auto trimming = trim(folder, s->limits.trimAbove, s->limits.trimTo);
        co_await std::move(trimming);
    }
}

// Outer none: nobody wanted the picture any more by the time its turn came, so the device was not asked.
Task<std::optional<Picture>> throughGate(std::shared_ptr<Gate> gate, int limit, RemoteThumbSource source,
                                         QString path, std::function<bool()> wanted) {
    // With a limit of 4 and four fetches running, a fifth waits here with `active` still at 4.
    // When one ends it completes the newest waiter and leaves the count alone, so the resumed
    // fetch must not add itself.
    if (gate->active >= limit) {
        toolkit::Completer<void> turn;
        gate->waiters.push_back(turn);
        co_await turn;
    } else {
        ++gate->active;
    }
    const auto passTurn = [&gate] {
        if (!gate->waiters.empty()) {
            // Taken off the list before it is completed, so the list is already right if the
            // waiter runs at once.
            toolkit::Completer<void> next = gate->waiters.back();
            gate->waiters.pop_back();
            next.complete();
        } else {
            --gate->active;
        }
    };
    // Asked only now, after any wait, because the tiles may have scrolled away in the queue. The
    // turn must still be passed on, or the device would lose one of its slots for good.
    if (!wanted()) {
        passTurn();
        co_return std::nullopt;
    }
    // Stays none when the fetch throws, which load then records as a miss just like a plain "no
    // picture" answer.
    Picture picture;
    try {
        auto fetching = source.fetch(path);
        picture = co_await std::move(fetching);
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("No picture from the device: ") + QString::fromUtf8(e.what()),
                              kPeerThumbsTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("No picture from the device: unknown error"), kPeerThumbsTag);
    }
    passTurn();
    co_return picture;
}

Task<Picture> load(std::shared_ptr<State> s, QString key, RemoteThumbSource source, QString path) {
    auto opening = cacheFolder(s);
    const std::optional<QString> folder = co_await std::move(opening);
    if (folder) {
        auto reading = inWorker([file = *folder + QLatin1Char('/') + key] { return readCached(file); });
        // A failed read leaves this none, so a bad cache file costs a fetch and not the picture.
        Picture cached;
        try {
            cached = co_await std::move(reading);
        } catch (const std::exception& e) {
            LoggingService::debug(QStringLiteral("Cached picture unreadable: ") + QString::fromUtf8(e.what()),
                                  kPeerThumbsTag);
        }
        if (cached) {
            s->remember(key, *cached);
            co_return cached;
        }
    }
    // A reference into the hash, which a later insertion could invalidate. It is used only up to
    // the throughGate call, which takes its own copy of the pointer before anything is awaited.
    std::shared_ptr<Gate>& gate = s->gates[source.deviceKey()];
    if (!gate)
        gate = std::make_shared<Gate>();
    auto fetching = throughGate(gate, s->limits.perDevice, source, path, [s, key] { return s->stillWanted(key); });
    const std::optional<Picture> answered = co_await std::move(fetching);
    if (!answered) // not asked: no miss to remember, the next tile showing it asks afresh
        co_return std::nullopt;
    const Picture& picture = *answered;
    if (!picture || picture->isEmpty()) {
        // The time is taken after the fetch, so a slow answer does not use up part of the waiting
        // period.
        s->misses.insert(key, s->clock());
        co_return std::nullopt;
    }
    // In memory first, then written to disk on the side, so the asker does not wait for the sync.
    s->remember(key, *picture);
    if (folder)
        startDetached(store(s, *folder, key, *picture), kPeerThumbsTag);
    co_return picture;
}

Task<void> loadInFlight(std::shared_ptr<State> s, QString key, RemoteThumbSource source, QString path,
                        toolkit::Completer<Picture> done) {
    Picture picture;
    try {
        auto loading = load(s, key, std::move(source), std::move(path));
        picture = co_await std::move(loading);
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("Device picture failed: ") + QString::fromUtf8(e.what()),
                              kPeerThumbsTag);
    }
    // Both entries go before the askers are woken. Anyone asking again in response then meets the
    // memory or the miss, or starts a new load, and does not join one that is over.
    s->inFlight.remove(key);
    s->wanters.remove(key);
    done.complete(picture);
}

} // namespace

PeerThumbs::PeerThumbs(FolderProvider folder, Clock clock, Limits limits)
    : m_state(std::make_shared<State>(std::move(folder), std::move(clock), limits)) {}

PeerThumbs::PeerThumbs(FolderProvider folder, Clock clock)
    : PeerThumbs(std::move(folder), std::move(clock), Limits()) {}

PeerThumbs::~PeerThumbs() = default;

// Size and modification time are part of the key, so a changed file gets a new key and its old
// picture just ages out of the folder. The separators keep fields apart: without them path a1 with
// size 2 and path a with size 12 would give the same text.
QString PeerThumbs::keyFor(const RemoteThumbSource& source, const RemoteThumbEntry& entry) {
    const QByteArray text = (source.deviceKey() + QLatin1Char('|') + entry.path + QLatin1Char('|') +
                             QString::number(entry.size) + QLatin1Char('|') + QString::number(entry.modifiedMs))
                                .toUtf8();
    return hex16(fnv(text, 0)) + hex16(fnv(text, 0x9e3779b9ULL));
}

std::optional<std::optional<QByteArray>> PeerThumbs::peek(const RemoteThumbSource& source, const RemoteThumbEntry& entry) {
    State& s = *m_state;
    const QString key = keyFor(source, entry);
    if (auto bytes = s.memory.get(key))
        return std::optional<QByteArray>(std::move(*bytes));
    // With missMs at 45000, a miss noted at 100000 answers until 144999; from 145000 on nothing is
    // known and get loads again.
    const auto miss = s.misses.constFind(key);
    if (miss != s.misses.constEnd() && s.clock() - miss.value() < s.limits.missMs)
        return std::optional<QByteArray>();
    return std::nullopt;
}

Task<std::optional<QByteArray>> PeerThumbs::get(RemoteThumbSource source, RemoteThumbEntry entry,
                                                std::function<bool()> stillWanted) {
    if (const auto known = peek(source, entry))
        co_return *known;
    const QString key = keyFor(source, entry);
    State& s = *m_state;
    // Registered before the load starts, and also when joining one, so a queued fetch sees each
    // asker when its turn comes.
    s.wanters[key].push_back(stillWanted ? std::move(stillWanted) : [] { return true; });
    toolkit::Completer<Picture> done;
    if (const auto running = s.inFlight.constFind(key); running != s.inFlight.constEnd()) {
        // Replaces the fresh completer with the running one; the source of the first asker serves
        // them all.
        done = running.value();
    } else {
        s.inFlight.insert(key, done);
        startDetached(loadInFlight(m_state, key, std::move(source), entry.path, done), kPeerThumbsTag);
    }
    auto waiting = done.future();
    co_return co_await std::move(waiting);
}

// Files on disk and loads already running are left alone, so a cleared picture can come back
// without asking the device.
void PeerThumbs::clearMemory() {
    m_state->memory.clear();
    m_state->misses.clear();
}

void PeerThumbs::forgetMisses() { m_state->misses.clear(); }

qint64 PeerThumbs::memoryBytes() const { return m_state->memory.totalBytes(); }

} // namespace parvolan
