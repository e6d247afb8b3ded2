#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvolan::bonded_frames {

// A bonded channel numbers every message it sends, across text and bytes alike, from 1 up;
// number 0 is the signal that the channel ends. Text goes as "<number>;<message>", bytes as
// the number in 4 big-endian bytes followed by the message.

struct TextFrame {
    quint64 sequence = 0;
    QString message;
};
struct ByteFrame {
    quint64 sequence = 0;
    QByteArray message;
};

QString text(quint64 sequence, const QString& message);
QByteArray bytes(quint64 sequence, const QByteArray& message);
// The frame's number and message; nothing for a malformed frame (no number before the first
// ";", or fewer than 4 bytes).
std::optional<TextFrame> readText(const QString& frame);
std::optional<ByteFrame> readBytes(const QByteArray& frame);

// A bond's id: 16 to 64 lower-case hexadecimal characters.
bool isBondId(const QString& text);

} // namespace parvolan::bonded_frames
