#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <stdexcept>
#include <vector>

namespace parvolan {

// One message of a cast receiver's channel: who sends it, to whom, on which namespace, and a
// JSON text as payload.
struct CastMessage {
    QString source = {};
    QString destination = {};
    QString ns = {};
    QString payload = {};

    // The payload when it is a JSON object; an empty object for anything else.
    QJsonObject json() const;
    friend bool operator==(const CastMessage&, const CastMessage&) = default;
};

// A message whose bytes do not follow the protocol-buffer wire format.
class CastFormatError : public std::runtime_error {
public:
    enum class Reason { badVarint, cutMessage, unknownWireType };
    explicit CastFormatError(Reason reason);
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// The wire form of a message, written by hand: a 4-byte big-endian length, then the protocol
// buffer with version 0, source, destination, namespace, payload type 0 (text) and the UTF-8
// payload, always all six fields in that order.
namespace CastFrames {

// The longest message a frame may carry; a longer declared length ends the channel.
inline constexpr quint32 kMaxMessageBytes = 1'048'576;

QByteArray encode(const CastMessage& message);
// One message without its length prefix. Only the text fields are kept; unknown fields are
// skipped, a later copy of a field replaces an earlier one. Throws CastFormatError.
CastMessage decode(QByteArrayView bytes);

} // namespace CastFrames

// Cuts a byte stream into frames and decodes them. A frame that does not decode is dropped and
// reading goes on; a declared length over the limit spoils the stream for good.
class CastFrameReader {
public:
    // Appends `chunk` and moves every complete frame's message to `out`. False once a frame
    // declared more than the limit: nothing more is read.
    bool feed(QByteArrayView chunk, std::vector<CastMessage>& out);
    bool spoiled() const { return m_spoiled; }
    // Bytes held waiting for the rest of their frame.
    qsizetype pending() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_spoiled = false;
};

} // namespace parvolan
