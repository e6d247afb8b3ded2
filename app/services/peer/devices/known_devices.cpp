/*
 * Keeps this device's own id and the list of remembered devices in the settings store, the list as
 * JSON text. load() fills the copy in memory once; remember, forget and allowAlways wait for it,
 * then build a new list, publish it and save it, so listeners hear of a change before it is
 * stored. A failed save throws but leaves the published list in place. Stored text that could not
 * be read in full is copied to a key of its own before a save overwrites it.
 */
#include "app/services/peer/devices/known_devices.h"
#include "app/core/async/task.h"

#include "app/core/store/ordered_json_writer.h"
#include "app/core/store/settings_store.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace parvolan {

namespace {

const QString kKnownDevicesTag = QStringLiteral("KnownDevices");
// The widest span of times a saved record may carry: 100,000,000 days either side of the epoch.
constexpr double kMaxEpochMs = 8'640'000'000'000'000.0;

// A JSON number without a fraction within [low, high].
std::optional<qint64> wholeNumber(const QJsonValue& value, double low, double high) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < low || number > high)
        return std::nullopt;
    return qint64(number);
}

// An optional string member: absent and null are none. Another type clears `ok`.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key, bool& ok) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // toString() gives an empty string for another type, so the result means something only while
    // `ok` is still true.
    if (!value.isString())
        ok = false;
    return value.toString();
}

struct ReadList {
    QList<KnownDevice> devices;
    // False when anything stored was left out: the text was no JSON array, or some element
    // could not be read as a record.
    bool whole = true;
};

// One bad element does not cost the others: an array of a number and a readable record gives that
// record with `whole` false, while "[]" gives an empty list that is whole.
ReadList readList(const QString& text) {
    ReadList result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        result.whole = false;
        return result;
    }
    for (const QJsonValue& element : document.array()) {
        if (auto device = KnownDevice::fromJson(element))
            result.devices.append(std::move(*device));
        else
            result.whole = false;
    }
    return result;
}

class SaveFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// Optional members without a value are left out, which fromJson reads back as none. The time is
// stored as milliseconds since the epoch, so its time zone is not kept and it comes back as local
// time.
QByteArray KnownDevice::toJson() const {
    OrderedJsonWriter writer;
    writer.add(QStringLiteral("id"), QJsonValue(id));
    writer.add(QStringLiteral("name"), QJsonValue(name));
    writer.add(QStringLiteral("last"), last.toMSecsSinceEpoch());
    if (fp)
        writer.add(QStringLiteral("fp"), QJsonValue(*fp));
    if (address)
        writer.add(QStringLiteral("address"), QJsonValue(*address));
    if (port)
        writer.add(QStringLiteral("port"), qint64(*port));
    if (allow)
        writer.add(QStringLiteral("allow"), QJsonValue(*allow));
    // An empty list is still written, as [], because a scope without folders and no scope at all
    // are different values.
    if (allowScope)
        writer.add(QStringLiteral("allowScope"), QJsonValue(QJsonArray::fromStringList(*allowScope)));
    return writer.text();
}

std::optional<KnownDevice> KnownDevice::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const auto lastMs = wholeNumber(object.value(QStringLiteral("last")), -kMaxEpochMs, kMaxEpochMs);
    if (!id.isString() || !name.isString() || !lastMs)
        return std::nullopt;

    bool ok = true;
    const std::optional<QString> fp = optionalString(object, QStringLiteral("fp"), ok);
    const std::optional<QString> address = optionalString(object, QStringLiteral("address"), ok);
    if (!ok)
        return std::nullopt;
    std::optional<int> port;
    const QJsonValue storedPort = object.value(QStringLiteral("port"));
    if (!storedPort.isUndefined() && !storedPort.isNull()) {
        // The bounds are those of int so that the cast below cannot overflow: a stored 3000000000
        // makes the whole record unreadable.
        const auto number = wholeNumber(storedPort, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (!number)
            return std::nullopt;
        port = int(*number);
    }

    KnownDevice device;
    device.id = id.toString();
    device.name = name.toString();
    device.last = QDateTime::fromMSecsSinceEpoch(*lastMs);
    device.fp = fp;
    device.address = address;
    device.port = port;
    const QJsonValue allow = object.value(QStringLiteral("allow"));
    // An unknown permission is dropped without refusing the record, so the device stays remembered
    // but without standing permission.
    if (allow == QJsonValue(QStringLiteral("read")) || allow == QJsonValue(QStringLiteral("edit")))
        device.allow = allow.toString();
    const QJsonValue scope = object.value(QStringLiteral("allowScope"));
    if (scope.isArray()) {
        QStringList folders;
        for (const QJsonValue& folder : scope.toArray()) {
            if (folder.isString())
                folders.append(folder.toString());
        }
        device.allowScope = folders;
    }
    return device;
}

// Fills what the newer record leaves out from the older one. A newer record without `allow`
// therefore keeps the earlier permission and scope, while "read" without a scope over an older
// "edit" limited to one folder gives "read" without a scope. Since a missing permission means
// "keep", merging cannot take one away; allowAlways does that.
KnownDevice KnownDevice::merge(const KnownDevice& older, const KnownDevice& newer) {
    KnownDevice merged;
    merged.id = older.id;
    merged.name = newer.name;
    merged.last = newer.last;
    merged.fp = newer.fp ? newer.fp : older.fp;
    merged.address = newer.address ? newer.address : older.address;
    merged.port = newer.port ? newer.port : older.port;
    // A scope only means something with its permission, so the two travel together.
    merged.allow = newer.allow ? newer.allow : older.allow;
    merged.allowScope = newer.allow ? newer.allowScope : older.allowScope;
    return merged;
}

KnownDevices::KnownDevices(SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {}

KnownDevices::~KnownDevices() = default;

// Four 32-bit words from the system generator are 16 bytes, hence 32 lower-case hexadecimal
// characters, the form isDeviceId demands when the id is read back.
QString KnownDevices::newId() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex());
}

bool KnownDevices::isDeviceId(const QString& text) {
    return isLowerHex(text, 32);
}

Task<void> KnownDevices::load() {
    if (m_loaded)
        co_return;
    if (m_loading) {
        // A load is under way: wait for it rather than make a second id.
        const toolkit::Completer<void> running = *m_loading;
        // Waits on a local copy, because the first caller resets m_loading before it completes.
        co_await running;
        co_return;
    }
    toolkit::Completer<void> running;
    m_loading = running;
    try {
        co_await loadOnce();
    } catch (...) {
        // Reset before the waiters are told, so that a later load() starts a new attempt instead
        // of waiting on this failed one; m_loaded is still false at this point.
        m_loading.reset();
        running.completeError(std::current_exception());
        throw;
    }
    m_loading.reset();
    running.complete();
}

Task<void> KnownDevices::loadOnce() {
    SettingsStore& store = m_store;
    const std::optional<QString> storedId = store.getString(kIdKey);
    QString id;
    // A stored id in another form, upper-case hexadecimal included, counts as missing and is
    // replaced.
    if (storedId && isDeviceId(*storedId)) {
        id = *storedId;
    } else {
        id = newId();
        // A failed write throws before the id or the list is taken over, so nothing is half loaded
        // and load() can be tried again.
        if (!co_await store.setString(kIdKey, id))
            throw SaveFailed("This device's id could not be stored");
        m_madeId = id;
    }
    m_selfId = id;

    const QString stored = store.getString(kKnownKey).value_or(QStringLiteral("[]"));
    ReadList read = readList(stored);
    // The complete stored text is held, not just the elements that failed. Nothing is written yet;
    // the next save() sets it aside first.
    if (!read.whole) {
        m_unreadable = stored;
        LoggingService::warning(
            QStringLiteral("Some remembered devices could not be read; the stored list will be "
                           "kept under %1 before it is next saved")
                .arg(kUnreadableKey),
            kKnownDevicesTag);
    }
    // Newest first fits the way remember() puts its record in front, so that its cut at kLimit
    // falls on the far end of the list.
    std::stable_sort(read.devices.begin(), read.devices.end(),
                     [](const KnownDevice& a, const KnownDevice& b) { return a.last > b.last; });
    publish(std::move(read.devices));
    m_loaded = true;
}

// The list is in place before the signal, so a listener that reads it right away sees the new
// state. Saving is left to the caller.
void KnownDevices::publish(QList<KnownDevice> devices) {
    m_devices = std::move(devices);
    emit devicesChanged();
}

std::optional<KnownDevice> KnownDevices::byId(const std::optional<QString>& id) const {
    if (!id)
        return std::nullopt;
    for (const KnownDevice& device : m_devices) {
        if (device.id == *id)
            return device;
    }
    return std::nullopt;
}

Task<void> KnownDevices::remember(KnownDevice device) {
    // Changing the list before it was read would save over everything stored.
    co_await load();
    if (m_selfId && device.id == *m_selfId)
        co_return;
    std::optional<KnownDevice> old = byId(device.id);
    QString key = device.id;
    KnownDevice record = device;
    if (old && old->fp && device.fp && *old->fp != *device.fp) {
        // The same id now shows another certificate: keep it apart, with no permission, so
        // that whatever was granted to the old identity does not pass to the new one.
        if (device.fp->size() < 32)
            co_return;
        // The start of the fingerprint serves as the id, so the next time this certificate turns
        // up under the contested id, byId finds this record and the two merge. The original record
        // keeps its id and permission.
        key = device.fp->left(32);
        record = KnownDevice{key, device.name, device.last, device.fp, device.address, device.port, {}, {}};
        old = byId(key);
    }
    // The record moves to the front and its old place is skipped below, so it is listed once:
    // remembering C in A, B, C gives C, A, B.
    QList<KnownDevice> next{old ? KnownDevice::merge(*old, record) : record};
    for (const KnownDevice& current : m_devices) {
        if (current.id != key)
            next.append(current);
    }
    if (next.size() > kLimit)
        next.resize(kLimit);
    publish(std::move(next));
    co_await save();
}

// An unknown id removes nothing, yet the unchanged list is still published and saved.
Task<void> KnownDevices::forget(QString id) {
    co_await load();
    QList<KnownDevice> next;
    for (const KnownDevice& device : m_devices) {
        if (device.id != id)
            next.append(device);
    }
    publish(std::move(next));
    co_await save();
}

// Sets permission and scope outright instead of merging. An empty `allow` takes standing access
// away, along with its scope, and works for a device without a certificate too; an unknown id
// changes nothing.
Task<void> KnownDevices::allowAlways(QString id, std::optional<QString> allow,
                                            std::optional<QStringList> scope) {
    co_await load();
    const auto found = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&](const KnownDevice& device) { return device.id == id; });
    if (found == m_devices.cend())
        co_return;
    // Standing access is tied to a certificate; without one there is nothing to trust.
    if (allow && !found->fp)
        co_return;
    QList<KnownDevice> next = m_devices;
    // The position found in m_devices is applied to the copy. Writing through it detaches `next`
    // from the shared data, so the current list stays as it was until publish() replaces it.
    KnownDevice& entry = next[found - m_devices.cbegin()];
    entry.allow = allow;
    entry.allowScope = allow ? scope : std::nullopt;
    publish(std::move(next));
    co_await save();
}

// A malformed id throws before anything changes. A valid one takes effect in memory first, and an
// exception from the store is only logged, so the id holds for this run even then.
Task<void> KnownDevices::useSelfId(QString id) {
    if (!isDeviceId(id))
        throw std::invalid_argument(QStringLiteral("Invalid argument (id): \"%1\"").arg(id).toStdString());
    m_selfId = id;
    try {
        co_await m_store.setString(kIdKey, id);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("This device's id could not be stored"), kKnownDevicesTag, e);
    }
}

// m_madeId is set only when loadOnce() had to make an id, so one read back from the store gives
// false.
bool KnownDevices::madeHere(const QString& id) const {
    return !id.isEmpty() && m_madeId && id == *m_madeId;
}

Task<void> KnownDevices::save() {
    if (m_unreadable)
        co_await keepUnreadableAside();
    // Built after the wait above, so a change published in the meantime is part of the text. Each
    // save writes the full list.
    QByteArray text = "[";
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (i > 0)
            text += ',';
        text += m_devices[i].toJson();
    }
    text += ']';
    if (!co_await m_store.setString(kKnownKey, QString::fromUtf8(text)))
        throw SaveFailed("Remembered devices could not be saved");
}

Task<void> KnownDevices::keepUnreadableAside() {
    const QString stored = *m_unreadable;
    SettingsStore& store = m_store;
    QStringList kept = store.getStringList(kUnreadableKey).value_or(QStringList{});
    // The same text may already be there, for instance when it was set aside earlier but the save
    // of the list then failed; it is not added twice.
    if (!kept.contains(stored)) {
        kept.append(stored);
        // Until this is written the unread list must stay where it is: the save stops here.
        if (!co_await store.setStringList(kUnreadableKey, kept))
            throw SaveFailed("Remembered devices could not be saved: the unreadable stored list could not be kept");
        LoggingService::warning(QStringLiteral("Remembered devices that could not be read were kept under %1")
                                    .arg(kUnreadableKey),
                                kKnownDevicesTag);
    }
    // Other code may have run during the write, so the text is let go only if it is still the one
    // just kept. Later saves then skip this step.
    if (m_unreadable == stored)
        m_unreadable.reset();
}

} // namespace parvolan
