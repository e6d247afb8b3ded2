#include "app/services/sound_sharing/audio_link_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace parvolan::audio_link_reader {

namespace {

// Longer names and ids are not names: a device that sends one is not shown by it.
constexpr qsizetype kMaxTextLength = 120;
// A capability is a short word; anything longer is not one.
constexpr qsizetype kMaxWordLength = 31;

} // namespace

std::optional<QJsonObject> readObject(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<std::int64_t> integerOf(const QJsonValue& value) {
    // Qt keeps a number written without a fraction (or with a zero one) that fits 64 bits as an
    // integer; every other number is a real.
    const QVariant variant = value.toVariant();
    if (variant.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return variant.toLongLong();
}

std::optional<QString> cleanedText(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxTextLength)
        return std::nullopt;
    return trimmed;
}

QStringList wordSet(const QJsonValue& value) {
    QStringList words;
    if (!value.isArray())
        return words;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            continue;
        const QString word = item.toString();
        if (word.size() <= kMaxWordLength && !words.contains(word))
            words.append(word);
    }
    return words;
}

Control classify(const QJsonObject& message) {
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isString())
        return Other{};
    const QString kind = type.toString();
    if (kind == QLatin1String("hello"))
        return Hello{cleanedText(message.value(QLatin1String("id"))), cleanedText(message.value(QLatin1String("name"))),
                     wordSet(message.value(QLatin1String("has")))};
    if (kind == QLatin1String("has"))
        return Has{wordSet(message.value(QLatin1String("has")))};
    if (kind == QLatin1String("ping")) {
        // A missing stamp goes back as null: an absent key cannot be echoed.
        const QJsonValue t = message.value(QLatin1String("t"));
        return Ping{t.isUndefined() ? QJsonValue(QJsonValue::Null) : t};
    }
    if (kind == QLatin1String("pong")) {
        const auto t = integerOf(message.value(QLatin1String("t")));
        const auto theirs = integerOf(message.value(QLatin1String("theirs")));
        if (!t || !theirs)
            return Unusable{};
        return Pong{*t, *theirs};
    }
    if (kind == QLatin1String("answer")) {
        const auto stream = integerOf(message.value(QLatin1String("stream")));
        if (!stream)
            return Unusable{};
        return Answer{*stream};
    }
    return Other{};
}

} // namespace parvolan::audio_link_reader
