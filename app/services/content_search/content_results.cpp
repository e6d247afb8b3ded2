/*
 * Converts search results to and from the variant maps in which other devices receive them. Going
 * out, each allowed hit becomes a map whose path is then replaced by the one the receiver may see.
 * Coming in, types and ranges are checked before a hit is built, and one bad hit rejects the whole
 * answer. Enums travel as numbers, so their order is part of the format, as are the keys.
 */
#include "app/services/content_search/content_results.h"

#include <QVariantList>

#include <cmath>

namespace parvolan {
namespace {

// Text is refused even when it spells a number, so "12" gives nothing while 12 and 12.0 both give
// 12.
std::optional<qint64> integerOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        // JSON numbers arrive as doubles; only whole ones are integers.
        const double d = value.toDouble();
        // The bound lies just under 2^53, up to which a double holds every whole number exactly.
        // Infinities and NaN are ruled out first, since casting them to an integer is undefined.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A missing key yields an invalid variant and a sent null a null one; both count as absent.
bool isNull(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

// An absent value is written as an explicit null, so the key is present in every map.
QVariant optionalValue(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

} // namespace

// A path without a slash is its own name; one ending in a slash gives an empty name.
QString ContentHit::name() const {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QVariantMap ContentHit::toMap() const {
    QVariantMap map;
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("kind"), static_cast<int>(kind));
    map.insert(QStringLiteral("size"), size);
    // Milliseconds are taken whole already (the time holds no finer part), so times before 1970
    // keep their sign: one millisecond before is -1, not 0.
    map.insert(QStringLiteral("mtime"), mtime.toMSecsSinceEpoch());
    map.insert(QStringLiteral("source"), static_cast<int>(source));
    map.insert(QStringLiteral("snippet"), snippet);
    map.insert(QStringLiteral("at"), optionalValue(at));
    map.insert(QStringLiteral("page"), page ? QVariant(*page) : QVariant::fromValue(nullptr));
    return map;
}

std::optional<ContentHit> ContentHit::fromMap(const QVariantMap& map) {
    const QVariant path = map.value(QStringLiteral("path"));
    const QVariant snippet = map.value(QStringLiteral("snippet"));
    // The exact type is required because QVariant would otherwise turn numbers into text. An empty
    // string passes.
    if (path.typeId() != QMetaType::QString || snippet.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto kind = integerOf(map.value(QStringLiteral("kind")));
    const auto size = integerOf(map.value(QStringLiteral("size")));
    const auto mtime = integerOf(map.value(QStringLiteral("mtime")));
    const auto source = integerOf(map.value(QStringLiteral("source")));
    // The ranges must be checked before the casts below, which would accept any number as an enum
    // value.
    if (!kind || !size || !mtime || !source || *kind < 0 || *kind >= askKindCount || *source < 0 ||
        *source >= contentSourceCount)
        return std::nullopt;
    ContentHit hit;
    // Both positions are optional: absent leaves them unset, but a present value that is not a
    // whole number rejects the hit.
    for (const char* key : {"at", "page"}) {
        const QVariant value = map.value(QString::fromLatin1(key));
        if (isNull(value))
            continue;
        const auto number = integerOf(value);
        if (!number)
            return std::nullopt;
        if (key[0] == 'a')
            hit.at = *number;
        else
            hit.page = static_cast<int>(*number);
    }
    hit.path = path.toString();
    hit.snippet = snippet.toString();
    hit.kind = static_cast<AskKind>(*kind);
    hit.size = *size;
    hit.mtime = QDateTime::fromMSecsSinceEpoch(*mtime);
    hit.source = static_cast<ContentSource>(*source);
    return hit;
}

QVariantMap ContentResults::toShared(const std::function<QString(const QString&)>& relative,
                                     const std::function<bool(const QString&)>& allowed) const {
    const auto shared = [&](const QList<ContentHit>& hits) {
        QVariantList list;
        for (const ContentHit& hit : hits) {
            // Asked with the full path, not with the shortened one the receiver gets.
            if (!allowed(hit.path))
                continue;
            QVariantMap map = hit.toMap();
            // Overwrites the full path that toMap() put under the same key; without this the local
            // path would be sent.
            map.insert(QStringLiteral("path"), relative(hit.path));
            list.append(map);
        }
        return list;
    };
    return {{QStringLiteral("names"), shared(names)}, {QStringLiteral("inside"), shared(inside)}};
}

std::optional<ContentResults> ContentResults::fromShared(const QVariantMap& map) {
    ContentResults results;
    for (const char* key : {"names", "inside"}) {
        const QVariant value = map.value(QString::fromLatin1(key));
        // A missing list counts as empty, so an empty map gives valid, empty results.
        if (isNull(value))
            continue;
        if (value.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        QList<ContentHit>& into = key[0] == 'n' ? results.names : results.inside;
        for (const QVariant& element : value.toList()) {
            if (element.typeId() != QMetaType::QVariantMap)
                return std::nullopt;
            const auto hit = ContentHit::fromMap(element.toMap());
            if (!hit)
                return std::nullopt;
            into.append(*hit);
        }
    }
    return results;
}

} // namespace parvolan
