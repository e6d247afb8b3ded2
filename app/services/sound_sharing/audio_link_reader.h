#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

namespace parvolan {

// What an audio link reads out of the other device's text messages. Everything here comes from
// the other side, so nothing is trusted: a message that is not a JSON object is no message, and a
// field of the wrong kind reads as missing.
namespace audio_link_reader {

// A hello: who the other device says it is and what it can do.
struct Hello {
    std::optional<QString> id;
    std::optional<QString> name;
    QStringList has;
};
// A later change of what the other device can do.
struct Has {
    QStringList has;
};
// A ping: its stamp goes back in the pong exactly as it came, whatever it holds.
struct Ping {
    QJsonValue t;
};
// A pong whose two stamps are integers, fit for the clock mapping.
struct Pong {
    std::int64_t t = 0;
    std::int64_t theirs = 0;
};
// The answer to a request on `stream`.
struct Answer {
    std::int64_t stream = 0;
};
// A pong or an answer that cannot be used: dropped, and never handed on.
struct Unusable {};
// Any other message: it belongs to the link's owner.
struct Other {};

using Control = std::variant<Hello, Has, Ping, Pong, Answer, Unusable, Other>;

// The JSON object a text message holds; nothing for malformed text or any other JSON value.
std::optional<QJsonObject> readObject(const QString& text);

// What a control message asks of the link, by its "type".
Control classify(const QJsonObject& message);

// An integer in JSON: a number without a fractional part that fits 64 bits.
std::optional<std::int64_t> integerOf(const QJsonValue& value);

// A name or id as the other device gave it: trimmed; nothing when it is no text, empty once
// trimmed, or longer than 120 characters.
std::optional<QString> cleanedText(const QJsonValue& value);

// Capability words: the texts of a list that are shorter than 32 characters, in order and each
// once; anything else is skipped, and a value that is no list gives none.
QStringList wordSet(const QJsonValue& value);

} // namespace audio_link_reader

} // namespace parvolan
