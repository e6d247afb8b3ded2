/*
 * Keeps typed settings in memory and mirrors them to one JSON file through a single background
 * writer. The constructor loads the file into a shared State, and the getters read from there. The
 * setters and remove go through store, which raises a generation counter, emits changed and waits
 * in flush. flush starts runWrites when no writer is active, and runWrites saves snapshots until
 * the written generation catches up, answering the waiters each one covers. State has no lock: the
 * worker gets copies, and everything else has to stay on one thread.
 */
#include "app/core/store/settings_store.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"

#include "app/core/store/atomic_file.h"
#include "app/core/log/logging_service.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>

#include <cmath>
#include <vector>

namespace parvolan {

namespace {

const QString kSettingsStoreTag = QStringLiteral("SettingsStore");
constexpr int kFormatVersion = 1;
// Integers beyond this lose digits as JSON numbers, so they are written as text.
constexpr qint64 kExactJsonInteger = 9'007'199'254'740'992; // 2^53

// Wraps the value in an object whose one member is named for the type, since a bare JSON number
// could not tell the int 2 from the double 2.0.
QJsonObject encodeValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{QStringLiteral("bool"), value.toBool()}};
    case QMetaType::LongLong: {
        const qint64 number = value.toLongLong();
        // 9007199254740991 still goes out as a number; 9007199254740992 and its negative go out as
        // text, which decodeValue parses back.
        if (number > -kExactJsonInteger && number < kExactJsonInteger)
            return {{QStringLiteral("int"), double(number)}};
        return {{QStringLiteral("int"), QString::number(number)}};
    }
    case QMetaType::Double: {
        const double number = value.toDouble();
        // JSON has no infinity or NaN, so these are stored as text such as "inf" and parsed back
        // on load.
        if (std::isfinite(number))
            return {{QStringLiteral("double"), number}};
        return {{QStringLiteral("double"), QString::number(number)}};
    }
    case QMetaType::QString:
        return {{QStringLiteral("string"), value.toString()}};
    case QMetaType::QStringList:
        return {{QStringLiteral("strings"), QJsonArray::fromStringList(value.toStringList())}};
    default:
        // decodeValue refuses an empty object. The setters pass only the types above, so a new
        // type needs a case here and in decodeValue.
        return {};
    }
}

// The typed value of one stored entry, or nothing when the entry has a shape this build does
// not know (it is then kept as it was and written back unchanged).
std::optional<QVariant> decodeValue(const QJsonValue& stored) {
    if (!stored.isObject() || stored.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject entry = stored.toObject();
    const QString type = entry.begin().key();
    const QJsonValue value = entry.begin().value();
    if (type == QLatin1String("bool") && value.isBool())
        return QVariant(value.toBool());
    if (type == QLatin1String("int")) {
        // 7 is taken here; 7.5 falls through, is not a string either, and so answers nothing.
        if (value.isDouble() && std::trunc(value.toDouble()) == value.toDouble())
            return QVariant(qint64(value.toDouble()));
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (value.isString() && ok)
            return QVariant(number);
        return std::nullopt;
    }
    if (type == QLatin1String("double")) {
        if (value.isDouble())
            return QVariant(value.toDouble());
        bool ok = false;
        const double number = value.toString().toDouble(&ok);
        if (value.isString() && ok)
            return QVariant(number);
        return std::nullopt;
    }
    if (type == QLatin1String("string") && value.isString())
        return QVariant(value.toString());
    if (type == QLatin1String("strings") && value.isArray()) {
        QStringList list;
        for (const QJsonValue& item : value.toArray()) {
            // One item that is not a string refuses the whole list, so the entry is kept as it was
            // instead of losing items at the next write.
            if (!item.isString())
                return std::nullopt;
            list.append(item.toString());
        }
        return QVariant(list);
    }
    return std::nullopt;
}

} // namespace

// Shared by the store and a running writer. A key stands in `values` or in `unknown`, never in
// both: load puts it in one, and store clears it from the other.
struct SettingsStore::State {
    QString path;
    Options options;
    // Cleared when the file has to be left alone. Nothing sets it again, and store and flush then
    // answer false without changing anything.
    bool writable = true;
    QMap<QString, QVariant> values;
    // Entries decodeValue refused, in their raw form; contains, keys and the getters do not see
    // them.
    QJsonObject unknown;
    // Counts the changes made in memory. `writtenGeneration` is the count covered by the last
    // finished write attempt, failed or not, so equal numbers mean nothing is pending.
    quint64 generation = 0;
    quint64 writtenGeneration = 0;
    // Keeps a second runWrites from starting, so two writes never race to replace the file.
    bool writing = false;
    bool lastWriteOk = true;
    // Each waiter carries the generation it needs on disk; the first write attempt that reaches it
    // gives the answer.
    std::vector<std::pair<quint64, toolkit::Completer<bool>>> waiters;

    QByteArray serialize() const {
        QJsonObject entries = unknown;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            entries.insert(it.key(), encodeValue(it.value()));
        const QJsonObject root{{QStringLiteral("version"), kFormatVersion}, {QStringLiteral("values"), entries}};
        return QJsonDocument(root).toJson(QJsonDocument::Indented);
    }

    void load();
    void keepAside(const QString& why);
    void sweepTemporaries() const;

    // Writes until the file holds every change made so far. Runs detached and keeps the state
    // alive, so a store going away mid-write loses nothing already promised.
    static Task<void> runWrites(std::shared_ptr<State> state);
};

// After a successful move the path is free and the store stays writable, so it goes on with no
// values and the next change makes a new file.
void SettingsStore::State::keepAside(const QString& why) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    // The stamp counts whole seconds, so a second bad file within one gets "-2" after it, the next
    // "-3"; an earlier copy keeps its name.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    if (QFile::rename(path, aside)) {
        LoggingService::warning(
            QStringLiteral("Settings file could not be read (%1); kept it as %2").arg(why, aside),
            kSettingsStoreTag);
        return;
    }
    writable = false;
    LoggingService::error(
        QStringLiteral("Settings file could not be read (%1) nor moved aside; settings will not be saved")
            .arg(why),
        kSettingsStoreTag);
}

void SettingsStore::State::sweepTemporaries() const {
    const QFileInfo target(path);
    const QString prefix = QFileInfo(atomicTemporaryPrefix(path)).fileName();
    const QDir folder = target.absoluteDir();
    // The temporary names begin with a dot, so without QDir::Hidden the listing would leave them
    // out.
    const QStringList leftovers = folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers)
        QFile::remove(folder.filePath(name));
}

void SettingsStore::State::load() {
    // Done at load, before this store can have a write of its own under way whose temporary file
    // the sweep would delete.
    sweepTemporaries();
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable for now (permissions, I/O): leave the file alone and do not overwrite it.
        writable = false;
        LoggingService::error(QStringLiteral("Settings file could not be opened; settings will not be saved"),
                              kSettingsStoreTag, file.errorString());
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError) {
        keepAside(parseError.errorString());
        return;
    }
    // For a document that is an array, object() is empty and `stored` is undefined, so the test
    // below catches that too.
    const QJsonValue stored = document.object().value(QStringLiteral("values"));
    if (!document.isObject() || !stored.isObject()) {
        keepAside(QStringLiteral("not a settings file"));
        return;
    }
    const QJsonObject entries = stored.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (auto value = decodeValue(it.value()))
            values.insert(it.key(), *value);
        else
            unknown.insert(it.key(), it.value());
    }
}

namespace {

struct WriteResult {
    bool ok = false;
    QString error;
};

// Runs in the worker and uses only its arguments, never State. A failure comes back in the result,
// and runWrites logs it.
WriteResult writeSettingsFile(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeReplace) {
    WriteResult result;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        result.error = QStringLiteral("cannot create the settings folder");
        return result;
    }
    result.ok = writeFileAtomically(path, bytes, &result.error, {0600, beforeReplace});
    return result;
}

} // namespace

SettingsStore::SettingsStore(const QString& filePath, QObject* parent)
    : SettingsStore(filePath, Options{}, parent) {}

SettingsStore::SettingsStore(const QString& filePath, Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
    // The path has to be set before load, which reads, sweeps and moves files by it.
    m_state->path = paths::normalisedAbsolute(filePath);
    m_state->load();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/parvolan/settings.json");
}

const QString& SettingsStore::filePath() const {
    return m_state->path;
}

bool SettingsStore::isWritable() const {
    return m_state->writable;
}

bool SettingsStore::contains(const QString& key) const {
    return m_state->values.contains(key);
}

QStringList SettingsStore::keys() const {
    return m_state->values.keys();
}

namespace {

template <typename T>
std::optional<T> typedValue(const QMap<QString, QVariant>& values, const QString& key, QMetaType::Type type) {
    // The type is compared first because QVariant would convert: a stored string "5" would
    // otherwise be read as the int 5.
    const auto it = values.constFind(key);
    if (it == values.cend() || it->typeId() != type)
        return std::nullopt;
    return it->value<T>();
}

} // namespace

std::optional<bool> SettingsStore::getBool(const QString& key) const {
    return typedValue<bool>(m_state->values, key, QMetaType::Bool);
}

std::optional<qint64> SettingsStore::getInt(const QString& key) const {
    return typedValue<qint64>(m_state->values, key, QMetaType::LongLong);
}

std::optional<double> SettingsStore::getDouble(const QString& key) const {
    return typedValue<double>(m_state->values, key, QMetaType::Double);
}

std::optional<QString> SettingsStore::getString(const QString& key) const {
    return typedValue<QString>(m_state->values, key, QMetaType::QString);
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key) const {
    return typedValue<QStringList>(m_state->values, key, QMetaType::QStringList);
}

Task<bool> SettingsStore::setBool(QString key, bool value) {
    return store(std::move(key), QVariant(value));
}

Task<bool> SettingsStore::setInt(QString key, qint64 value) {
    return store(std::move(key), QVariant(value));
}

Task<bool> SettingsStore::setDouble(QString key, double value) {
    return store(std::move(key), QVariant(value));
}

Task<bool> SettingsStore::setString(QString key, QString value) {
    return store(std::move(key), QVariant(std::move(value)));
}

Task<bool> SettingsStore::setStringList(QString key, QStringList value) {
    return store(std::move(key), QVariant(std::move(value)));
}

Task<bool> SettingsStore::remove(QString key) {
    return store(std::move(key), std::nullopt);
}

// Makes one change, or a removal when `value` is empty, then answers with the result of the write
// that carries it. A call that changes nothing emits no signal but still waits for pending writes.
Task<bool> SettingsStore::store(QString key, std::optional<QVariant> value) {
    auto state = m_state;
    if (!state->writable)
        co_return false;
    // Looks in `unknown` as well, so an entry this build cannot decode can still be removed.
    const bool present = state->values.contains(key) || state->unknown.contains(key);
    if (value) {
        // QVariant compares numbers across types, so the int 1 equals the double 1.0; without the
        // type test, setDouble over that int would be dropped as no change.
        if (state->values.value(key) == *value && state->values.value(key).typeId() == value->typeId())
            co_return co_await flush();
        state->unknown.remove(key);
        state->values.insert(key, *value);
    } else {
        if (!present)
            co_return co_await flush();
        state->values.remove(key);
        state->unknown.remove(key);
    }
    // Raised before the signal, so a slot that calls flush already finds this change pending.
    ++state->generation;
    emit changed(key);
    co_return co_await flush();
}

Task<bool> SettingsStore::flush() {
    // This copy keeps State alive while the coroutine is suspended, even if the store is destroyed
    // meanwhile.
    auto state = m_state;
    if (!state->writable)
        co_return false;
    // Nothing is pending, so the last attempt's result stands; before any write that is true.
    if (state->writtenGeneration == state->generation)
        co_return state->lastWriteOk;
    toolkit::Completer<bool> written;
    // When a writer is already running, registering is enough: its loop sees the higher generation
    // and goes round again.
    state->waiters.emplace_back(state->generation, written);
    if (!state->writing) {
        state->writing = true;
        startDetached(State::runWrites(state), QStringLiteral("settings"));
    }
    co_return co_await written;
}

// If changes 2 and 3 arrive while generation 1 is being written, waiter 1 is answered first, then
// one more write with target 3 answers both others.
Task<void> SettingsStore::State::runWrites(std::shared_ptr<State> state) {
    while (state->writtenGeneration < state->generation) {
        // Target and bytes are taken with no suspension between them, so the snapshot holds
        // exactly the changes up to `target`.
        const quint64 target = state->generation;
        const QByteArray bytes = state->serialize();
        // On Qt's own pool, not the disk pool: the application waits for that pool's work when it
        // ends, so a change made just before quitting still reaches the file.
        auto writing = std::bind_front(&writeSettingsFile, state->path, bytes, state->options.beforeReplace);
        const WriteResult result = co_await inWorker(std::move(writing), QThreadPool::globalInstance());
        if (!result.ok)
            LoggingService::warning(QStringLiteral("Settings could not be saved"), kSettingsStoreTag,
                                    result.error);
        // Moves on after a failure too, so the loop ends instead of retrying without pause. The
        // next change writes the whole file again, including what failed to save.
        state->writtenGeneration = target;
        state->lastWriteOk = result.ok;
        // Answer every caller whose change this write carried; later changes wait for the next.
        std::vector<toolkit::Completer<bool>> answered;
        auto& waiters = state->waiters;
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (it->first <= target) {
                answered.push_back(it->second);
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        // Completed only after the walk over `waiters`: code that runs on completion may call
        // flush, and adding a waiter during the walk would invalidate the iterator.
        for (auto& completer : answered)
            completer.complete(result.ok);
    }
    // No suspension lies between the last loop test and this line, so a later change finds the
    // flag down and starts a new writer.
    state->writing = false;
}

} // namespace parvolan
