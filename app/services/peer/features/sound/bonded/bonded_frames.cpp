/*
 * Puts a number in front of a message and reads it back, as decimal digits for text and as four
 * raw bytes for byte messages. The readers return nothing for a frame they cannot split, so
 * callers can drop it.
 */
#include "app/services/peer/features/sound/bonded/bonded_frames.h"

#include <QtEndian>

namespace parvolan::bonded_frames {

QString text(quint64 sequence, const QString& message) {
    return QString::number(sequence) + QLatin1Char(';') + message;
}

QByteArray bytes(quint64 sequence, const QByteArray& message) {
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(sequence), frame.data());
    frame.append(message);
    return frame;
}

std::optional<TextFrame> readText(const QString& frame) {
    const qsizetype semicolon = frame.indexOf(QLatin1Char(';'));
    // Only plain digits: a sign or spaces are no number of ours, and 19 digits always fit.
    if (semicolon <= 0 || semicolon > 19)
        return std::nullopt;
    quint64 sequence = 0;
    for (qsizetype i = 0; i < semicolon; ++i) {
        const QChar c = frame.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // "12;a;b" gives 1, then 1 * 10 + 2 = 12, and the message "a;b": only the first semicolon
        // divides.
        sequence = sequence * 10 + quint64(c.unicode() - '0');
    }
    return TextFrame{sequence, frame.mid(semicolon + 1)};
}

std::optional<ByteFrame> readBytes(const QByteArray& frame) {
    // Exactly 4 bytes is a valid frame with an empty message; 00 00 01 02 reads as number 258.
    if (frame.size() < 4)
        return std::nullopt;
    return ByteFrame{qFromBigEndian<quint32>(frame.constData()), frame.mid(4)};
}

bool isBondId(const QString& text) {
    if (text.size() < 16 || text.size() > 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace parvolan::bonded_frames
