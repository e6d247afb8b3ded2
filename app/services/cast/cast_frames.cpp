/*
 * Turns cast messages into length-prefixed protocol-buffer bytes and back. Encoding writes the
 * fields into a body and puts its length in front; decoding walks a body with a cursor that throws
 * on malformed or short input. The stream reader collects chunks, cuts them at the declared
 * lengths and hands each body to the decoder. It catches the decoder's errors, so one bad frame
 * costs only itself, while an oversized length ends reading for good.
 */
#include "app/services/cast/cast_frames.h"

#include <QJsonDocument>
#include <QtEndian>

#include <optional>

namespace parvolan {

namespace {

const char* textOf(CastFormatError::Reason reason) {
    switch (reason) {
    case CastFormatError::Reason::badVarint:
        return "Bad varint";
    case CastFormatError::Reason::cutMessage:
        return "Cut message";
    case CastFormatError::Reason::unknownWireType:
        return "Unknown wire type";
    }
    return "Bad message";
}

// Seven bits go out per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xAC 0x02. Zero still yields one byte.
void putVarint(QByteArray& out, quint64 value) {
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// The tag is the field number times eight plus wire type 2, so 0x12 is field 2. The length counts
// UTF-8 bytes, not characters.
void putText(QByteArray& out, char tag, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    out.append(tag);
    putVarint(out, quint64(bytes.size()));
    out.append(bytes);
}

class Cursor {
public:
    explicit Cursor(QByteArrayView bytes)
        : m_bytes(bytes) {}
    bool atEnd() const { return m_at >= m_bytes.size(); }
    qsizetype left() const { return m_bytes.size() - m_at; }

    quint64 varint() {
        quint64 value = 0;
        for (int shift = 0;; shift += 7) {
            // A 64-bit value needs at most ten bytes, at shifts 0 to 63; an eleventh would shift
            // by 70, which is undefined.
            if (shift > 63)
                throw CastFormatError(CastFormatError::Reason::badVarint);
            if (atEnd())
                throw CastFormatError(CastFormatError::Reason::cutMessage);
            const quint8 byte = quint8(m_bytes[m_at++]);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }
    QByteArrayView take(quint64 count) {
        // Compared unsigned before any narrowing, so a huge count fails here instead of turning
        // negative as a qsizetype.
        if (count > quint64(left()))
            throw CastFormatError(CastFormatError::Reason::cutMessage);
        const QByteArrayView piece = m_bytes.sliced(m_at, qsizetype(count));
        m_at += qsizetype(count);
        return piece;
    }

private:
    // Not owned: the bytes must outlive the cursor and the pieces taken from it.
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

} // namespace

CastFormatError::CastFormatError(Reason reason)
    : std::runtime_error(textOf(reason)), m_reason(reason) {}

QJsonObject CastMessage::json() const {
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

namespace CastFrames {

QByteArray encode(const CastMessage& message) {
    QByteArray body;
    // The explicit size is needed because the literal holds a zero byte, where a plain append
    // would stop.
    body.append("\x08\x00", 2); // version 0
    putText(body, '\x12', message.source);
    putText(body, '\x1A', message.destination);
    putText(body, '\x22', message.ns);
    body.append("\x28\x00", 2); // payload type: text
    putText(body, '\x32', message.payload);
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

CastMessage decode(QByteArrayView bytes) {
    Cursor cursor(bytes);
    std::optional<QString> texts[7];
    while (!cursor.atEnd()) {
        const quint64 key = cursor.varint();
        const quint64 field = key >> 3;
        switch (key & 7) {
        case 0:
            cursor.varint();
            break;
        case 1:
            cursor.take(8);
            break;
        case 5:
            cursor.take(4);
            break;
        case 2: {
            const QByteArrayView value = cursor.take(cursor.varint());
            if (field >= 2 && field <= 6)
                texts[field] = QString::fromUtf8(value);
            break;
        }
        default:
            throw CastFormatError(CastFormatError::Reason::unknownWireType);
        }
    }
    return {texts[2].value_or(QString()), texts[3].value_or(QString()), texts[4].value_or(QString()),
            texts[6].value_or(QString())};
}

} // namespace CastFrames

bool CastFrameReader::feed(QByteArrayView chunk, std::vector<CastMessage>& out) {
    if (m_spoiled)
        return false;
    m_buffer.append(chunk);
    while (m_buffer.size() - m_offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        // Checked before waiting for the body, so a huge length cannot make the buffer grow
        // towards it.
        if (length > CastFrames::kMaxMessageBytes) {
            // Messages cut earlier in this call stay in `out` even though it returns false.
            m_spoiled = true;
            m_buffer.clear();
            m_offset = 0;
            return false;
        }
        if (m_buffer.size() - m_offset < 4 + qsizetype(length))
            break;
        const QByteArrayView body(m_buffer.constData() + m_offset + 4, qsizetype(length));
        // Moved past the frame before decoding, so a body that throws is skipped and not read
        // again.
        m_offset += 4 + qsizetype(length);
        try {
            out.push_back(CastFrames::decode(body));
        } catch (const CastFormatError&) {
            // A frame we cannot read is dropped; the next one may be fine.
        }
    }
    // Drop what has been read once it is the larger part, so a long stream of small frames
    // neither grows the buffer nor copies it on every chunk.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        // With 100 bytes held and 60 read, the 40 left move to the front; with only 40 read
        // nothing moves yet.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return true;
}

} // namespace parvolan
