/*
 * Converts QVariant trees to a compact binary form and back, and builds method calls and answer
 * envelopes from such values. Each value is a tag byte followed by its content; lists and maps
 * nest by recursion, with the depth passed along and limited. Writers append to one buffer, and
 * Reader advances an offset owned by its caller, so several values can follow each other in a
 * message. Padding counts from the start of the whole buffer on both sides, so a message must be
 * read from the same origin it was written from. Whatever cannot be written or read throws
 * CodecError.
 */
#include "toolkit/standard_message_codec.h"

#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace parvolan::toolkit {

namespace {

// These numbers are the wire format: write() and Reader::read() must agree on them, and so must
// both ends of a channel.
enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagFloat64 = 5,
    TagString = 6,
    TagBytes = 7,
    TagInt32List = 8,
    TagInt64List = 9,
    TagFloat64List = 10,
    TagFloat32List = 11,
    TagList = 12,
    TagMap = 13,
};

// Deep nesting only comes from a broken or hostile message; stop long before the stack does.
constexpr int kMaxDepth = 256;

// Lists and maps reserve at most this many items up front. A sender's count is a claim: each
// nesting level may claim the whole rest of the message, and an item costs far more memory than
// its one byte on the wire, so a full reservation per level would multiply a small message
// into gigabytes. Beyond this, storage grows with the items that actually arrive.
constexpr qsizetype kMaxReserve = 1024;

// Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 gives
// 0xAC (44 plus the flag) and then 0x02. The loop tests at the end so that 0 still writes one
// byte.
void writeSize(QByteArray& out, quint64 size) {
    do {
        quint8 byte = size & 0x7f;
        size >>= 7;
        if (size != 0)
            byte |= 0x80;
        out.append(char(byte));
    } while (size != 0);
}

// Fixed little-endian order, whatever the machine uses. A lone number follows its tag without
// padding; only typed lists are aligned.
template <typename T> void writeScalar(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// With 13 bytes written and an alignment of 8, the remainder is 5 and three zero bytes bring the
// size to 16.
void pad(QByteArray& out, int alignment) {
    const auto misalignment = out.size() % alignment;
    if (misalignment != 0)
        out.append(QByteArray(alignment - misalignment, '\0'));
}

// Three doubles at the start of a buffer take a tag, a count, six bytes of padding and 24 bytes of
// data, 32 in all. An empty list is padded too, and the reader expects that.
template <typename T> void writeTypedList(QByteArray& out, Tag tag, const QList<T>& list) {
    out.append(char(tag));
    writeSize(out, quint64(list.size()));
    pad(out, int(sizeof(T)));
    for (const T& v : list)
        writeScalar(out, v);
}

void writeString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.append(char(TagString));
    // The count is in UTF-8 bytes, not QString characters: a single "é" is written with size 2.
    writeSize(out, quint64(utf8.size()));
    out.append(utf8);
}

// The width follows the value's type, not its size, so a qlonglong holding 5 still takes eight
// bytes and comes back as a qlonglong.
void writeInteger(QByteArray& out, qint64 value, bool wide) {
    if (wide) {
        out.append(char(TagInt64));
        writeScalar<qint64>(out, value);
    } else {
        out.append(char(TagInt32));
        writeScalar<qint32>(out, qint32(value));
    }
}

// Declared early because writeStringMap() and write() call each other.
void write(QByteArray& out, const QVariant& value, int depth);

template <typename Map> void writeStringMap(QByteArray& out, const Map& map, int depth) {
    out.append(char(TagMap));
    writeSize(out, quint64(map.size()));
    // Entries go out in the container's own order: sorted by key for QVariantMap, unspecified for
    // QVariantHash, so equal hashes may give different bytes.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        writeString(out, it.key());
        write(out, it.value(), depth + 1);
    }
}

// Appends one value and recurses for the items of lists and maps. A throw can leave a half-written
// value in the buffer, so the caller must then discard it; encode() and the envelope functions
// build in a local array that is lost with the exception.
void write(QByteArray& out, const QVariant& value, int depth) {
    // The outermost value has depth 0, so depth 256 is still accepted and 257 throws.
    if (depth > kMaxDepth)
        throw CodecError("value nested too deeply");
    const int type = value.typeId();
    switch (type) {
    // An invalid QVariant, such as a default-constructed one, is written as null.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out.append(char(TagNull));
        return;
    case QMetaType::Bool:
        out.append(char(value.toBool() ? TagTrue : TagFalse));
        return;
    // All of these types fit in 32 bits, signed; the largest unsigned short is 65535.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        writeInteger(out, value.toInt(), false);
        return;
    // An unsigned int such as 3000000000 does not fit a signed 32-bit number, so this whole group
    // is written wide.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        writeInteger(out, value.toLongLong(), true);
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 v = value.toULongLong();
        // The wire has only signed integers, so a larger value would come back negative.
        if (v > quint64(std::numeric_limits<qint64>::max()))
            throw CodecError("unsigned integer too large for the codec");
        writeInteger(out, qint64(v), true);
        return;
    }
    // A float is widened and comes back as a double.
    case QMetaType::Double:
    case QMetaType::Float:
        out.append(char(TagFloat64));
        writeScalar<double>(out, value.toDouble());
        return;
    // A null QString is written as an empty string, not as null.
    case QMetaType::QString:
        writeString(out, value.toString());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out.append(char(TagBytes));
        writeSize(out, quint64(bytes.size()));
        out.append(bytes);
        return;
    }
    case QMetaType::QVariantList:
    // A QStringList goes out as a general list, so it is read back as a QVariantList of strings.
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out.append(char(TagList));
        writeSize(out, quint64(list.size()));
        for (const QVariant& item : list)
            write(out, item, depth + 1);
        return;
    }
    case QMetaType::QVariantMap:
        writeStringMap(out, value.toMap(), depth);
        return;
    case QMetaType::QVariantHash:
        writeStringMap(out, value.toHash(), depth);
        return;
    default:
        break;
    }
    // These types get their ids at run time, so they cannot be case labels in the switch above.
    if (type == QMetaType::fromType<QList<qint32>>().id())
        return writeTypedList(out, TagInt32List, value.value<QList<qint32>>());
    if (type == QMetaType::fromType<QList<qint64>>().id())
        return writeTypedList(out, TagInt64List, value.value<QList<qint64>>());
    if (type == QMetaType::fromType<QList<double>>().id())
        return writeTypedList(out, TagFloat64List, value.value<QList<double>>());
    if (type == QMetaType::fromType<QList<float>>().id())
        return writeTypedList(out, TagFloat32List, value.value<QList<float>>());
    if (type == QMetaType::fromType<EncodableMap>().id()) {
        const auto map = value.value<EncodableMap>();
        out.append(char(TagMap));
        writeSize(out, quint64(map.entries.size()));
        // Keys may be of any type the codec can write. The stored order is kept and repeated keys
        // are all written.
        for (const auto& [key, item] : map.entries) {
            write(out, key, depth + 1);
            write(out, item, depth + 1);
        }
        return;
    }
    throw CodecError(std::string("cannot encode a value of type ") + value.metaType().name());
}

// Reads one message with bounds checks on every step: a truncated or lying size never
// reads past the end or allocates more than the message could hold.
class Reader {
public:
    // Keeps references to both arguments, so they must outlive the reader. The offset is advanced
    // in place, which lets the caller read the next value with a new Reader.
    Reader(const QByteArray& in, qsizetype& offset)
        : m_in(in)
        , m_offset(offset) {}

    QVariant read(int depth) {
        if (depth > kMaxDepth)
            throw CodecError("message nested too deeply");
        const quint8 tag = readByte();
        switch (tag) {
        case TagNull:
            return {};
        case TagTrue:
            return true;
        case TagFalse:
            return false;
        case TagInt32:
            return int(readScalar<qint32>());
        case TagInt64:
            return qlonglong(readScalar<qint64>());
        case TagFloat64:
            return readScalar<double>();
        case TagString: {
            const qsizetype size = readSize(1);
            // Invalid UTF-8 does not fail the message: Qt puts replacement characters in its
            // place.
            QString text = QString::fromUtf8(m_in.constData() + m_offset, size);
            m_offset += size;
            return text;
        }
        case TagBytes: {
            const qsizetype size = readSize(1);
            QByteArray bytes = m_in.mid(m_offset, size);
            m_offset += size;
            return bytes;
        }
        case TagInt32List:
            return QVariant::fromValue(readTypedList<qint32>());
        case TagInt64List:
            return QVariant::fromValue(readTypedList<qint64>());
        case TagFloat64List:
            return QVariant::fromValue(readTypedList<double>());
        case TagFloat32List:
            return QVariant::fromValue(readTypedList<float>());
        case TagList: {
            // Every element takes at least one byte, so a count beyond what is left is a lie.
            const qsizetype size = readSize(1);
            QVariantList list;
            list.reserve(std::min(size, kMaxReserve));
            for (qsizetype i = 0; i < size; ++i)
                list.append(read(depth + 1));
            return list;
        }
        case TagMap:
            return readMap(depth);
        default:
            throw CodecError("unknown type byte " + std::to_string(tag));
        }
    }

private:
    quint8 readByte() {
        need(1);
        return quint8(m_in.at(m_offset++));
    }

    void need(qsizetype bytes) const {
        // Compares with what is left instead of adding to the offset, so a huge request cannot
        // overflow the sum.
        if (bytes < 0 || m_in.size() - m_offset < bytes)
            throw CodecError("message is truncated");
    }

    // A size, checked against what is left of the message given the smallest element size.
    qsizetype readSize(qsizetype elementSize) {
        quint64 size = 0;
        for (int shift = 0;; shift += 7) {
            // Shifts 0 to 63 allow ten bytes, enough for 64 bits; an eleventh is refused, so a run
            // of continuation bytes cannot go on without end.
            if (shift > 63)
                throw CodecError("size is malformed");
            const quint8 byte = readByte();
            // Undoes writeSize(): 0xAC gives 44, then 0x02 shifted by 7 adds 256, which makes 300.
            size |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        const quint64 left = quint64(m_in.size() - m_offset);
        // Divides what is left rather than multiplying the size, which could overflow. With 11
        // bytes left and elements of at least 2, a size of 5 passes and 6 throws.
        if (size > left / quint64(elementSize))
            throw CodecError("message is truncated");
        return qsizetype(size);
    }

    template <typename T> T readScalar() {
        need(sizeof(T));
        T value = qFromLittleEndian<T>(m_in.constData() + m_offset);
        m_offset += sizeof(T);
        return value;
    }

    template <typename T> QList<T> readTypedList() {
        // A first check at one byte per element; the full check has to wait until the padding is
        // skipped.
        const qsizetype count = readSize(1);
        const auto misalignment = m_offset % qsizetype(sizeof(T));
        if (misalignment != 0) {
            need(qsizetype(sizeof(T)) - misalignment);
            m_offset += qsizetype(sizeof(T)) - misalignment;
        }
        // The elements are now known to be present, so reserving the full count takes no more than
        // the message itself holds.
        need(count * qsizetype(sizeof(T)));
        QList<T> list;
        list.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            list.append(readScalar<T>());
        return list;
    }

    QVariant readMap(int depth) {
        // An entry takes at least two bytes, one for its key and one for its value.
        const qsizetype size = readSize(2);
        EncodableMap general;
        QVariantMap byName;
        bool allStringKeys = true;
        general.entries.reserve(std::min(size, kMaxReserve));
        for (qsizetype i = 0; i < size; ++i) {
            QVariant key = read(depth + 1);
            QVariant item = read(depth + 1);
            // One key of another type keeps the whole map general. An empty map has no such key
            // and becomes an empty QVariantMap.
            if (key.typeId() != QMetaType::QString)
                allStringKeys = false;
            general.entries.append({std::move(key), std::move(item)});
        }
        if (!allStringKeys)
            return QVariant::fromValue(general);
        // If a key occurs twice, the later entry wins. A hash or an EncodableMap with only string
        // keys also comes back in this form, sorted by key, while a general map keeps its order
        // and its duplicates.
        for (const auto& [key, item] : general.entries)
            byName.insert(key.toString(), item);
        return byName;
    }

    const QByteArray& m_in;
    qsizetype& m_offset;
};

} // namespace

void StandardMessageCodec::writeValue(QByteArray& out, const QVariant& value) {
    write(out, value, 0);
}

QVariant StandardMessageCodec::readValue(const QByteArray& in, qsizetype& offset) {
    Reader reader(in, offset);
    return reader.read(0);
}

QByteArray StandardMessageCodec::encode(const QVariant& value) {
    QByteArray out;
    writeValue(out, value);
    return out;
}

QVariant StandardMessageCodec::decode(const QByteArray& message) {
    qsizetype offset = 0;
    QVariant value = readValue(message, offset);
    // One message holds exactly one value; leftovers mean the two sides disagree about the format.
    if (offset != message.size())
        throw CodecError("bytes left after the value");
    return value;
}

// The name and the arguments simply follow each other. Missing arguments still take one byte, the
// null tag, and decodeMethodCall() relies on that second value.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    QByteArray out;
    StandardMessageCodec::writeValue(out, call.method);
    StandardMessageCodec::writeValue(out, call.arguments);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& message) {
    qsizetype offset = 0;
    const QVariant method = StandardMessageCodec::readValue(message, offset);
    if (method.typeId() != QMetaType::QString)
        throw CodecError("method call without a method name");
    QVariant arguments = StandardMessageCodec::readValue(message, offset);
    if (offset != message.size())
        throw CodecError("bytes left after the method call");
    return {method.toString(), std::move(arguments)};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant& result) {
    // The kind byte, 0 for success, keeps even an empty result from being an empty message, which
    // channels use for "not implemented" and end of stream. A null result is two zero bytes.
    QByteArray out(1, '\0');
    StandardMessageCodec::writeValue(out, result);
    return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const PlatformError& error) {
    QByteArray out(1, '\1');
    StandardMessageCodec::writeValue(out, error.code);
    // Keeps a missing message apart from an empty one, since write() would turn a null string into
    // an empty string.
    StandardMessageCodec::writeValue(out, error.message.isNull() ? QVariant() : QVariant(error.message));
    StandardMessageCodec::writeValue(out, error.details);
    return out;
}

StandardMethodCodec::Envelope StandardMethodCodec::decodeEnvelope(const QByteArray& message) {
    if (message.isEmpty())
        throw CodecError("empty envelope");
    // Skips the kind byte but keeps it in the buffer, so padding is counted from the same start as
    // when it was written.
    qsizetype offset = 1;
    Envelope envelope;
    if (message.at(0) == '\0') {
        envelope.result = StandardMessageCodec::readValue(message, offset);
    } else if (message.at(0) == '\1') {
        envelope.ok = false;
        // Code, message and details must be read in the order encodeErrorEnvelope() wrote them. A
        // null message becomes a null QString again.
        envelope.error.code = StandardMessageCodec::readValue(message, offset).toString();
        envelope.error.message = StandardMessageCodec::readValue(message, offset).toString();
        envelope.error.details = StandardMessageCodec::readValue(message, offset);
    } else {
        throw CodecError("unknown envelope kind");
    }
    if (offset != message.size())
        throw CodecError("bytes left after the envelope");
    return envelope;
}

} // namespace parvolan::toolkit
