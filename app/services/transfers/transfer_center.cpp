/*
 * Keeps two lists for the interface: transfer records, whose finished entries are saved as JSON in
 * the settings store, and jobs, which live only in memory. Changes to either go through
 * notifyChange, which trims the records, updates the active count and emits changed() at once or,
 * for mere progress, after a short delay. Loading and saving run as detached coroutines on a
 * shared State that can outlive the TransferCenter. Saves form a chain, and each first waits for
 * the stored history to be merged in.
 */
#include "app/services/transfers/transfer_center.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include "app/core/store/settings_store.h"
#include "app/core/log/logging_service.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace parvolan {

namespace {

constexpr qint64 kSpeedWindowMicros = 3'000'000;
// Both spans are in microseconds, the unit of the wall clock.
constexpr qint64 kMinimumSpanMicros = 400'000;
const QString kTransferCenterTag = QStringLiteral("TransferCenter");
constexpr int kProgressNotifyMs = 100;
// Applied when the next job starts, not by a timer, so a finished job can stay listed longer than
// these 30 seconds.
constexpr qint64 kFinishedJobLifeMicros = 30'000'000;
constexpr int kFinishedJobLimit = 8;
// The widest span of time a stored date may hold (100,000,000 days either side of the epoch);
// anything further is not a time and the entry is skipped.
constexpr qint64 kDateLimitMs = 8'640'000'000'000'000;

qint64 systemMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Whole milliseconds, rounded towards minus infinity so times before the epoch stay exact.
qint64 floorMillis(qint64 micros) {
    // Division truncates towards zero, so -1500 gives -1 with remainder -500 and is corrected to
    // -2, while 1500 gives 1.
    qint64 ms = micros / 1000;
    if (micros % 1000 < 0)
        --ms;
    return ms;
}

QDateTime localTimeAt(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// A total of 0 means the size is unknown and gives none. More bytes than announced, say 120 of
// 100, still gives 1.0.
std::optional<double> progressOf(qint64 bytes, qint64 total) {
    if (total <= 0)
        return std::nullopt;
    return std::clamp(double(bytes) / double(total), 0.0, 1.0);
}

QString jsonString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// A JSON number that is a whole number within 64 bits. Asking twice with different fallbacks
// tells a stored value apart from the fallback itself.
std::optional<qint64> jsonInteger(const QJsonValue& value) {
    // For 1.5 the two calls return 0 and 1, which differ, so it is refused; 7 comes back as 7 both
    // times.
    if (!value.isDouble())
        return std::nullopt;
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

} // namespace

// These names are written into the saved history, so renaming one would make parse drop the
// records stored under the old name.
QString nameOf(VelkTransferDirection direction) {
    return direction == VelkTransferDirection::sent ? QStringLiteral("sent") : QStringLiteral("received");
}

QString nameOf(VelkTransferState state) {
    switch (state) {
    case VelkTransferState::moving: return QStringLiteral("moving");
    case VelkTransferState::done: return QStringLiteral("done");
    case VelkTransferState::stopped: return QStringLiteral("stopped");
    }
    return {};
}

// Searches through nameOf instead of keeping a second table, so reading and writing cannot drift
// apart. An unknown name gives none.
std::optional<VelkTransferDirection> transferDirectionNamed(const QString& name) {
    for (const auto direction : {VelkTransferDirection::sent, VelkTransferDirection::received})
        if (nameOf(direction) == name)
            return direction;
    return std::nullopt;
}

std::optional<VelkTransferState> transferStateNamed(const QString& name) {
    for (const auto state : {VelkTransferState::moving, VelkTransferState::done, VelkTransferState::stopped})
        if (nameOf(state) == name)
            return state;
    return std::nullopt;
}

std::optional<double> VelkTransfer::progress() const {
    return progressOf(bytes, total);
}

// Writes the fields that parse reads back, with the start time in milliseconds. Speed is left out
// because it means nothing once a transfer has ended.
QString VelkTransfer::toJson() const {
    return QLatin1String("{\"id\":") + jsonString(id) + QLatin1String(",\"name\":") + jsonString(name) +
           QLatin1String(",\"device\":") + jsonString(device) + QLatin1String(",\"direction\":") +
           jsonString(nameOf(direction)) + QLatin1String(",\"started\":") +
           QString::number(started.toMSecsSinceEpoch()) + QLatin1String(",\"bytes\":") + QString::number(bytes) +
           QLatin1String(",\"total\":") + QString::number(total) + QLatin1String(",\"state\":") +
           jsonString(nameOf(state)) + QLatin1Char('}');
}

// Any missing, mistyped or out-of-range field rejects the whole record; the caller then skips that
// entry and keeps the others.
std::optional<VelkTransfer> VelkTransfer::parse(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const QJsonValue stateValue = object.value(QLatin1String("state"));
    const auto state = stateValue.isString() ? transferStateNamed(stateValue.toString()) : std::nullopt;
    // A record saved while moving has no end: it cannot be shown as a finished transfer.
    if (!state || *state == VelkTransferState::moving)
        return std::nullopt;

    const auto bytes = jsonInteger(object.value(QLatin1String("bytes")));
    const auto total = jsonInteger(object.value(QLatin1String("total")));
    if (!bytes || !total || *bytes < 0 || *total < 0)
        return std::nullopt;

    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue device = object.value(QLatin1String("device"));
    const QJsonValue directionValue = object.value(QLatin1String("direction"));
    if (!id.isString() || !name.isString() || !device.isString() || !directionValue.isString())
        return std::nullopt;
    const auto direction = transferDirectionNamed(directionValue.toString());
    const auto startedMs = jsonInteger(object.value(QLatin1String("started")));
    // The range is checked before the number is turned into a date.
    if (!direction || !startedMs || *startedMs < -kDateLimitMs || *startedMs > kDateLimitMs)
        return std::nullopt;
    const QDateTime started = localTimeAt(*startedMs);
    if (!started.isValid())
        return std::nullopt;

    VelkTransfer record;
    record.id = id.toString();
    record.name = name.toString();
    record.device = device.toString();
    record.direction = *direction;
    record.started = started;
    record.bytes = *bytes;
    record.total = *total;
    record.state = *state;
    record.speed = 0;
    return record;
}

std::optional<double> VelkTransferJob::progress() const {
    return progressOf(bytes, total);
}

// With 400 of 1000 bytes done at 200 bytes per second, 600 bytes remain and the answer is 3000 ms.
// Without a measured speed or a known total there is no estimate.
std::optional<qint64> VelkTransferJob::left() const {
    if (state != VelkTransferState::moving || speed <= 0 || total <= 0 || bytes >= total)
        return std::nullopt;
    return std::llround(double(total - bytes) / speed * 1000.0);
}

// Returns bytes per second over roughly the last three seconds. Times are in microseconds, and
// `bytes` is the running total of the transfer, not the size of the latest chunk.
double TransferCenter::Rate::add(qint64 now, qint64 bytes) {
    // A count that goes back (a resumed file) starts a fresh window: the old samples would
    // give a negative or wildly low rate.
    if (!m_samples.empty() && bytes < m_samples.back().second)
        m_samples.clear();
    m_samples.emplace_back(now, bytes);
    // Keep one sample at or beyond the window's edge so the span stays close to 3 seconds.
    while (m_samples.size() > 1 && now - m_samples[1].first >= kSpeedWindowMicros)
        m_samples.pop_front();
    // With one sample a second, each 1000000 bytes further, the sample at 4 s pushes out the one
    // at 0 s because the one at 1 s is now 3 s old. The span is then 3 s for 3000000 bytes, or
    // 1000000 per second.
    const auto& [oldestTime, oldestBytes] = m_samples.front();
    const qint64 span = now - oldestTime;
    // Over shorter spans a single chunk would make the figure jump; the last one stands.
    if (span >= kMinimumSpanMicros)
        m_speed = double(bytes - oldestBytes) * 1'000'000.0 / double(span);
    return m_speed;
}

TransferCenter::TransferCenter(SettingsStore& store, WallClock clock, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(store))
    , m_wallClock(clock ? std::move(clock) : WallClock(systemMicros))
    , m_notifyTimer(this) {
    // Single shot: each run of progress updates arms it anew through notifyChange.
    m_notifyTimer.setSingleShot(true);
    m_notifyTimer.setInterval(kProgressNotifyMs);
    connect(&m_notifyTimer, &QTimer::timeout, this, &TransferCenter::changed);
    // The way back from a running load to this object, for announcing the merge.
    m_state->owner = this;
}

TransferCenter::~TransferCenter() {
    // A load may still be running; with the pointer cleared it finishes its merge without calling
    // into a destroyed object.
    m_state->owner = nullptr;
}

// The counter tells apart two ids made in the same microsecond, such as 5000-7 and 5000-8. The
// time part keeps ids of different runs apart, which matters because readHistory drops a stored
// record whose id is already present.
QString TransferCenter::nextId(qint64 now) {
    return QString::number(now) + QLatin1Char('-') + QString::number(m_counter++);
}

int TransferCenter::findRecord(const QString& id) const {
    for (int i = 0; i < m_state->records.size(); ++i)
        if (m_state->records[i].id == id)
            return i;
    return -1;
}

int TransferCenter::findJob(const QString& id) const {
    for (int i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i].id == id)
            return i;
    return -1;
}

QString TransferCenter::begin(QString name, QString device, VelkTransferDirection direction, qint64 total) {
    const qint64 now = m_wallClock();
    VelkTransfer record;
    record.id = nextId(now);
    record.name = std::move(name);
    record.device = std::move(device);
    record.direction = direction;
    record.started = localTimeAt(floorMillis(now));
    // A negative total is stored as 0, which progressOf treats as unknown.
    record.total = std::max<qint64>(0, total);
    // Appended at the end, so the list stays oldest first. Nothing is saved yet, since only ended
    // records are written.
    m_state->records.append(record);
    notifyChange();
    return record.id;
}

void TransferCenter::update(const QString& id, qint64 bytes, qint64 total, VelkTransferState state) {
    const int index = findRecord(id);
    // An ended record is final: a late progress report can neither revive it nor change its
    // figures.
    if (index < 0 || m_state->records[index].state != VelkTransferState::moving)
        return;
    bytes = std::max<qint64>(0, bytes);
    const bool moving = state == VelkTransferState::moving;
    double speed = 0;
    // Rates are kept by id for records and jobs alike; the prefix on job ids keeps the two from
    // mixing. The entry is dropped once the transfer ends.
    if (moving)
        speed = m_rates[id].add(m_wallClock(), bytes);
    else
        m_rates.remove(id);

    // Do not use this reference after notifyChange, whose trim may erase records and move the
    // others.
    VelkTransfer& record = m_state->records[index];
    record.bytes = bytes;
    record.total = std::max<qint64>(0, total);
    record.state = state;
    record.speed = speed;
    notifyChange(moving);
    if (!moving)
        scheduleSave();
}

QList<VelkTransfer> TransferCenter::items() const {
    QList<VelkTransfer> newestFirst(m_state->records.crbegin(), m_state->records.crend());
    return newestFirst;
}

void TransferCenter::clearHistory() {
    // Tells a load that has not merged yet to leave the stored records out, or they would reappear
    // after the clearing.
    ++m_state->clearGeneration;
    // Running transfers stay, as their owners go on updating them by id.
    m_state->records.removeIf([](const VelkTransfer& r) { return r.state != VelkTransferState::moving; });
    notifyChange();
    scheduleSave();
}

void TransferCenter::notifyChange(bool progressOnly) {
    // Trimmed first, so that listeners do not see a list over the limit.
    trim();
    // Counts records only; running jobs do not add to the active count.
    const int moving = int(std::count_if(m_state->records.cbegin(), m_state->records.cend(), [](const VelkTransfer& r) {
        return r.state == VelkTransferState::moving;
    }));
    if (moving != m_activeCount) {
        m_activeCount = moving;
        emit activeCountChanged();
    }
    if (progressOnly) {
        // A running timer is not restarted, or steady updates would keep putting the signal off.
        // Updates at 0, 30 and 60 ms thus give one signal at about 100 ms.
        if (!m_notifyTimer.isActive())
            m_notifyTimer.start();
        return;
    }
    // This notification carries the pending progress too.
    m_notifyTimer.stop();
    emit changed();
}

// Walks from the oldest record and erases finished ones until no more than kHistoryLimit are left.
// Running ones are skipped and do not count towards the limit.
void TransferCenter::trim() {
    qsizetype finished = std::count_if(m_state->records.cbegin(), m_state->records.cend(), [](const VelkTransfer& r) {
        return r.state != VelkTransferState::moving;
    });
    for (auto it = m_state->records.begin(); it != m_state->records.end() && finished > kHistoryLimit;) {
        if (it->state == VelkTransferState::moving) {
            ++it;
            continue;
        }
        it = m_state->records.erase(it);
        --finished;
    }
}

void TransferCenter::scheduleSave() {
    // The save runs on its own; nobody here waits for it.
    startDetached(flush(), QStringLiteral("TransferCenter"));
}

// Writes the ended records in list order, oldest first, which readHistory relies on when it puts
// them back. With none ended the result is an empty array.
QString TransferCenter::State::encodeHistory() const {
    QString json = QStringLiteral("[");
    bool first = true;
    for (const VelkTransfer& record : records) {
        if (record.state == VelkTransferState::moving)
            continue;
        if (!first)
            json += QLatin1Char(',');
        json += record.toJson();
        first = false;
    }
    json += QLatin1Char(']');
    return json;
}

// Takes the completer by value, so the waiting coroutine holds its own copy even after the State
// has dropped its one.
Task<void> TransferCenter::waitFor(toolkit::Completer<void> done) {
    co_await done;
}

// Queues a save behind the latest one and returns a task that ends with it. If save 2 is requested
// while save 1 runs, 2 gets 1 as `previous` and becomes the one a third save would wait for, so
// writes cannot overtake each other.
Task<void> TransferCenter::flush() {
    std::optional<toolkit::Completer<void>> previous = m_state->save;
    toolkit::Completer<void> mine;
    m_state->save = mine;
    const quint64 serial = ++m_state->saveSerial;
    startDetached(runSave(m_state, std::move(previous), mine, serial), QStringLiteral("TransferCenter"));
    return waitFor(mine);
}

Task<void> TransferCenter::runSave(std::shared_ptr<State> state, std::optional<toolkit::Completer<void>> previous,
                                   toolkit::Completer<void> mine, quint64 serial) {
    try {
        if (previous)
            co_await *previous;
        // Writing before the stored history is merged would replace it with this run's records.
        co_await startLoad(state);
        // Encoded only after both waits, so it includes changes made since flush was called.
        const QString json = state->encodeHistory();
        if (!co_await state->store.setString(kHistoryKey, json))
            LoggingService::warning(QStringLiteral("The transfer history could not be saved"),
                                    kTransferCenterTag);
    } catch (...) {
        // A failed save is not retried: the next one writes the whole history again.
        LoggingService::warning(QStringLiteral("The transfer history could not be saved"), kTransferCenterTag,
                                std::current_exception());
    }
    // Only the latest save clears the slot. When save 1 ends after save 2 was queued, the serials
    // differ and the slot keeps pointing at 2.
    if (state->saveSerial == serial)
        state->save.reset();
    // Reached after a failure too, so the next save in the chain is not stuck; a caller of flush
    // learns of the failure only from the log.
    mine.complete();
}

Task<void> TransferCenter::load() {
    return startLoad(m_state);
}

// Handles three cases: a load in progress is shared, a finished one gives a task that is already
// complete, and otherwise a new load starts. Calling it repeatedly therefore reads the store once.
Task<void> TransferCenter::startLoad(std::shared_ptr<State> state) {
    if (state->load)
        return waitFor(*state->load);
    toolkit::Completer<void> mine;
    if (state->loaded) {
        mine.complete();
        return waitFor(mine);
    }
    // Set before the load is started, so that a call made meanwhile joins it.
    state->load = mine;
    const quint64 serial = ++state->loadSerial;
    startDetached(runLoad(state, state->clearGeneration, mine, serial), QStringLiteral("TransferCenter"));
    return waitFor(mine);
}

Task<void> TransferCenter::runLoad(std::shared_ptr<State> state, quint64 generation, toolkit::Completer<void> mine,
                                   quint64 serial) {
    try {
        // The read starts on the next turn of the event loop: listeners are never told of the
        // merge from inside the caller's `load()`, and a clear made in the meantime is honoured.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The merge comes before the owner check on purpose: a save waiting for this load needs
        // the stored records even when the owner is gone.
        if (state->readHistory(generation) && state->owner)
            state->owner->notifyChange();
    } catch (...) {
        // An unreadable history is left as it is; the list simply starts without it.
        LoggingService::warning(QStringLiteral("The transfer history could not be read"), kTransferCenterTag,
                                std::current_exception());
    }
    state->loaded = true;
    if (state->loadSerial == serial)
        state->load.reset();
    mine.complete();
}

// Puts the stored records in front of those of this run and returns true, or returns false and
// leaves the list as it was when the history was cleared or does not parse as an array.
bool TransferCenter::State::readHistory(quint64 generation) {
    // Once the owner has cleared the history in this run, the stored records are gone for good.
    if (generation != 0 || generation != clearGeneration)
        return false;
    // No stored value reads as an empty array, so a first run merges nothing and is no failure.
    const QString stored = store.getString(kHistoryKey).value_or(QStringLiteral("[]"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;

    // Records added before the load finished keep their place, and a stored one with the same id
    // is dropped.
    QSet<QString> held;
    for (const VelkTransfer& record : std::as_const(records))
        held.insert(record.id);
    QList<VelkTransfer> merged;
    for (const QJsonValue& entry : document.array()) {
        if (merged.size() >= kHistoryLimit)
            break;
        auto record = VelkTransfer::parse(entry);
        if (record && !held.contains(record->id))
            merged.append(std::move(*record));
    }
    // Stored records go first to keep the list oldest first, which items and trim depend on.
    records = merged + records;
    return true;
}

QString TransferCenter::startJob(VelkTransferDirection direction, QString title, QString label,
                                 std::function<void()> onStop, qint64 total) {
    const qint64 now = m_wallClock();
    // Old jobs are cleared away here, before the new one is added, so the list does not shrink
    // while the user is looking at it idle.
    m_jobs.removeIf([now](const VelkTransferJob& job) {
        return job.ended && now - *job.ended > kFinishedJobLifeMicros;
    });
    const auto isFinished = [](const VelkTransferJob& job) { return job.state != VelkTransferState::moving; };
    // Erases the earliest started finished job until at most eight are left; with ten finished,
    // two go. Running jobs are neither counted nor removed.
    while (std::count_if(m_jobs.cbegin(), m_jobs.cend(), isFinished) > kFinishedJobLimit)
        m_jobs.erase(std::find_if(m_jobs.begin(), m_jobs.end(), isFinished));

    VelkTransferJob job;
    job.id = QStringLiteral("job-") + nextId(now);
    job.label = std::move(label);
    job.title = std::move(title);
    job.direction = direction;
    job.total = std::max<qint64>(0, total);
    // Read before `onStop` is moved into the map below, which would leave it unspecified.
    job.canStop = bool(onStop);
    m_jobs.append(job);
    if (onStop)
        m_stopActions.insert(job.id, std::move(onStop));
    notifyChange();
    return job.id;
}

void TransferCenter::moveJob(const QString& id, qint64 bytes, qint64 total) {
    const int index = findJob(id);
    if (index < 0 || m_jobs[index].state != VelkTransferState::moving)
        return;
    bytes = std::max<qint64>(0, bytes);
    VelkTransferJob& job = m_jobs[index];
    // The speed comes from the samples kept for this id, so reports should carry the total moved
    // so far.
    job.speed = m_rates[id].add(m_wallClock(), bytes);
    job.bytes = bytes;
    job.total = std::max<qint64>(0, total);
    notifyChange(true);
}

void TransferCenter::endJob(const QString& id, VelkTransferState state, QString note, bool failed) {
    // Ending "as moving" would leave a job with an end time that still counts as running.
    if (state == VelkTransferState::moving)
        return;
    const int index = findJob(id);
    if (index < 0 || m_jobs[index].state != VelkTransferState::moving)
        return;
    m_rates.remove(id);
    // A stop requested after the end then finds no action and does nothing, and whatever the
    // action captured is released.
    m_stopActions.remove(id);
    VelkTransferJob& job = m_jobs[index];
    job.state = state;
    job.note = std::move(note);
    // A job that completed did not fail, whatever its owner reports.
    job.failed = failed && state != VelkTransferState::done;
    job.speed = 0;
    // Starts the job's remaining time in the list; startJob compares against it.
    job.ended = m_wallClock();
    // The last progress report may fall short of the end: with 990 of 1000 reported, a completed
    // job is set to 1000 so its progress reads 1.0.
    if (state == VelkTransferState::done && job.total > 0)
        job.bytes = job.total;
    notifyChange();
}

void TransferCenter::stopJob(const QString& id) {
    // Taken out of the map, so a second request does nothing. The local copy also keeps the
    // function alive while it runs, even if it calls endJob.
    const std::function<void()> action = m_stopActions.take(id);
    if (!action)
        return;
    const int index = findJob(id);
    if (index < 0)
        return;
    // Marked and announced before the action runs, because the action may end the job straight
    // away.
    m_jobs[index].stopping = true;
    notifyChange();
    // The job stays moving until its owner ends it.
    action();
}

void TransferCenter::dismissJob(const QString& id) {
    const int index = findJob(id);
    // A running job cannot be dismissed, since its owner still reports to it by id.
    if (index < 0 || m_jobs[index].state == VelkTransferState::moving)
        return;
    m_jobs.removeAt(index);
    notifyChange();
}

QList<VelkTransferJob> TransferCenter::jobs() const {
    return m_jobs;
}

} // namespace parvolan
