/*
 * Extracts tags, pictures and stream facts from MP4, APEv2, FLAC, Ogg, RIFF and AIFF data, reading
 * a ByteSource by offset and handing results to a Collector. Each container has its own walker
 * over nested or consecutive blocks. A walk ends quietly at a length that does not fit or a read
 * that comes back short, and what it found earlier stays in the collector. FLAC and Ogg share the
 * comment parser, and FLAC blocks and base64 comments share the picture header parser. A picture
 * becomes a text entry plus, when its data is usable, a callback that supplies the bytes.
 */
#include "app/services/media/tag_parsing.h"

#include <cmath>
#include <limits>

namespace parvolan::tags {

namespace {

// These bound how much is read, nested or looped over, whatever a header declares. An MP4 or FLAC
// picture above kPictureCap still gets its text entry but is not offered for loading.
constexpr qint64 kApeCap = 16 * kMiB;
constexpr qint64 kMp4ValueCap = 4 * kMiB;
constexpr qint64 kPictureCap = 16 * kMiB;
constexpr qint64 kMp4NameCap = 1024;
constexpr int kMp4Depth = 8;
constexpr int kOggPages = 512;
constexpr qint64 kOggBytes = 16 * kMiB;
constexpr int kFlacBlocks = 64;
constexpr qint64 kFlacCommentCap = 16 * kMiB;
// Only this much of a picture block is parsed for its fields. A MIME type and description that
// push the later fields beyond it make flacPicture give up, so that picture gets no entry.
constexpr qint64 kFlacPictureHeader = 4096;
constexpr int kChunks = 256;
constexpr qint64 kChunkTextCap = 4 * kMiB;

const QString kPictureKey = QStringLiteral("picture");
const QString kPictureLabel = QStringLiteral("Picture");

// Reads exactly `length` bytes for a picture loader; none when the file has fewer.
std::optional<QByteArray> readWhole(ByteSource& source, qint64 offset, qint64 length) {
    QByteArray bytes = source.read(offset, length);
    if (bytes.size() != length)
        return std::nullopt;
    return bytes;
}

// Returns -1 when the rate is zero or the result does not fit, so callers must test the sign
// before storing it. 441000 units at 44100 per second give 10000. The product is 128 bits wide
// because a large 64-bit count times 1000 would overflow.
qint64 durationMs(quint64 units, quint64 perSecond) {
    if (perSecond == 0)
        return -1;
    const unsigned __int128 ms = static_cast<unsigned __int128>(units) * 1000u / perSecond;
    return ms > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(ms);
}

// ---- MP4 ----

QString mp4Integer(const QString& atom, quint32 type, QByteArrayView bytes) {
    // More than eight bytes cannot fit the 64-bit integer, so such a value, like an empty one, is
    // described by its size.
    if (bytes.isEmpty() || bytes.size() > 8)
        return kb(bytes.size());
    quint64 raw = be(bytes, 0, int(bytes.size()));
    qint64 value = qint64(raw);
    // Type 21 is signed, so a set top bit is extended through the upper bytes: the single byte
    // 0xFF becomes -1, while other types print it as 255. Eight bytes need only the cast, and
    // shifting by 64 would be undefined.
    if (type == 21 && bytes.size() < 8 && (raw >> (bytes.size() * 8 - 1)) & 1)
        value = qint64(raw | (~quint64(0) << (bytes.size() * 8)));
    if (atom == QLatin1String("cpil") || atom == QLatin1String("pgap") || atom == QLatin1String("pcst") ||
        atom == QLatin1String("hdvd"))
        return value != 0 ? QStringLiteral("Yes") : QStringLiteral("No");
    if (atom == QLatin1String("rtng")) {
        switch (value) {
        case 0: return QStringLiteral("None");
        case 1:
        case 4: return QStringLiteral("Explicit");
        case 2: return QStringLiteral("Clean");
        default: break;
        }
    }
    return type == 21 ? QString::number(value) : QString::number(raw);
}

// What is known of one list entry when its data box is reached. mean and name are filled from
// sibling boxes, and hasName tells a missing name, which is looked up as "Custom", from one that
// decoded to nothing.
struct Mp4Item {
    QString atom;
    QString mean;
    QString name;
    bool hasName = false;
};

// Turns one data box into an entry: the atom picks the field and any special layout, the type
// picks the decoding otherwise. Covers and oversized values are dealt with before the payload
// read, so neither is loaded here.
void mp4Value(ByteSource& source, Collector& collector, const Mp4Item& item, quint32 type, qint64 offset,
              qint64 length) {
    const QString mp4 = QStringLiteral("MP4");
    const QString& atom = item.atom;
    if (atom == QLatin1String("covr")) {
        const QString mime = type == 13   ? QStringLiteral("image/jpeg")
                             : type == 14 ? QStringLiteral("image/png")
                             : type == 27 ? QStringLiteral("image/bmp")
                                          : QString();
        collector.add(kPictureKey, kPictureLabel, pictureNote(3, mime, length, QString()), mp4);
        // The callback reads the image only when it is run. It holds the source by reference, so
        // it must not be run after the source is gone.
        if (length <= kPictureCap)
            collector.offerPicture(3, [&source, offset, length] { return readWhole(source, offset, length); });
        return;
    }
    if (length > kMp4ValueCap) {
        collector.add(QStringLiteral("mp4:") + atom, atom, kb(length), mp4);
        return;
    }
    const QByteArray bytes = source.read(offset, length);
    if (bytes.size() < length)
        return;
    if (atom == QLatin1String("----")) {
        const CommonName common = commonName(item.hasName ? item.name : QStringLiteral("Custom"));
        // A name that commonName knows shares the key used by the other tag formats; another one
        // keeps its namespace, as in "----:mean:name", so equal names from different namespaces
        // stay apart.
        const QString key = common.known ? common.key : QStringLiteral("----:") + item.mean + QLatin1Char(':') + item.name;
        collector.addField(key, common.label, type == 1 ? utf8(bytes) : latin1(bytes), mp4);
        return;
    }
    FieldLabel field = mp4AtomField(atom);
    if (field.key.isEmpty())
        field = {atom, atom};
    QString value;
    if (atom == QLatin1String("trkn") || atom == QLatin1String("disk")) {
        if (bytes.size() < 6)
            return;
        // The number sits in bytes 2 and 3 and the total in bytes 4 and 5, so 00 00 00 03 00 0C
        // reads "3/12". A zero total means none was given and leaves just "3".
        const quint64 number = be(bytes, 2, 2), total = be(bytes, 4, 2);
        value = total > 0 ? QStringLiteral("%1/%2").arg(number).arg(total) : QString::number(number);
    } else if (atom == QLatin1String("gnre")) {
        if (bytes.size() < 2)
            return;
        // The stored genre is one-based while genreName counts from zero: 18 looks up entry 17.
        // Zero and anything above 192 are shown as the plain number.
        const int index = int(be(bytes, 0, 2));
        value = index >= 1 && index <= 192 ? genreName(index - 1) : QString::number(index);
    } else if (type == 1) {
        value = utf8(bytes);
    } else if (type == 2) {
        value = utf16(bytes, 0, bytes.size(), true);
    } else if (type == 0 || type == 21 || type == 22) {
        value = mp4Integer(atom, type, bytes);
    } else {
        value = kb(length);
    }
    collector.addField(field.key, field.label, value, mp4);
}

// Walks the entries of an "ilst" body, each of them a box whose children carry the value. mean and
// name affect only the data boxes that follow them in the same entry, and an entry with several
// data boxes yields a value for each.
void mp4Items(ByteSource& source, Collector& collector, qint64 start, qint64 end) {
    for (qint64 pos = start; end - pos >= 8;) {
        const QByteArray header = source.read(pos, 8);
        if (header.size() < 8)
            return;
        const quint64 size = be(header, 0, 4);
        if (size < 8 || size > quint64(end - pos))
            return;
        Mp4Item item;
        item.atom = latin1(QByteArrayView(header).sliced(4, 4));
        const qint64 itemEnd = pos + qint64(size);
        for (qint64 child = pos + 8; itemEnd - child >= 8;) {
            const QByteArray childHeader = source.read(child, 8);
            if (childHeader.size() < 8)
                return;
            const quint64 childSize = be(childHeader, 0, 4);
            // A bad child size abandons only this entry, because itemEnd has already been checked
            // and the next entry can still be found from it. A bad entry size above ends the whole
            // list.
            if (childSize < 8 || childSize > quint64(itemEnd - child))
                break;
            const QByteArrayView kind = QByteArrayView(childHeader).sliced(4, 4);
            const qint64 body = child + 8, bodyLength = qint64(childSize) - 8;
            if ((kind == "mean" || kind == "name") && bodyLength > 4) {
                // The text starts after four bytes that are not part of it. The cap shortens only
                // what is read; the walk still steps over the full child.
                const QString text = utf8(source.read(body + 4, qMin(bodyLength - 4, kMp4NameCap)));
                if (kind == "mean") {
                    item.mean = text;
                } else {
                    item.name = text;
                    item.hasName = true;
                }
            } else if (kind == "data" && bodyLength >= 8) {
                const QByteArray dataHeader = source.read(body, 8);
                if (dataHeader.size() < 8)
                    return;
                // Bytes 1 to 3 of the data header hold the value type, such as 1 for UTF-8 text.
                // The next four bytes are skipped, so the value starts eight bytes into the body.
                mp4Value(source, collector, item, quint32(be(dataHeader, 1, 3)), body + 8, bodyLength - 8);
            }
            child += qint64(childSize);
        }
        pos = itemEnd;
    }
}

// Descends into the container boxes that can lead to tags or a media header and steps over the
// rest by size. In moov, udta, meta, ilst the list is met at depth 3; the depth limit keeps deeply
// nested boxes from exhausting the stack.
void mp4Walk(ByteSource& source, Collector& collector, qint64 start, qint64 end, int depth) {
    if (depth >= kMp4Depth)
        return;
    for (qint64 pos = start; end - pos >= 8;) {
        // Sixteen bytes cover the long header form in one read, but eight are enough to go on,
        // since a short box may end the file.
        const QByteArray header = source.read(pos, 16);
        if (header.size() < 8)
            return;
        quint64 size = be(header, 0, 4);
        qint64 headerSize = 8;
        // A size of 1 means the real size is in the eight bytes after the type; a size of 0 means
        // the box runs to the end of its parent.
        if (size == 1) {
            if (header.size() < 16)
                return;
            size = be(header, 8, 8);
            headerSize = 16;
        } else if (size == 0) {
            size = quint64(end - pos);
        }
        // Unsigned: a 64-bit size near the top of its range never wraps past the end.
        if (size < quint64(headerSize) || size > quint64(end - pos))
            return;
        const QByteArrayView type = QByteArrayView(header).sliced(4, 4);
        const qint64 body = pos + headerSize, boxEnd = pos + qint64(size);
        if (type == "moov" || type == "udta" || type == "trak" || type == "mdia") {
            mp4Walk(source, collector, body, boxEnd, depth + 1);
        } else if (type == "meta") {
            // A "meta" box normally has four bytes of version and flags before its children, but
            // some files omit them. Without them the first child starts at body, which puts its
            // type, "hdlr", at body + 4.
            const bool bare = source.read(body + 4, 4) == "hdlr";
            mp4Walk(source, collector, bare ? body : body + 4, boxEnd, depth + 1);
        } else if (type == "ilst") {
            collector.format(QStringLiteral("MP4"));
            mp4Items(source, collector, body, boxEnd);
        } else if (type == "mdhd" && boxEnd - body >= 24) {
            // Version 1 stores the two times before the scale as 64-bit numbers, which moves the
            // scale from offset 12 to 20 and the duration from 16 to 24.
            const QByteArray b = source.read(body, 32);
            const bool v1 = !b.isEmpty() && b[0] == 1;
            const quint64 scale = v1 ? be(b, 20, 4) : be(b, 12, 4);
            const quint64 duration = v1 ? be(b, 24, 8) : be(b, 16, 4);
            // The first usable length is kept, so later tracks do not replace it. A duration of
            // 88200 at a scale of 44100 gives 2000 ms.
            if (scale > 0 && duration > 0 && !collector.hasFact(QStringLiteral("durationMs")))
                if (const qint64 ms = durationMs(duration, scale); ms >= 0)
                    collector.fact(QStringLiteral("durationMs"), ms);
        }
        pos = boxEnd;
    }
}

// ---- RIFF / AIFF ----

// The 80-bit extended-precision sample rate of an AIFF "COMM" chunk; none unless finite and
// within what a rate can be.
std::optional<double> extendedRate(QByteArrayView bytes, qsizetype offset) {
    // The sizes are signed, so input shorter than ten bytes makes the right side negative and is
    // rejected instead of wrapping round.
    if (offset < 0 || offset > bytes.size() - 10)
        return std::nullopt;
    // The mask drops the sign bit. An exponent with all its bits set stands for infinity or
    // not-a-number.
    const int exponent = int(be(bytes, offset, 2) & 0x7fff);
    const quint64 mantissa = be(bytes, offset + 2, 8);
    if (exponent == 0x7fff)
        return std::nullopt;
    // The mantissa is an integer with 63 fraction bits and the exponent is biased by 16383. For
    // 44100 the exponent is 16398 and the mantissa 0xAC44 shifted left by 48; the scale is then
    // 2^-48, which gives 44100 back.
    const double rate = std::ldexp(double(mantissa), exponent - 16383 - 63);
    if (!std::isfinite(rate) || rate <= 0 || rate > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return rate;
}

bool printable(QByteArrayView bytes) {
    // Fewer than four bytes, as at the end of the file, do not count as an identifier.
    if (bytes.size() != 4)
        return false;
    for (char c : bytes)
        if (quint8(c) < 0x20 || quint8(c) > 0x7e)
            return false;
    return true;
}

void infoList(Collector& collector, QByteArrayView list, const QString& label) {
    collector.format(label);
    // Starts after the four bytes of "INFO", which the caller has already matched.
    for (qsizetype pos = 4; list.size() - pos >= 8;) {
        const QString id = latin1(list.sliced(pos, 4));
        const quint64 size = le(list, pos + 4, 4);
        pos += 8;
        if (size > quint64(list.size() - pos))
            return;
        FieldLabel field = riffInfoField(id);
        if (field.key.isEmpty())
            field = {id, id};
        collector.addField(field.key, field.label, utf8(list.sliced(pos, qsizetype(size))), label);
        // Values are padded to an even length: a size of 5 advances by 6. If the final pad byte is
        // absent, pos ends one past the list and the signed loop test stops there.
        pos += qsizetype(size) + qsizetype(size & 1);
    }
}

} // namespace

// The end argument is the offset just after the footer. The declared size covers the items and the
// 32-byte footer but no header, so a 200-byte tag ending at 1000 has its items from 800 up to 968.
void ape(ByteSource& source, Collector& collector, QByteArrayView footer, qint64 end) {
    const qint64 tagSize = qint64(le(footer, 12, 4));
    const quint64 count = le(footer, 16, 4);
    if (tagSize < 32 || tagSize > end || tagSize > kApeCap)
        return;
    const QByteArray area = source.read(end - tagSize, tagSize - 32);
    collector.format(QStringLiteral("APEv2"));
    const QString ape = QStringLiteral("APEv2");
    qsizetype pos = 0;
    // The count comes from the file and may be huge, but a pass that continues uses at least nine
    // bytes (two 4-byte fields and the key's NUL), so the size of the area bounds the loop.
    for (quint64 i = 0; i < count; ++i) {
        if (area.size() - pos < 8)
            return;
        const qint64 valueSize = qint64(le(area, pos, 4));
        const quint64 flags = le(area, pos + 4, 4);
        pos += 8;
        const qsizetype nul = area.indexOf('\0', pos);
        if (nul < 0)
            return;
        const QString key = utf8(QByteArrayView(area).sliced(pos, nul - pos));
        pos = nul + 1;
        if (valueSize > area.size() - pos)
            return;
        const QByteArray value = area.mid(pos, valueSize);
        pos += valueSize;
        const QString lower = key.toLower();
        if (lower.startsWith(QLatin1String("cover art"))) {
            collector.add(kPictureKey, kPictureLabel, QStringLiteral("Picture  \u00b7  ") + kb(valueSize), ape);
            // The value holds a file name, a NUL and then the image, so the callback returns what
            // follows the first NUL. It refers to the local value and therefore has to run before
            // this iteration ends.
            collector.offerPicture(lower.contains(QLatin1String("front")) ? 3 : 0, [&value]() -> std::optional<QByteArray> {
                const qsizetype name = value.indexOf('\0');
                if (name < 0)
                    return std::nullopt;
                return value.mid(name + 1);
            });
        } else if (((flags >> 1) & 3) == 1) {
            // Bits 1 and 2 of the flags give the kind of value, and 1 means binary, so flags of 2
            // land here and only the size is shown.
            collector.add(QStringLiteral("ape:") + key, key, kb(valueSize), ape);
        } else {
            const CommonName common = commonName(key);
            // One text item can hold several values separated by NULs: "A", NUL, "B" becomes "A;
            // B".
            collector.addField(common.key, common.label, utf8(value).replace(QChar(0), QStringLiteral("; ")), ape);
        }
    }
}

void mp4(ByteSource& source, Collector& collector) {
    mp4Walk(source, collector, 0, source.size(), 0);
}

// Parses the fields in front of the image, adds the text entry and returns where the image starts.
// The block may be just the front of the real one, so dataLength is returned as declared,
// unchecked against it; callers must compare it with the bytes that really exist.
std::optional<FlacPicture> flacPicture(Collector& collector, QByteArrayView block, const QString& source) {
    qsizetype pos = 0;
    const auto field = [&](quint64* out) {
        if (block.size() - pos < 4)
            return false;
        *out = be(block, pos, 4);
        pos += 4;
        return true;
    };
    quint64 type = 0, mimeLength = 0, descriptionLength = 0, width = 0, height = 0, depth = 0, colours = 0,
            dataLength = 0;
    if (!field(&type) || !field(&mimeLength) || mimeLength > quint64(block.size() - pos))
        return std::nullopt;
    const QString mime = latin1(block.sliced(pos, qsizetype(mimeLength)));
    pos += qsizetype(mimeLength);
    if (!field(&descriptionLength) || descriptionLength > quint64(block.size() - pos))
        return std::nullopt;
    const QString description = clean(utf8(block.sliced(pos, qsizetype(descriptionLength))));
    pos += qsizetype(descriptionLength);
    // Depth and colours are read only to move pos on to the data length behind them.
    if (!field(&width) || !field(&height) || !field(&depth) || !field(&colours) || !field(&dataLength))
        return std::nullopt;
    QStringList text;
    if (!description.isEmpty())
        text.append(description);
    if (width > 0 && height > 0)
        text.append(QStringLiteral("%1\u00d7%2").arg(width).arg(height));
    collector.add(kPictureKey, kPictureLabel,
                  pictureNote(quint32(type), mime, qint64(dataLength), text.join(QStringLiteral("  \u00b7  "))), source);
    return FlacPicture{quint32(type), pos, qint64(dataLength)};
}

// The offset skips whatever precedes the vendor string: 7 bytes for Vorbis, 8 for Opus, 4 for FLAC
// in Ogg and 0 for a native FLAC block. Lengths here are little-endian, unlike those inside the
// picture structure.
void vorbisComments(Collector& collector, QByteArrayView block, qsizetype offset, const QString& source) {
    qsizetype pos = offset;
    if (pos < 0 || block.size() - pos < 4)
        return;
    const quint64 vendorLength = le(block, pos, 4);
    pos += 4;
    if (vendorLength > quint64(block.size() - pos))
        return;
    collector.add(QStringLiteral("vendor"), QStringLiteral("Encoder library"),
                  utf8(block.sliced(pos, qsizetype(vendorLength))), source);
    pos += qsizetype(vendorLength);
    if (block.size() - pos < 4)
        return;
    const quint64 count = le(block, pos, 4);
    pos += 4;
    for (quint64 i = 0; i < count; ++i) {
        if (block.size() - pos < 4)
            return;
        const quint64 length = le(block, pos, 4);
        pos += 4;
        if (length > quint64(block.size() - pos))
            return;
        const QByteArrayView comment = block.sliced(pos, qsizetype(length));
        pos += qsizetype(length);
        const qsizetype equals = comment.indexOf('=');
        // No equals sign, or nothing before it, spoils only this comment: pos has already moved
        // past it, so the loop can go on.
        if (equals <= 0)
            continue;
        const QString key = utf8(comment.first(equals));
        const QByteArrayView value = comment.sliced(equals + 1);
        const QString upper = key.toUpper();
        if (upper == QLatin1String("METADATA_BLOCK_PICTURE")) {
            const QByteArray text = value.toByteArray().trimmed();
            const QByteArray::FromBase64Result decoded =
                QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                continue;
            const QByteArray& bytes = *decoded;
            const std::optional<FlacPicture> picture =
                flacPicture(collector, QByteArrayView(bytes).first(qMin<qsizetype>(bytes.size(), kFlacPictureHeader)), source);
            // Just the front of the decoded block was parsed, so the image length is checked
            // against all the decoded bytes. The callback refers to locals of this iteration and
            // must run within it.
            if (picture && picture->dataLength <= bytes.size() - picture->dataOffset)
                collector.offerPicture(picture->type, [&bytes, &picture] {
                    return std::optional<QByteArray>(bytes.mid(picture->dataOffset, picture->dataLength));
                });
        } else if (upper == QLatin1String("COVERART")) {
            // Four base64 characters carry three bytes, so 4000 characters are shown as 3000 bytes
            // without decoding. The decoding waits for the callback, which uses a view into the
            // block and needs that still alive.
            collector.add(kPictureKey, kPictureLabel, QStringLiteral("Picture  \u00b7  ") + kb(value.size() * 3 / 4), source);
            collector.offerPicture(3, [value]() -> std::optional<QByteArray> {
                const QByteArray::FromBase64Result decoded =
                    QByteArray::fromBase64Encoding(value.toByteArray().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return std::nullopt;
                return *decoded;
            });
        } else {
            const CommonName common = commonName(key);
            collector.addField(common.key, common.label, utf8(value), source);
        }
    }
}

// Joins the first two packets of one logical stream, which hold the codec's identification and its
// comments. The start of the first packet then decides the format and how many bytes of the second
// to skip.
void ogg(ByteSource& source, Collector& collector, qint64 start) {
    QList<QByteArray> packets;
    QByteArray current;
    qint64 collected = 0;
    std::optional<quint64> serial;
    qint64 pos = start;
    for (int page = 0; page < kOggPages && packets.size() < 2; ++page) {
        const QByteArray header = source.read(pos, 27);
        if (header.size() < 27 || !header.startsWith("OggS"))
            break;
        const int segments = quint8(header[26]);
        const QByteArray lacing = source.read(pos + 27, segments);
        if (lacing.size() < segments)
            break;
        qint64 bodyLength = 0;
        for (char value : lacing)
            bodyLength += quint8(value);
        // A page is 27 fixed bytes, the lacing table and a body as long as the sum of that table.
        const qint64 body = pos + 27 + segments;
        const quint64 pageSerial = le(header, 14, 4);
        // The first page picks the stream. Pages of other streams are stepped over without reading
        // their bodies, though they still count towards the page limit.
        if (!serial)
            serial = pageSerial;
        if (pageSerial == *serial) {
            // Breaking here or on a short read keeps the packets already complete; an unfinished
            // one stays in current and is dropped.
            if (collected + bodyLength > kOggBytes)
                break;
            const QByteArray bytes = source.read(body, bodyLength);
            if (bytes.size() < bodyLength)
                break;
            collected += bodyLength;
            qsizetype at = 0;
            for (char value : lacing) {
                const int length = quint8(value);
                current.append(bytes.constData() + at, length);
                at += length;
                // A lacing value below 255 ends a packet: 600 bytes are laced as 255, 255, 90, and
                // exactly 255 as 255, 0. If a page ends on 255, current carries over to the
                // stream's next page.
                if (length < 255) {
                    packets.append(current);
                    current.clear();
                    if (packets.size() == 2)
                        break;
                }
            }
        }
        pos = body + bodyLength;
    }
    if (packets.isEmpty())
        return;
    const QByteArray& first = packets[0];
    // Gives an empty array when only one packet was completed, so the format and facts are still
    // recorded without comments.
    const QByteArray second = packets.value(1);
    if (first.size() >= 28 && first.startsWith("\x01vorbis")) {
        collector.format(QStringLiteral("Ogg Vorbis"));
        collector.fact(QStringLiteral("channels"), quint8(first[11]));
        collector.fact(QStringLiteral("sampleRate"), qint64(le(first, 12, 4)));
        // The field is signed, so a negative bitrate such as -1 reads here as 4294967295 and is
        // dropped along with zero.
        if (const quint64 bitrate = le(first, 20, 4); bitrate > 0 && bitrate < 2147483647u)
            collector.fact(QStringLiteral("bitrate"), qint64(bitrate));
        if (second.startsWith("\x03vorbis"))
            vorbisComments(collector, second, 7, QStringLiteral("Vorbis comment"));
    } else if (first.size() >= 16 && first.startsWith("OpusHead")) {
        collector.format(QStringLiteral("Ogg Opus"));
        collector.fact(QStringLiteral("channels"), quint8(first[9]));
        if (const quint64 rate = le(first, 12, 4); rate > 0)
            collector.fact(QStringLiteral("sampleRate"), qint64(rate));
        if (second.startsWith("OpusTags"))
            vorbisComments(collector, second, 8, QStringLiteral("Opus tags"));
    } else if (startsWith(first, 1, "FLAC")) {
        collector.format(QStringLiteral("Ogg FLAC"));
        // The second packet is a FLAC metadata block with its own 4-byte header. The low seven
        // bits of the first byte are the block type, and 4 means comments.
        if (!second.isEmpty() && (quint8(second[0]) & 0x7f) == 4)
            vorbisComments(collector, second, 4, QStringLiteral("Vorbis comment"));
    }
}

// Expects start to be just after the "fLaC" marker. Walks the metadata blocks until the one
// flagged as last, and steps over the ones it does not use by their declared length.
void flac(ByteSource& source, Collector& collector, qint64 start) {
    collector.format(QStringLiteral("FLAC"));
    qint64 pos = start;
    for (int block = 0; block < kFlacBlocks; ++block) {
        const QByteArray header = source.read(pos, 4);
        if (header.size() < 4)
            return;
        const bool last = quint8(header[0]) & 0x80;
        const int type = quint8(header[0]) & 0x7f;
        const qint64 length = qint64(be(header, 1, 3));
        const qint64 body = pos + 4;
        if (type == 0 && length >= 18) {
            const QByteArray b = source.read(body, 18);
            if (b.size() == 18) {
                // Widening to unsigned 64 bits keeps bytes above 0x7F from turning negative and
                // leaves room for the shift by 32 below.
                const auto u = [&b](int i) { return quint64(quint8(b[i])); };
                // Packed fields: 20 bits of rate, 3 of channels less one, 5 of bits per sample
                // less one, 36 of total samples. Bytes 0A C4 42 F0 give 44100 Hz, 2 channels and
                // 16 bits, with the low half of F0 starting the total.
                const quint64 rate = (u(10) << 12) | (u(11) << 4) | (u(12) >> 4);
                const quint64 channels = ((u(12) >> 1) & 7) + 1;
                const quint64 bits = (((u(12) & 1) << 4) | (u(13) >> 4)) + 1;
                const quint64 total = ((u(13) & 0x0f) << 32) | be(b, 14, 4);
                collector.fact(QStringLiteral("sampleRate"), qint64(rate));
                collector.fact(QStringLiteral("channels"), qint64(channels));
                collector.fact(QStringLiteral("bitsPerSample"), qint64(bits));
                if (const qint64 ms = durationMs(total, rate); total > 0 && ms >= 0)
                    collector.fact(QStringLiteral("durationMs"), ms);
            }
        } else if (type == 4 && length <= kFlacCommentCap) {
            vorbisComments(collector, source.read(body, length), 0, QStringLiteral("Vorbis comment"));
        } else if (type == 6) {
            const QByteArray head = source.read(body, qMin(length, kFlacPictureHeader));
            const std::optional<FlacPicture> picture = flacPicture(collector, head, QStringLiteral("FLAC"));
            // The image must fit inside its block, so the test uses the block's full length and
            // not the shorter head that was parsed.
            if (picture && picture->dataLength <= kPictureCap && picture->dataLength <= length - picture->dataOffset) {
                const qint64 at = body + picture->dataOffset, size = picture->dataLength;
                collector.offerPicture(picture->type, [&source, at, size] { return readWhole(source, at, size); });
            }
        }
        pos = body + length;
        if (last)
            return;
    }
}

// Handles both families: bigEndian sets the byte order of the chunk sizes, the format label and
// whether the AIFF text chunks are recognised. The start is the first chunk, after the 12-byte
// file header.
void chunks(ByteSource& source, Collector& collector, qint64 start, bool bigEndian) {
    collector.format(bigEndian ? QStringLiteral("AIFF") : QStringLiteral("RIFF"));
    const QString aiff = QStringLiteral("AIFF");
    qint64 byteRate = 0;
    qint64 pos = start;
    for (int n = 0; n < kChunks; ++n) {
        const QByteArray header = source.read(pos, 8);
        if (header.size() < 8)
            return;
        const QByteArrayView id = QByteArrayView(header).first(4);
        const qint64 size = qint64(bigEndian ? be(header, 4, 4) : le(header, 4, 4));
        const qint64 body = pos + 8;
        if (id == "fmt " && size >= 16) {
            const QByteArray b = source.read(body, 16);
            if (b.size() == 16) {
                byteRate = qint64(le(b, 8, 4));
                collector.fact(QStringLiteral("channels"), qint64(le(b, 2, 2)));
                collector.fact(QStringLiteral("sampleRate"), qint64(le(b, 4, 4)));
                collector.fact(QStringLiteral("bitrate"), byteRate * 8);
                collector.fact(QStringLiteral("bitsPerSample"), qint64(le(b, 14, 2)));
            }
        } else if (id == "data") {
            // Needs a "fmt " chunk earlier in the file, since byteRate is zero until then and no
            // length is set. 352800 data bytes at 176400 per second give 2000 ms.
            if (const qint64 ms = durationMs(quint64(size), quint64(byteRate)); byteRate > 0 && ms >= 0)
                collector.fact(QStringLiteral("durationMs"), ms);
        } else if (id == "COMM" && size >= 18) {
            const QByteArray b = source.read(body, 18);
            if (b.size() == 18) {
                collector.fact(QStringLiteral("channels"), qint64(be(b, 0, 2)));
                collector.fact(QStringLiteral("bitsPerSample"), qint64(be(b, 6, 2)));
                // The length is the frame count at offset 2 divided by this rate, so without a
                // valid rate neither fact is set. 441000 frames at 44100 give 10000 ms.
                if (const std::optional<double> rate = extendedRate(b, 8)) {
                    collector.fact(QStringLiteral("sampleRate"), qint64(std::llround(*rate)));
                    // A rate near zero makes a length no integer holds.
                    if (const double ms = double(be(b, 2, 4)) * 1000.0 / *rate; ms < 9.0e18)
                        collector.fact(QStringLiteral("durationMs"), qint64(ms));
                }
            }
        } else if (id == "LIST" && size >= 4 && size <= kChunkTextCap) {
            const QByteArray list = source.read(body, size);
            if (list.startsWith("INFO"))
                infoList(collector, list, bigEndian ? aiff : QStringLiteral("RIFF INFO"));
        } else if ((id == "id3 " || id == "ID3 ") && size >= 10) {
            id3v2(source, collector, body);
        } else if (bigEndian && size <= kChunkTextCap &&
                   (id == "NAME" || id == "AUTH" || id == "(c) " || id == "ANNO")) {
            // Writers put UTF-8 here although the format says plain text: read it when it is valid.
            const QString text = utf8OrLatin1(source.read(body, size));
            if (id == "NAME")
                collector.add(QStringLiteral("title"), QStringLiteral("Title"), text, aiff);
            else if (id == "AUTH")
                collector.add(QStringLiteral("artist"), QStringLiteral("Artist"), text, aiff);
            else if (id == "(c) ")
                collector.add(QStringLiteral("copyright"), QStringLiteral("Copyright"), text, aiff);
            else
                collector.add(QStringLiteral("comment"), QStringLiteral("Comment"), text, aiff);
        }
        // Moves by the declared size whether or not the body was read, so sample data and chunks
        // above the text cap are passed over unloaded.
        pos = body + size;
        // Some writers leave out the pad byte after an odd chunk: a readable identifier right
        // after the body is taken as the next chunk.
        if ((size & 1) && !printable(source.read(pos, 4)))
            pos += 1;
    }
}

} // namespace parvolan::tags
