#pragma once

// The values of the host audio channel's fast calls, as the channel's codec gives them: a value
// of the wrong type counts as absent.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace parvolan::sound::arguments {

inline std::optional<qint64> integer(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return value.toLongLong();
    default: return std::nullopt;
    }
}

// Integers stand for real numbers too.
inline std::optional<double> number(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double: return value.toDouble();
    default: return std::nullopt;
    }
}

inline std::optional<QString> text(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The texts of a list; entries of another type are no address and are left out.
inline QStringList texts(const QVariant& value) {
    QStringList out;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant& entry : value.toList()) {
        if (entry.typeId() == QMetaType::QString)
            out.append(entry.toString());
    }
    return out;
}

} // namespace parvolan::sound::arguments
