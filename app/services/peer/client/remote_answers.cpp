/*
 * Turns the JSON another device sends into the program's own entries, folder counts and search
 * hits, with no state kept between calls. Listings are read leniently: an odd field falls back to
 * an empty value, and only a missing "entries" array fails the whole. Folder counts and search
 * hits are read strictly, each number passing one range test before it is cast, and one bad hit
 * discards the whole answer. An index body goes through the same path as a listing once it is
 * parsed.
 */
#include "app/services/peer/client/remote_answers.h"

#include "app/services/peer/common/peer_errors.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace parvolan {

namespace {

[[noreturn]] void malformed(const QString& what) {
    throw PeerFormatException(what);
}

// A whole number a 64-bit count holds. The range comes first: converting a double outside it
// (a device's 1e300) to an integer is undefined.
bool isWhole(const QJsonValue& value) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The upper bound is strict because 2^63 itself does not fit a qint64, while -2^63 does. NaN
    // fails both comparisons, and 3.5 fails against its truncated 3.
    return number >= -0x1p63 && number < 0x1p63 && number == std::trunc(number);
}

// A listing's size: its whole part, or 0 when it is missing, not a number or past any file's size.
qint64 sizeOf(const QJsonValue& value) {
    const double number = value.toDouble();
    return number >= -0x1p63 && number < 0x1p63 ? qint64(number) : 0;
}

// Null and missing both mean "not given"; any other value must be a whole number, so the string
// "7" throws.
std::optional<qint64> optionalWhole(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!isWhole(value))
        malformed(QStringLiteral("Invalid search results"));
    return qint64(value.toDouble());
}

RemoteSearchHit hitOf(const QJsonValue& value) {
    if (!value.isObject())
        malformed(QStringLiteral("Invalid search results"));
    const QJsonObject item = value.toObject();
    const QJsonValue path = item.value(QStringLiteral("path"));
    const QJsonValue snippet = item.value(QStringLiteral("snippet"));
    const QJsonValue kind = item.value(QStringLiteral("kind"));
    const QJsonValue size = item.value(QStringLiteral("size"));
    const QJsonValue mtime = item.value(QStringLiteral("mtime"));
    const QJsonValue source = item.value(QStringLiteral("source"));
    // toInt(-1) falls back to -1 for a number no int can hold, so a kind of 2^40 fails the lower
    // bound just as 8 fails the upper one.
    const bool shaped = path.isString() && snippet.isString() && isWhole(kind) && isWhole(size) && isWhole(mtime) &&
                        isWhole(source) && kind.toInt(-1) >= 0 && kind.toInt(-1) <= 7 && source.toInt(-1) >= 0 &&
                        source.toInt(-1) <= 5;
    if (!shaped)
        malformed(QStringLiteral("Invalid search results"));
    RemoteSearchHit hit;
    hit.path = path.toString();
    hit.kind = kind.toInt();
    hit.size = qint64(size.toDouble());
    // Search hits carry milliseconds since the epoch, unlike listings, whose time is ISO text.
    hit.modified = QDateTime::fromMSecsSinceEpoch(qint64(mtime.toDouble()));
    hit.source = source.toInt();
    hit.snippet = snippet.toString();
    hit.at = optionalWhole(item.value(QStringLiteral("at")));
    // The condition tests the optional, not the number, so page 0 is kept.
    if (const std::optional<qint64> page = optionalWhole(item.value(QStringLiteral("page"))))
        hit.page = int(*page);
    return hit;
}

// Only an absent list counts as no hits; an explicit null is not undefined and throws.
QList<RemoteSearchHit> hitsOf(const QJsonValue& list) {
    if (list.isUndefined())
        return {};
    if (!list.isArray())
        malformed(QStringLiteral("Invalid search results"));
    QList<RemoteSearchHit> hits;
    for (const QJsonValue& item : list.toArray())
        hits.append(hitOf(item));
    return hits;
}

} // namespace

QJsonObject peerAnswerObject(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PeerFormatException(QStringLiteral("The other device sent an answer that is not JSON"));
    if (!document.isObject())
        throw std::runtime_error("The other device's answer is not a JSON object");
    return document.object();
}

RemoteEntry remoteEntryOf(const QJsonValue& value) {
    // An item that is not an object reads as an empty one, so it still yields an entry, with an
    // empty path and an invalid date.
    const QJsonObject item = value.toObject();
    RemoteEntry entry;
    entry.path = item.value(QStringLiteral("path")).toString();
    entry.directory = item.value(QStringLiteral("directory")).toBool();
    entry.size = sizeOf(item.value(QStringLiteral("size")));
    entry.modified = QDateTime::fromString(item.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs);
    return entry;
}

QList<RemoteEntry> remoteListingOf(const QJsonObject& answer) {
    const QJsonValue entries = answer.value(QStringLiteral("entries"));
    if (!entries.isArray())
        malformed(QStringLiteral("The other device sent no listing"));
    QList<RemoteEntry> out;
    for (const QJsonValue& item : entries.toArray())
        out.append(remoteEntryOf(item));
    return out;
}

QList<RemoteEntry> remoteIndexOf(const QByteArray& body) {
    // A parse error is not looked at here: it leaves a null document, whose empty object then
    // fails for want of "entries".
    return remoteListingOf(QJsonDocument::fromJson(body).object());
}

RemoteFolderMetrics remoteFolderMetricsOf(const QJsonObject& answer) {
    const QJsonValue items = answer.value(QStringLiteral("itemCount"));
    const QJsonValue bytes = answer.value(QStringLiteral("totalBytes"));
    const QJsonValue partial = answer.value(QStringLiteral("partial"));
    // isWhole() runs before each sign test and also keeps the casts below in range; 0 is accepted,
    // -1 is not.
    const bool shaped = isWhole(items) && items.toDouble() >= 0 && isWhole(bytes) && bytes.toDouble() >= 0 &&
                        partial.isBool();
    if (!shaped)
        malformed(QStringLiteral("Invalid folder details"));
    return RemoteFolderMetrics{qint64(items.toDouble()), qint64(bytes.toDouble()), partial.toBool()};
}

RemoteSearchResults searchResultsOf(const QJsonObject& shared) {
    return {hitsOf(shared.value(QStringLiteral("names"))), hitsOf(shared.value(QStringLiteral("inside")))};
}

} // namespace parvolan
