/*
 * Runs storage scans and clean-ups for a user interface and keeps their latest outcome in one
 * shared State. A scan obtains a plan, hands it to the scanner, adds what the host knows, sorts
 * the findings and publishes them; progress arrives on the way through a sink. Cleaning uses the
 * last plan, or makes one, and then takes the removed paths out of the published findings. Changes
 * to findings, progress and storage figures are announced through State::notify(). Plan, scanner,
 * cleaner, storage reading and clock are replaceable functions, with defaults that do the heavy
 * work in workers.
 */
#include "app/services/space/space_service.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_platform.h"
#include "app/services/space/space_cleaner.h"
#include "app/services/space/space_scan.h"
#include "app/services/space/space_sizes.h"
#include "app/services/transfers/private_temp.h"

#include <QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("Space");

// The scan's outcome, shared by every caller that joined it.
struct ScanRun {
    QPromise<void> promise;
    QFuture<void> future;
    // Kept beside the promise, so the future itself finishes normally even when the scan failed.
    // Whoever awaits the future has to look here afterwards and rethrow.
    std::exception_ptr failure;

    ScanRun() {
        future = promise.future();
        promise.start();
    }
};

// Fixed places for the kinds that lead the list, lowest first. Kinds not named here share 10, so
// only their size orders them.
int rankOf(SpaceKind kind) {
    switch (kind) {
    case SpaceKind::velkCache:
        return 0;
    case SpaceKind::trash:
        return 1;
    case SpaceKind::appCaches:
        return 2;
    case SpaceKind::thumbnails:
        return 3;
    default:
        return 10;
    }
}

// Sorts by rankOf() first and by size, largest first, within the same rank. A 5 MB velkCache
// finding thus stays ahead of a 2 GB trash finding, while two kinds of rank 10 with 300 MB and 700
// MB come out as 700, 300. Equal sizes keep the scan's order because the sort is stable.
void rank(QList<SpaceFinding>& findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const SpaceFinding& a, const SpaceFinding& b) {
        if (rankOf(a.kind) != rankOf(b.kind))
            return rankOf(a.kind) < rankOf(b.kind);
        return a.bytes() > b.bytes();
    });
}

Task<std::optional<SpaceStorage>> hostStorage() {
    const QVariant answer =
        co_await callOrUnavailable(QStringLiteral("parvolan_background_service"), QStringLiteral("getStorageInfo"));
    // Any answer that isn't a map counts as no figures, and refresh() then keeps the ones it had.
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return SpaceService::storageOf(answer.toMap());
}

Task<SpacePlan> planInWorker(SpaceServiceOptions::Clock clock) {
    // The clock is read before the work is handed over, so the worker receives a plain time and
    // never calls the clock function itself.
    const QDateTime now = clock();
    auto work = [now] { return SpaceService::localPlan(now); };
    co_return co_await inWorker(std::move(work));
}

// The scan in a worker of its own: only the plan goes in, only progress and findings come out.
// Progress is handed back to this thread through `relay`, which lives here.
Task<QList<SpaceFinding>> scanInWorker(SpacePlan plan, SpaceServiceOptions::ProgressSink progress) {
    // The relay lives exactly as long as this coroutine's frame. Reports still queued for it when
    // the scan ends are discarded by Qt along with it.
    auto relay = std::make_shared<QObject>();
    const QPointer<QObject> target = relay.get();
    // A walk of a large home takes long: the program's end does not wait for it.
    const auto stop = std::make_shared<std::atomic_bool>(false);
    // The flag is shared because both this connection and the worker hold it. With the relay as
    // context object, the connection disappears when the scan is over, so repeated scans don't
    // pile up handlers on the application.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, relay.get(), [stop] { *stop = true; });
    auto work = [plan, progress, target, stop] {
        SpaceScan scan(
            plan,
            [progress, target](const SpaceProgress& report) {
                // Called on the worker's thread; the queued call moves the report to the relay's
                // thread, so `progress` doesn't run in the worker. The report is copied into the
                // call because the reference ends with this function.
                QMetaObject::invokeMethod(
                    target, [progress, report] { progress(report); }, Qt::QueuedConnection);
            },
            {}, [stop] { return stop->load(); });
        return scan.run();
    };
    try {
        co_return co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        // Puts context in front of the scan's own message. A walk ended by `stop` also arrives
        // here, since run() throws in that case.
        throw std::runtime_error(QStringLiteral("Space scan failed: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
}

Task<SpaceCleaned> cleanInWorker(SpacePlan plan, QList<SpaceItem> items) {
    // The time of the clean-up, not the plan's `now`, which may date from a scan made much
    // earlier.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto work = [plan, items, now] { return SpaceCleaner::deleteSync(plan, items, now); };
    co_return co_await inWorker(std::move(work));
}

QString itemCount(qint64 count) {
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

} // namespace

// Held by shared pointer so that a coroutine can finish after the service is destroyed: each takes
// its own copy and works on that instead of `this`. `owner` turns null at that point, and notify()
// then does nothing.
struct SpaceService::State {
    QPointer<SpaceService> owner;
    Options options;
    QList<SpaceFinding> findings;
    std::optional<SpaceProgress> progress;
    bool scanning = false;
    std::optional<QDateTime> lastScan;
    std::optional<SpaceStorage> storage;
    std::optional<SpacePlan> lastPlan;
    QHash<QString, QByteArray> icons;
    std::shared_ptr<ScanRun> running;

    void notify() {
        if (owner)
            emit owner->changed();
    }
};

SpaceService::SpaceService(Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    // The clock has to be filled in first, because the default plan function below captures a copy
    // of it.
    if (!options.clock)
        options.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!options.tools)
        options.tools = std::make_shared<SpaceToolsChannel>(SpaceToolsChannel::kLocal);
    if (!options.plan)
        options.plan = [clock = options.clock] { return planInWorker(clock); };
    if (!options.storage)
        options.storage = &hostStorage;
    if (!options.scanner)
        options.scanner = &scanInWorker;
    if (!options.cleaner)
        options.cleaner = &cleanInWorker;
    if (!options.placeOf)
        options.placeOf = [](const QString& path) { return VelkPlatform::host().placeOf(path); };
    m_state->owner = this;
    m_state->options = std::move(options);
}

SpaceService::~SpaceService() = default;

const QList<SpaceFinding>& SpaceService::findings() const { return m_state->findings; }
const std::optional<SpaceProgress>& SpaceService::progress() const { return m_state->progress; }
bool SpaceService::scanning() const { return m_state->scanning; }
const std::optional<QDateTime>& SpaceService::lastScan() const { return m_state->lastScan; }
const std::optional<SpaceStorage>& SpaceService::storage() const { return m_state->storage; }
const std::optional<SpacePlan>& SpaceService::lastPlan() const { return m_state->lastPlan; }
bool SpaceService::usageAccess() const { return false; }
const QHash<QString, QByteArray>& SpaceService::icons() const { return m_state->icons; }
const std::optional<QString>& SpaceService::remoteName() const { return m_state->options.remoteName; }

Task<void> SpaceService::scan(bool force) {
    const std::shared_ptr<State> state = m_state;
    // Callers that arrive during a scan wait for it and get the same failure, if there is one.
    // `force` makes no difference here: it skips the freshness check but doesn't start a second
    // scan alongside the first.
    if (const std::shared_ptr<ScanRun> running = state->running) {
        co_await running->future;
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }
    // Only a successful scan sets lastScan, so after a failed first scan the next call scans again
    // even without `force`.
    if (!force && state->lastScan && state->lastScan->secsTo(state->options.clock()) < kFreshSeconds)
        co_return;
    // Registered before the first suspension, so a caller a moment later joins this run.
    const auto run = std::make_shared<ScanRun>();
    state->running = run;
    try {
        co_await runScan(state);
    } catch (...) {
        run->failure = std::current_exception();
    }
    // Order matters: finishing the promise can resume the waiting callers, so the failure must be
    // stored and `running` cleared by then. Otherwise a caller that scans again at once would join
    // a run that is already over.
    if (state->running == run)
        state->running.reset();
    run->promise.finish();
    if (run->failure)
        std::rethrow_exception(run->failure);
}

Task<void> SpaceService::runScan(std::shared_ptr<State> state) {
    state->scanning = true;
    state->progress = SpaceProgress{0, 0, QStringLiteral("Looking")};
    state->notify();
    // The storage figures are read alongside the scan, which doesn't wait for them. The state is
    // passed as a parameter, not captured, because a coroutine copies its parameters into its
    // frame, while the captures would die with the temporary lambda.
    startDetached(
        [](std::shared_ptr<State> held) -> Task<void> { co_await refresh(held); }(state), kTag);
    try {
        Task<SpacePlan> planning = state->options.plan();
        const SpacePlan plan = co_await std::move(planning);
        // Stored before the scanner starts, so clean() can use this plan even if the scan then
        // fails.
        state->lastPlan = plan;
        // A weak pointer, so a sink that the scanner still holds doesn't keep the state alive.
        const std::weak_ptr<State> weak = state;
        const Options::ProgressSink sink = [weak](SpaceProgress report) {
            const std::shared_ptr<State> held = weak.lock();
            // A report that arrives after the scan ended describes nothing any more.
            if (!held || !held->scanning)
                return;
            held->progress = std::move(report);
            held->notify();
        };
        Task<QList<SpaceFinding>> scanning = state->options.scanner(plan, sink);
        QList<SpaceFinding> found = co_await std::move(scanning);
        // These facts come from this computer's host, so they are left out when the service stands
        // for a remote device. The pointer to `found` stays valid because this coroutine waits for
        // the call to end.
        if (!state->options.remoteName)
            co_await addHostFacts(state, plan, &found);
        // Ranked only now, because addHostFacts() appends the Trash at the end of the list.
        rank(found);
        state->findings = std::move(found);
        state->lastScan = state->options.clock();
        state->scanning = false;
        state->progress.reset();
        state->notify();
    } catch (...) {
        // Findings and lastScan of an earlier successful scan stay as they were. `scanning` is
        // cleared before notifying, so listeners see the scan as ended and late reports are
        // dropped by the sink.
        state->scanning = false;
        state->progress.reset();
        state->notify();
        throw;
    }
}

// What only the host knows about this computer: which applications run now (their caches stay
// unpicked) and how full the Trash is.
Task<void> SpaceService::addHostFacts(std::shared_ptr<State> state, SpacePlan plan, QList<SpaceFinding>* findings) {
    const std::shared_ptr<const SpaceToolsChannel> tools = state->options.tools;
    const QSet<QString> running = co_await tools->runningApps();
    for (SpaceFinding& finding : *findings) {
        if (finding.kind != SpaceKind::libraryCaches)
            continue;
        for (SpaceItem& item : finding.items) {
            if (item.label && running.contains(*item.label)) {
                item.picked = false;
                item.note = QStringLiteral("Open now");
            }
        }
    }
    const std::optional<SpaceToolsChannel::TrashFigures> trash = co_await tools->trash();
    // No figures or an empty Trash adds no finding. A negative count passes this test: it means
    // the Trash holds an unknown amount, which the note below says instead of a number.
    if (!trash || trash->count == 0)
        co_return;
    SpaceItem item;
    // The path doubles as the item's key: clean() reports it as gone after emptying, and
    // dropGone() removes the item by it.
    item.path = SpaceService::trashPath();
    item.size = trash->bytes.value_or(0);
    item.modified = plan.now;
    item.folder = true;
    item.picked = true;
    item.label = QStringLiteral("Trash");
    item.note = trash->count < 0 ? QStringLiteral("Size unknown") : itemCount(trash->count);
    findings->append(SpaceFinding{SpaceKind::trash, {item}, std::nullopt, {}});
}

Task<std::optional<SpaceStorage>> SpaceService::refresh(std::shared_ptr<State> state) {
    Task<std::optional<SpaceStorage>> reading = state->options.storage();
    const std::optional<SpaceStorage> figures = co_await std::move(reading);
    // A failed reading leaves the previous figures in place, and the caller receives those.
    if (figures)
        state->storage = figures;
    state->notify();
    // A copy: the task's promise moves from what it is handed.
    const std::optional<SpaceStorage> kept = state->storage;
    co_return kept;
}

Task<std::optional<SpaceStorage>> SpaceService::refreshStorage() {
    return refresh(m_state);
}

void SpaceService::showStorage(const std::optional<SpaceStorage>& figures) {
    // Unchanged figures are not announced, so passing the same ones repeatedly causes no needless
    // updates.
    if (!figures || figures == m_state->storage)
        return;
    m_state->storage = figures;
    m_state->notify();
}

std::optional<SpaceStorage> SpaceService::storageOf(const QVariantMap& map) {
    // A missing or unreadable total becomes 0 and yields no figures at all. A missing free value
    // is accepted as 0: a map with only totalBytes 500 gives {500, 0}.
    const qint64 total = map.value(QStringLiteral("totalBytes")).toLongLong();
    if (total <= 0)
        return std::nullopt;
    return SpaceStorage{total, map.value(QStringLiteral("freeBytes")).toLongLong()};
}

Task<SpaceCleaned> SpaceService::clean(SpaceKind kind, QList<SpaceItem> items) {
    const std::shared_ptr<State> state = m_state;
    SpacePlan plan;
    if (state->lastPlan) {
        plan = *state->lastPlan;
    } else {
        // Cleaning works without a scan before it. The plan made here serves this call only and
        // isn't stored as lastPlan.
        Task<SpacePlan> planning = state->options.plan();
        plan = co_await std::move(planning);
    }
    SpaceCleaned result;
    if (kind == SpaceKind::trash && !plan.phone) {
        const std::shared_ptr<const SpaceToolsChannel> tools = state->options.tools;
        // The host empties the Trash as a whole, so the items either all count as gone or all as
        // failed. The freed bytes are the sizes the items came with, not a new measurement.
        const bool emptied = co_await tools->emptyTrash();
        for (const SpaceItem& item : items) {
            if (emptied) {
                result.freed += item.size;
                result.gone.insert(item.path);
            } else {
                result.failed.insert(item.path, QStringLiteral("Files could not empty it"));
            }
        }
    } else {
        Task<SpaceCleaned> cleaning = state->options.cleaner(plan, items);
        result = co_await std::move(cleaning);
    }
    // Runs after the cleaner has returned; if it throws, the findings stay untouched.
    dropGone(*state, result.gone);
    startDetached([](std::shared_ptr<State> held) -> Task<void> { co_await refresh(held); }(state), kTag);
    co_return result;
}

// Goes through every finding, not just the kind that was cleaned, since one path can be listed
// under several.
void SpaceService::dropGone(State& state, const QSet<QString>& gone) {
    if (gone.isEmpty())
        return;
    QList<SpaceFinding> left;
    for (const SpaceFinding& finding : std::as_const(state.findings)) {
        SpaceFinding kept = finding.without(gone);
        if (kept.kind == SpaceKind::duplicates) {
            // A copy whose group lost every other copy is no longer a duplicate.
            QHash<int, int> members;
            // Counts the copies left in each group. If a group of three loses one, two remain and
            // both stay listed; if it loses two, the last one is dropped as well. Items without a
            // group are counted together under -1.
            for (const SpaceItem& item : std::as_const(kept.items))
                ++members[item.group.value_or(-1)];
            QList<SpaceItem> paired;
            for (const SpaceItem& item : std::as_const(kept.items))
                if (members.value(item.group.value_or(-1)) >= 2)
                    paired.append(item);
            kept.items = paired;
            kept.groups.clear();
        }
        // Findings of phone-only kinds stay even without items, and canFree() then takes their
        // size from bytes().
        if (!kept.items.isEmpty() || isPhoneOnlyKind(kept.kind))
            left.append(std::move(kept));
    }
    state.findings = std::move(left);
    state.notify();
}

std::optional<SpaceFinding> SpaceService::finding(SpaceKind kind) const {
    for (const SpaceFinding& finding : m_state->findings)
        if (finding.kind == kind)
            return finding;
    return std::nullopt;
}

// Counts each path once, however many findings list it: a 700 MB file under two kinds adds 700 MB,
// not 1400. Items noted "Kept" add nothing, and because they are skipped before being recorded,
// the same path can still count through another finding. Unused applications are left out
// altogether.
qint64 SpaceService::canFree() const {
    qint64 bytes = 0;
    QSet<QString> counted;
    for (const SpaceFinding& finding : m_state->findings) {
        if (finding.kind == SpaceKind::unusedApps)
            continue;
        if (finding.items.isEmpty()) {
            bytes += finding.bytes();
            continue;
        }
        for (const SpaceItem& item : finding.items) {
            if (item.note == QStringLiteral("Kept") || counted.contains(item.path))
                continue;
            counted.insert(item.path);
            bytes += item.size;
        }
    }
    return bytes;
}

QString SpaceService::placeOf(const QString& path) const {
    const Options& options = m_state->options;
    if (!options.remoteName)
        return options.placeOf(path);
    // Builds a trail that starts with the device's name. For the remote name "Desk", a normalised
    // path /home/a/b.txt becomes Desk, home, a and b.txt joined by the arrow; skipping empty parts
    // removes the one before the leading slash.
    QStringList parts{*options.remoteName};
    parts += paths::normalised(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QStringLiteral("  \u203A  "));
}

Task<void> SpaceService::openStorageSettings() {
    const std::shared_ptr<const SpaceToolsChannel> tools = m_state->options.tools;
    co_await tools->openStorageSettings();
}

Task<void> SpaceService::recheckAccess() {
    const std::shared_ptr<State> state = m_state;
    // Usage access belongs to phone plans; no host of this system grants it, so nothing changes.
    if (!state->lastPlan || !state->lastPlan->phone)
        co_return;
    const std::shared_ptr<const SpaceToolsChannel> tools = state->options.tools;
    co_await tools->usageAccess();
}

Task<std::optional<qint64>> SpaceService::clearAppCaches() {
    const std::shared_ptr<const SpaceToolsChannel> tools = m_state->options.tools;
    // Only a host that confirms the clearing reports bytes; none of this system's hosts does.
    if (!co_await tools->clearAppCaches())
        co_return std::nullopt;
    co_return co_await tools->appCacheBytes();
}

Task<bool> SpaceService::uninstall(QString package) {
    const std::shared_ptr<const SpaceToolsChannel> tools = m_state->options.tools;
    co_return co_await tools->uninstall(std::move(package));
}

std::optional<QByteArray> SpaceService::iconOf(const QString& package) const {
    const auto found = m_state->icons.constFind(package);
    // Nothing for a package without an entry, which a caller can thus tell apart from an entry
    // with empty data.
    return found == m_state->icons.cend() ? std::nullopt : std::optional<QByteArray>(*found);
}

Task<void> SpaceService::openUsageAccess() {
    const std::shared_ptr<const SpaceToolsChannel> tools = m_state->options.tools;
    co_await tools->openUsageAccess();
}

QHash<QString, qint64> SpaceService::duSizes(const QStringList& paths) {
    return spaceDuSizes(paths);
}

QString SpaceService::trashPath() {
    // The freedesktop home Trash, which the host measures and empties.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

SpacePlan SpaceService::localPlan(const QDateTime& now) {
    const VelkHost& host = VelkPlatform::host();
    SpacePlan plan;
    plan.root = host.home();
    plan.downloads = host.downloads();
    plan.now = now;
    // This program's own caches: its per-application cache folder (pictures made of files) and
    // the pictures of other devices' files in its private temporary folder (0700, never a link
    // or someone else's). Not the rest of that temporary folder: it holds work in progress, such
    // as the editor's drafts and parts of transfers, which emptying would lose.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The cache folder shared by all programs, fetched only to compare with: it must never end up
    // in ownCaches, whose folders are this program's to empty.
    const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a program name the per-application folder is every program's cache folder.
    if (QDir::isAbsolutePath(cache) && paths::normalised(cache) != paths::normalised(shared))
        plan.ownCaches.append(paths::normalised(cache));
    // If the private temporary folder is the very cache folder just added, its thumbnails are
    // already covered, and listing the subfolder too would name the same files twice.
    const QString temp = paths::normalised(PrivateTemp::folder());
    if (plan.ownCaches.isEmpty() || temp != plan.ownCaches.first())
        plan.ownCaches.append(paths::normalised(PrivateTemp::subfolder(QStringLiteral("peer-thumbs"))));
    return plan;
}

} // namespace parvolan
