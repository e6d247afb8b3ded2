/*
 * Turns the JSON of a phone's answers into typed records, one element at a time. Each `fromJson`
 * first checks the field that identifies its record and gives nothing without it; the other fields
 * go through small shared readers that cut, clamp or default what they find. The records copy what
 * they keep, and their label methods choose among those fields when a page asks.
 */
#include "app/services/phone_link/remote/phone_records.h"

#include <QVariant>

#include <cmath>
#include <limits>

namespace parvolan {

namespace {

// Dates beyond this many milliseconds from the epoch either way are not dates.
constexpr double kTimeRangeMs = 8.64e15;
// Integers a double holds exactly: larger "ids" would not name one record.
constexpr double kIntegerRange = 9'007'199'254'740'991.0;
// A phone has a handful of slots; a larger number is no slot and would only make long labels.
constexpr int kSlotLimit = 64;

// Cut at a code-point boundary, so a cut never leaves half a surrogate pair.
QString bounded(QString text, int limit) {
    if (text.size() <= limit)
        return text;
    qsizetype at = limit;
    // With a limit of 200 and a pair at units 199 and 200, unit 199 is a high surrogate, so the
    // cut moves back to 199. The limit must be at least 1, because the unit before the cut is
    // read.
    if (text.at(at - 1).isHighSurrogate())
        --at;
    text.truncate(at);
    return text;
}

// The value's own text form ("+49", 4912 gives "4912"); empty when missing or not a plain value.
QString textOf(const QJsonValue& value, int limit) {
    if (value.isString())
        return bounded(value.toString(), limit);
    if (value.isDouble() || value.isBool())
        return bounded(value.toVariant().toString(), limit);
    return {};
}

// Unlike `textOf`, this refuses a number instead of writing it out, so the caller can tell "no
// text" from a text and choose its own default. An empty string still counts as a text.
std::optional<QString> stringOf(const QJsonValue& value, int limit) {
    if (!value.isString())
        return std::nullopt;
    return bounded(value.toString(), limit);
}

// A value that is no whole number takes the fallback, while one out of range takes the nearer
// bound: for a range from 0 with fallback 0, both 2.5 and -3 give 0, but 1e12 gives `high`.
// Callers that narrow the result to `int` rely on `high` fitting one.
qint64 integerOr(const QJsonValue& value, qint64 fallback, qint64 low, qint64 high) {
    if (!phone_records::isInteger(value))
        return fallback;
    const double number = value.toDouble();
    if (number < double(low))
        return low;
    if (number > double(high))
        return high;
    return qint64(number);
}

bool exactlyTrue(const QJsonValue& value) {
    return value.isBool() && value.toBool();
}

} // namespace

namespace phone_records {

QDateTime dateOf(const QJsonValue& value) {
    const double ms = value.isDouble() ? value.toDouble() : 0.0;
    // Checked before the cast below, because converting a double outside the range of qint64 is
    // undefined. A missing value was already turned into 0, which is the epoch.
    if (!std::isfinite(ms) || std::abs(ms) > kTimeRangeMs)
        return QDateTime::fromMSecsSinceEpoch(0);
    // The fraction is dropped towards zero: 1500.9 becomes 1500 and -1500.9 becomes -1500.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::trunc(ms)));
}

// 3.0 passes and 3.5 does not. The readers below cast ids to qint64 with no further check, so the
// bound here is what keeps those casts exact.
bool isInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number && std::abs(number) <= kIntegerRange;
}

} // namespace phone_records

using namespace phone_records;

std::optional<SmsThread> SmsThread::fromJson(const QJsonValue& value) {
    // `toObject()` of anything but an object gives an empty one, so it can be read before the type
    // is checked.
    const QJsonObject json = value.toObject();
    if (!value.isObject() || !isInteger(json.value(u"id")))
        return std::nullopt;
    SmsThread thread;
    thread.id = qint64(json.value(u"id").toDouble());
    // The address may arrive as a number and is then kept as its digits. The name must be a
    // string, and stays unset otherwise.
    thread.address = textOf(json.value(u"address"), kShortLimit);
    thread.snippet = textOf(json.value(u"snippet"), kSnippetLimit);
    thread.name = stringOf(json.value(u"name"), kShortLimit);
    thread.date = dateOf(json.value(u"date"));
    thread.mine = exactlyTrue(json.value(u"mine"));
    thread.unread = int(integerOr(json.value(u"unread"), 0, 0, std::numeric_limits<int>::max()));
    return thread;
}

QString SmsThread::who() const {
    return name && !name->isEmpty() ? *name : address;
}

std::optional<SmsMessage> SmsMessage::fromJson(const QJsonValue& value) {
    const QJsonObject json = value.toObject();
    if (!value.isObject() || !isInteger(json.value(u"id")))
        return std::nullopt;
    SmsMessage message;
    message.id = qint64(json.value(u"id").toDouble());
    message.text = textOf(json.value(u"text"), kMessageLimit);
    message.date = dateOf(json.value(u"date"));
    message.mine = exactlyTrue(json.value(u"mine"));
    message.state = stringOf(json.value(u"state"), kShortLimit).value_or(QStringLiteral("done"));
    // Left unset when the phone names no usable card, so that it cannot be mistaken for a card
    // with id 0.
    if (isInteger(json.value(u"sim")))
        message.sim = qint64(json.value(u"sim").toDouble());
    return message;
}

std::optional<CallEntry> CallEntry::fromJson(const QJsonValue& value) {
    const QJsonObject json = value.toObject();
    // The number is the identity here and must be a string: 4912 sent as a number drops the entry,
    // while an empty string is kept.
    if (!value.isObject() || !json.value(u"number").isString())
        return std::nullopt;
    CallEntry entry;
    entry.number = bounded(json.value(u"number").toString(), kShortLimit);
    entry.name = stringOf(json.value(u"name"), kShortLimit);
    entry.kind = stringOf(json.value(u"kind"), kShortLimit).value_or(QStringLiteral("other"));
    entry.date = dateOf(json.value(u"date"));
    entry.seconds = integerOr(json.value(u"seconds"), 0, 0, std::numeric_limits<qint32>::max());
    return entry;
}

QString CallEntry::who() const {
    return name && !name->isEmpty() ? *name : number;
}

std::optional<PhoneContact> PhoneContact::fromJson(const QJsonValue& value) {
    const QJsonObject json = value.toObject();
    if (!value.isObject() || !json.value(u"number").isString())
        return std::nullopt;
    PhoneContact contact;
    contact.number = bounded(json.value(u"number").toString(), kShortLimit);
    contact.name = textOf(json.value(u"name"), kShortLimit);
    contact.whatsapp = exactlyTrue(json.value(u"whatsapp"));
    return contact;
}

std::optional<PhoneSim> PhoneSim::fromJson(const QJsonValue& value) {
    const QJsonObject json = value.toObject();
    if (!value.isObject() || !isInteger(json.value(u"id")))
        return std::nullopt;
    PhoneSim sim;
    sim.id = qint64(json.value(u"id").toDouble());
    // A missing slot becomes 0, shown as "SIM 1"; a slot of 1000 is held to 64, shown as "SIM 65".
    sim.slot = int(integerOr(json.value(u"slot"), 0, 0, kSlotLimit));
    sim.name = stringOf(json.value(u"name"), kShortLimit).value_or(QString());
    sim.carrier = stringOf(json.value(u"carrier"), kShortLimit).value_or(QString());
    return sim;
}

QString PhoneSim::label() const {
    const QString head = QStringLiteral("SIM %1").arg(slot + 1);
    // With neither a name nor a carrier the label is the slot alone.
    const QString more = !name.isEmpty() ? name : carrier;
    return more.isEmpty() ? head : head + QStringLiteral(" · ") + more;
}

} // namespace parvolan
