#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// What a phone tells of its texts, calls, contacts and SIM cards. The phone is another program:
// every reader is forgiving (an element without its identity is skipped, any other missing value
// takes a default) and every text is cut to a bound, so no answer can make the pages carry
// unbounded strings.
namespace phone_records {
// The longest texts kept from a phone's answer.
constexpr int kShortLimit = 200;
constexpr int kSnippetLimit = 1'000;
constexpr int kMessageLimit = 20'000;

// Milliseconds since the epoch, in local time; the epoch itself when `value` is no usable number.
QDateTime dateOf(const QJsonValue& value);
// Whether `value` is a whole number within the range an id can take.
bool isInteger(const QJsonValue& value);
} // namespace phone_records

struct SmsThread {
    qint64 id = 0;
    QString address;
    QString snippet;
    std::optional<QString> name;
    QDateTime date;
    bool mine = false;
    int unread = 0;

    static std::optional<SmsThread> fromJson(const QJsonValue& value);
    // The name when the phone knows one, else the address.
    QString who() const;
    bool operator==(const SmsThread&) const = default;
};

struct SmsMessage {
    qint64 id = 0;
    QString text;
    QDateTime date;
    bool mine = false;
    // "done" unless the phone says otherwise; the pages add "sending" and "failed" for texts of
    // their own that the phone has not listed yet.
    QString state;
    std::optional<qint64> sim;

    static std::optional<SmsMessage> fromJson(const QJsonValue& value);
    bool operator==(const SmsMessage&) const = default;
};

struct CallEntry {
    QString number;
    std::optional<QString> name;
    QString kind;
    QDateTime date;
    qint64 seconds = 0;

    static std::optional<CallEntry> fromJson(const QJsonValue& value);
    QString who() const;
    bool operator==(const CallEntry&) const = default;
};

struct PhoneContact {
    QString number;
    QString name;
    bool whatsapp = false;

    static std::optional<PhoneContact> fromJson(const QJsonValue& value);
    bool operator==(const PhoneContact&) const = default;
};

struct PhoneSim {
    qint64 id = 0;
    int slot = 0;
    QString name;
    QString carrier;

    static std::optional<PhoneSim> fromJson(const QJsonValue& value);
    // "SIM 2 · Work": the slot counted from one, then the name, else the carrier.
    QString label() const;
    bool operator==(const PhoneSim&) const = default;
};

// The elements of `value` that `T::fromJson` accepts, in order; empty when `value` is no list.
template <typename T>
QList<T> recordsOf(const QJsonValue& value) {
    QList<T> records;
    if (!value.isArray())
        return records;
    for (const QJsonValue& element : value.toArray())
        if (std::optional<T> record = T::fromJson(element))
            records.append(std::move(*record));
    return records;
}

} // namespace parvolan
