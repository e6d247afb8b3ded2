#pragma once

#include "toolkit/completer.h"

#include <QByteArray>
#include "app/core/async/task.h"
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// A device this one has linked with: how to show it, where it was last reached and what it may
// do without asking. A plain value; changes make a new record.
struct KnownDevice {
    QString id;
    QString name;
    // When it was last remembered, in local time.
    QDateTime last;
    // The SHA-256 of its certificate, 64 lower-case hexadecimal characters.
    std::optional<QString> fp;
    // Its last IPv4 address, dotted.
    std::optional<QString> address;
    std::optional<int> port;
    // The standing permission: "read" or "edit"; absent when none.
    std::optional<QString> allow;
    // The folders that standing permission is limited to; absent means the whole storage.
    std::optional<QStringList> allowScope;

    // The saved form: a JSON object with "id", "name", "last" (milliseconds since the epoch),
    // then "fp", "address", "port", "allow" and "allowScope" when present, in that order.
    QByteArray toJson() const;

    // The record a saved form describes, or nothing when it is not one: not an object, no
    // string "id" or "name", no integer "last" within the range of dates, an "fp" or
    // "address" that is not a string, or a "port" that is not an integer. An "allow" other
    // than "read" or "edit" reads as none; an "allowScope" that is not an array reads as none,
    // and only its string elements are kept.
    static std::optional<KnownDevice> fromJson(const QJsonValue& value);

    // What is known after `newer` was seen: its name and time, its address details where it
    // has them, and its permission (with that permission's scope) where it has one.
    static KnownDevice merge(const KnownDevice& older, const KnownDevice& newer);

    bool operator==(const KnownDevice& other) const = default;
};

// The devices this one remembers, most recently remembered first (at most 30), and this
// device's own id. Every change publishes a new list and saves it at once.
//
// A stored list that cannot be read whole (not JSON, not an array, or holding records that
// cannot be read) is never silently replaced: before the first save its stored text is added
// to the list under `kUnreadableKey` and a warning is logged.
class KnownDevices : public QObject {
    Q_OBJECT
public:
    static inline const QString kIdKey = QStringLiteral("parvolan.peer.id");
    static inline const QString kKnownKey = QStringLiteral("parvolan.peer.known");
    static inline const QString kUnreadableKey = QStringLiteral("parvolan.peer.known.unreadable");
    static constexpr int kLimit = 30;

    // The list kept in `store`.
    explicit KnownDevices(SettingsStore& store, QObject* parent = nullptr);
    ~KnownDevices() override;

    // A fresh device id: 16 bytes from the system's secure random source as 32 lower-case
    // hexadecimal characters.
    static QString newId();
    // Whether the text has a device id's form: exactly 32 of [a-f0-9].
    static bool isDeviceId(const QString& text);

    const QList<KnownDevice>& devices() const { return m_devices; }
    const std::optional<QString>& selfId() const { return m_selfId; }

    // Reads this device's id (making and storing one when there is none or it is malformed)
    // and the remembered list, once. Calls made while it runs wait for that same load. When
    // the id cannot be stored the load fails and the next call starts again.
    Task<void> load();

    // Adds or updates a device and saves. The same id with another certificate is kept as a
    // second entry under the first 32 characters of the new fingerprint, with no permission.
    Task<void> remember(KnownDevice device);
    // Removes every entry with this id and saves.
    Task<void> forget(QString id);
    // Sets or clears (allow absent) the standing permission and its scope. A permission is
    // only given to a device whose certificate is known.
    Task<void> allowAlways(QString id, std::optional<QString> allow,
                                  std::optional<QStringList> scope = std::nullopt);

    std::optional<KnownDevice> byId(const std::optional<QString>& id) const;

    // Adopts `id` as this device's id; throws std::invalid_argument for a malformed one.
    Task<void> useSelfId(QString id);

    // Whether `id` is the id the load of this run had to make.
    bool madeHere(const QString& id) const;

signals:
    void devicesChanged();

private:
    Task<void> loadOnce();
    void publish(QList<KnownDevice> devices);
    Task<void> save();
    Task<void> keepUnreadableAside();

    SettingsStore& m_store;
    QList<KnownDevice> m_devices;
    std::optional<QString> m_selfId;
    std::optional<QString> m_madeId;
    bool m_loaded = false;
    std::optional<toolkit::Completer<void>> m_loading;
    // The stored text of a list that was not read whole, until it has been kept aside.
    std::optional<QString> m_unreadable;
};

} // namespace parvolan
