/*
 * Reads the two kinds of ID3 tag and turns their contents into entries on a Collector. `id3v2`
 * walks the frames of the tag found at an offset, sends pictures to `pictureFrame` and the rest
 * through `frameBody` to `frameEntries`, and returns the offset past the tag, or the offset it was
 * given when no tag starts there. `id3v1` reads a fixed 128-byte block instead. The version number
 * and the tag-wide unsynchronisation flag travel down with the frames, because they decide how
 * sizes, flags and picture headers are read. Damaged input ends the walk or drops a frame, and
 * entries already collected stay.
 */
#include "app/services/media/tag_parsing.h"

#include <memory>

namespace parvolan::tags {

namespace {

// Limits on what is held in memory: a whole unsynchronised tag, an ordinary frame, a picture, and
// the part of a picture frame searched for its header.
constexpr qint64 kUnsyncedTagCap = 64 * kMiB;
constexpr qint64 kFrameCap = 4 * kMiB;
constexpr qint64 kId3PictureCap = 16 * kMiB;
constexpr qint64 kPictureHeaderCap = 1024;

// Drops the 0x00 that unsynchronisation puts after every 0xFF.
QByteArray resynchronised(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // Just one zero is dropped per 0xFF, so FF 00 00 becomes FF 00. The zero is skipped
        // without being examined as data, and a 0xFF in last place is kept as it is.
        if (quint8(bytes[i]) == 0xff && i + 1 < bytes.size() && bytes[i + 1] == 0)
            ++i;
    }
    return out;
}

struct Text {
    QString text;
    // Where reading goes on. It equals the size of the bytes both when the string ran to the end
    // without a terminator and when the terminator was the last thing there.
    qsizetype next = 0;
};

// One string in the frame's encoding from `start`, and the offset past its terminator.
Text id3String(QByteArrayView bytes, qsizetype start, int encoding) {
    const qsizetype size = bytes.size();
    if (start >= size)
        return {QString(), size};
    if (encoding == 1 || encoding == 2) {
        // Two-byte encodings end with a zero pair, looked for only at even distances from the
        // start. In the big-endian bytes 01 00 00 41 the two middle zeros belong to different
        // characters and must not end the string.
        for (qsizetype i = start; i + 1 < size; i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0)
                return {utf16(bytes, start, i, encoding == 2), i + 2};
        return {utf16(bytes, start, size, encoding == 2), size};
    }
    const qsizetype nul = bytes.indexOf('\0', start);
    const qsizetype end = nul < 0 ? size : nul;
    const QByteArrayView text = bytes.sliced(start, end - start);
    // Encoding values other than 1, 2 and 3 are read as Latin-1, so an unknown encoding byte still
    // gives text.
    return {encoding == 3 ? utf8(text) : latin1(text), nul < 0 ? size : nul + 1};
}

// Splits a run of terminated strings, as a frame with several values holds them. Strings that are
// empty after cleaning are left out, so "Rock", "" and "Pop" come back as two.
QStringList stringsFrom(QByteArrayView bytes, qsizetype pos, int encoding) {
    QStringList strings;
    while (pos < bytes.size()) {
        const Text one = id3String(bytes, pos, encoding);
        if (one.next <= pos)
            break;
        const QString text = clean(one.text);
        if (!text.isEmpty())
            strings.append(text);
        pos = one.next;
    }
    return strings;
}

QStringList id3Strings(QByteArrayView body) {
    if (body.isEmpty())
        return {};
    // The first byte gives the encoding for all the strings after it, so reading starts at 1.
    return stringsFrom(body, 1, quint8(body[0]));
}

QString withoutNuls(QString text) {
    return text.remove(QChar(0));
}

// Undoes what the frame's format flags did; none when the frame is to be skipped.
std::optional<QByteArray> frameBody(QByteArrayView raw, int major, quint8 flags, bool tagUnsync, qint64 cap) {
    if (major == 4) {
        if (flags & 0x04)
            return std::nullopt;
        // The group byte and the four-byte data length stand before the content, so flags 0x41
        // skip five bytes. They have to go before inflating, which expects the compressed stream
        // at the start.
        qsizetype skip = ((flags & 0x40) ? 1 : 0) + ((flags & 0x01) ? 4 : 0);
        QByteArray data = raw.size() > skip ? raw.sliced(skip).toByteArray() : QByteArray();
        // Unsynchronisation was applied after compression when the tag was written, so it is
        // undone first.
        if ((flags & 0x02) || tagUnsync)
            data = resynchronised(data);
        if (flags & 0x08)
            return inflateCapped(data, cap).value_or(QByteArray());
        return data;
    }
    if (major == 3) {
        if (flags & 0x40)
            return std::nullopt;
        // Version 2.3 uses other bits for the same things: 0x80 is compression, with a four-byte
        // inflated size in front, and 0x20 a group byte. Unsynchronisation does not appear here
        // because `id3v2` has already undone it for the whole tag.
        const qsizetype skip = ((flags & 0x80) ? 4 : 0) + ((flags & 0x20) ? 1 : 0);
        QByteArray data = raw.size() > skip ? raw.sliced(skip).toByteArray() : QByteArray();
        if (flags & 0x80)
            return inflateCapped(data, cap).value_or(QByteArray());
        return data;
    }
    // Version 2.2 frames have no format flags.
    return raw.toByteArray();
}

struct PictureHeader {
    quint32 type = 0;
    QString mime;
    QString description;
    // Where the image bytes start, counted from the encoding byte.
    qsizetype dataOffset = 0;
};

// Parses encoding, image format, picture type and description, in that order. With encoding 0,
// "image/png", a zero, type 3 and an empty description, the format's terminator is at 10, the type
// at 11, the description's terminator at 12, and the data starts at 13.
std::optional<PictureHeader> pictureHeader(QByteArrayView head, int major) {
    if (head.isEmpty())
        return std::nullopt;
    const int encoding = quint8(head[0]);
    PictureHeader picture;
    qsizetype pos = 1;
    // Version 2.2 stores a fixed three-letter format with no terminator; later versions store a
    // zero-terminated MIME type, which is Latin-1 whatever the encoding byte says.
    if (major == 2) {
        if (head.size() < 4)
            return std::nullopt;
        const QString format = latin1(head.sliced(1, 3)).toLower();
        picture.mime = format == QLatin1String("jpg")   ? QStringLiteral("image/jpeg")
                       : format == QLatin1String("png") ? QStringLiteral("image/png")
                                                        : format;
        pos = 4;
    } else {
        const qsizetype nul = head.indexOf('\0', 1);
        if (nul < 0)
            return std::nullopt;
        picture.mime = latin1(head.sliced(1, nul - 1));
        pos = nul + 1;
    }
    if (pos >= head.size())
        return std::nullopt;
    picture.type = quint8(head[pos]);
    const Text description = id3String(head, pos + 1, encoding);
    picture.description = clean(description.text);
    picture.dataOffset = description.next;
    return picture;
}

// Takes one of two paths. A frame that was transformed has to be read and decoded whole before its
// header makes sense; a plain one needs only its first bytes, and its image is read from the
// source only if the collector asks for it.
void pictureFrame(ByteSource& frames, Collector& collector, const QString& source, int major, quint8 flags,
                  bool tagUnsync, qint64 bodyStart, qint64 frameSize) {
    // Group bytes and data lengths are not in these masks, since they only shift the start and the
    // plain path can step over them.
    const bool needsDecoding = (major == 4 && ((flags & 0x0e) || tagUnsync)) || (major == 3 && (flags & 0xc0));
    if (needsDecoding) {
        // Decoding is spared when no picture is wanted or the frame is too large; the entry then
        // gives only the stored size, as type and description are still encoded.
        if (!collector.wantPicture() || frameSize > kId3PictureCap) {
            collector.add(QStringLiteral("picture"), QStringLiteral("Picture"), kb(frameSize), source);
            return;
        }
        const std::optional<QByteArray> body =
            frameBody(frames.read(bodyStart, frameSize), major, flags, tagUnsync, kId3PictureCap);
        if (!body)
            return;
        const std::optional<PictureHeader> header = pictureHeader(QByteArrayView(*body).first(qMin<qsizetype>(body->size(), kPictureHeaderCap)), major);
        if (!header)
            return;
        const qint64 dataLength = body->size() - header->dataOffset;
        collector.add(QStringLiteral("picture"), QStringLiteral("Picture"),
                      pictureNote(header->type, header->mime, qMax<qint64>(dataLength, 0), header->description), source);
        if (dataLength > 0)
            collector.offerPicture(header->type, [&] { return std::optional<QByteArray>(body->mid(header->dataOffset)); });
        return;
    }
    // These are the same extra bytes `frameBody` skips, worked out again because this path does
    // not call it.
    const qint64 skip = major == 4 ? ((flags & 0x40) ? 1 : 0) + ((flags & 0x01) ? 4 : 0) : major == 3 && (flags & 0x20) ? 1 : 0;
    const qint64 payload = frameSize - skip;
    if (payload <= 0)
        return;
    const QByteArray head = frames.read(bodyStart + skip, qMin(payload, kPictureHeaderCap));
    const std::optional<PictureHeader> header = pictureHeader(head, major);
    if (!header)
        return;
    const qint64 dataLength = payload - header->dataOffset;
    collector.add(QStringLiteral("picture"), QStringLiteral("Picture"),
                  pictureNote(header->type, header->mime, qMax<qint64>(dataLength, 0), header->description), source);
    // A picture over the cap is still listed with its size, but its data is not offered.
    if (dataLength <= 0 || dataLength > kId3PictureCap)
        return;
    const qint64 dataStart = bodyStart + skip + header->dataOffset;
    // The callback keeps a reference to `frames`, which can be the in-memory copy owned by
    // `id3v2`, so it must not be run after that function returns.
    collector.offerPicture(header->type, [&frames, dataStart, dataLength]() -> std::optional<QByteArray> {
        QByteArray data = frames.read(dataStart, dataLength);
        // A short read means the source ends inside the picture; giving none avoids passing on a
        // truncated image.
        if (data.size() < dataLength)
            return std::nullopt;
        return data;
    });
}

QString stars(int rating) {
    // Maps 0 to 255 onto five stars: 0 is none, 1–31 one, 32–95 two, 96–159 three, 160–223 four
    // and 224 up five. A rating of 128 therefore shows three filled and two empty stars.
    const int filled = rating == 0 ? 0 : rating < 32 ? 1 : rating < 96 ? 2 : rating < 160 ? 3 : rating < 224 ? 4 : 5;
    return QString(filled, QChar(0x2605)) + QString(5 - filled, QChar(0x2606));
}

void textFrame(Collector& collector, const QString& source, const QString& id, QByteArrayView body) {
    const QStringList strings = id3Strings(body);
    if (strings.isEmpty())
        return;
    FieldLabel field = id3FrameField(id);
    // A frame with no known field keeps its identifier as both key and label, so it still appears.
    if (field.key.isEmpty())
        field = {id, id};
    QString value;
    if (id == QLatin1String("TCON")) {
        QStringList genres;
        for (const QString& text : strings)
            genres.append(genre(text));
        value = genres.join(QStringLiteral(", "));
    } else if (id == QLatin1String("TIPL") || id == QLatin1String("TMCL") || id == QLatin1String("IPLS")) {
        QStringList pairs;
        // These frames alternate role and name: "producer", "Ann", "mixer", "Bo" becomes
        // "producer: Ann; mixer: Bo". An odd last string stands alone.
        for (qsizetype i = 0; i < strings.size(); i += 2)
            pairs.append(i + 1 < strings.size() ? strings[i] + QStringLiteral(": ") + strings[i + 1] : strings[i]);
        value = pairs.join(QStringLiteral("; "));
    } else {
        value = strings.join(QStringLiteral("; "));
    }
    collector.add(field.key, field.label, value, source);
}

// The layout is an encoding byte, a three-byte language, a terminated description and then the
// text. The text is read from where the description ended, so both must use the same encoding.
void commentFrame(Collector& collector, const QString& source, const QString& id, QByteArrayView body) {
    if (body.size() < 4)
        return;
    const int encoding = quint8(body[0]);
    const QString language = withoutNuls(latin1(body.sliced(1, 3))).trimmed();
    const Text description = id3String(body, 4, encoding);
    const QString text = id3String(body, description.next, encoding).text;
    const QString trimmedDescription = clean(description.text);
    const bool comment = id == QLatin1String("COMM");
    // Comments whose description starts this way carry named fields, so they are filed under that
    // name and not shown as a comment.
    if (comment && trimmedDescription.startsWith(QLatin1String("iTun"))) {
        const CommonName name = commonName(trimmedDescription);
        collector.addField(name.key, name.label, text, source);
        return;
    }
    QStringList label{comment ? QStringLiteral("Comment") : QStringLiteral("Lyrics")};
    if (!trimmedDescription.isEmpty())
        label.append(QLatin1Char('(') + trimmedDescription + QLatin1Char(')'));
    // "xxx" is the code for an unspecified language and is not shown. A described English comment
    // is labelled like "Comment (note) [eng]".
    if (!language.isEmpty() && language.compare(QLatin1String("xxx"), Qt::CaseInsensitive) != 0)
        label.append(QLatin1Char('[') + language + QLatin1Char(']'));
    collector.add(comment ? QStringLiteral("comment") : QStringLiteral("lyrics"), label.join(QLatin1Char(' ')), text,
                  source);
}

// Chooses by identifier, and the order matters: TXXX and WXXX have a description in front, as do
// other special T and W layouts, so they must be matched before the general tests on the first
// letter.
void frameEntries(Collector& collector, const QString& source, const QString& id, QByteArrayView body) {
    if (body.isEmpty())
        return;
    const qsizetype size = body.size();
    if (id == QLatin1String("TXXX")) {
        const int encoding = quint8(body[0]);
        const Text description = id3String(body, 1, encoding);
        const QString values = stringsFrom(body, description.next, encoding).join(QStringLiteral("; "));
        QString name = clean(description.text);
        if (name.isEmpty())
            name = QStringLiteral("User text");
        const CommonName common = commonName(name);
        // Names that are not known get a prefix, which keeps a user-defined name from sharing a
        // key with a standard field.
        collector.addField(common.known ? common.key : QStringLiteral("TXXX:") + common.key, common.label, values, source);
    } else if (id == QLatin1String("WXXX")) {
        const Text description = id3String(body, 1, quint8(body[0]));
        const QString trimmed = clean(description.text);
        // Only the description follows the encoding byte; the address after it is Latin-1.
        collector.add(QStringLiteral("WXXX:") + trimmed, trimmed.isEmpty() ? QStringLiteral("Web page") : trimmed,
                      withoutNuls(latin1(body.sliced(qMin(description.next, size)))), source);
    } else if (id == QLatin1String("COMM") || id == QLatin1String("USLT")) {
        commentFrame(collector, source, id, body);
    } else if (id == QLatin1String("SYLT")) {
        if (size < 6)
            return;
        const int encoding = quint8(body[0]);
        QStringList lines;
        for (qsizetype pos = 6; pos < size;) {
            const Text line = id3String(body, pos, encoding);
            if (line.next <= pos)
                break;
            if (const QString text = clean(line.text); !text.isEmpty())
                lines.append(text);
            pos = line.next + 4;
        }
        collector.add(QStringLiteral("syncedLyrics"), QStringLiteral("Lyrics (timed)"), lines.join(QLatin1Char('\n')),
                      source);
    } else if (id == QLatin1String("POPM")) {
        const Text email = id3String(body, 0, 0);
        // Without a byte after the address there is no rating to read.
        if (email.next >= size)
            return;
        const int rating = quint8(body[email.next]);
        // The counter takes the rest of the frame, eight bytes at most to fit 64 bits, and may be
        // absent. For the body "a", 00, C4, 00 00 00 05 the address ends at 2, the rating is 196
        // (four stars) and the four remaining bytes give 5 plays.
        const quint64 counter = be(body, email.next + 1, int(qMin<qsizetype>(8, size - email.next - 1)));
        const QString mail = clean(email.text);
        collector.add(QStringLiteral("rating"), QStringLiteral("Rating"),
                      stars(rating) + QStringLiteral("  (") + QString::number(rating) + QStringLiteral("/255") +
                          (mail.isEmpty() ? QString() : QStringLiteral(", ") + mail) + QLatin1Char(')'),
                      source);
        if (counter > 0)
            collector.add(QStringLiteral("playCount"), QStringLiteral("Plays"), QString::number(counter), source);
    } else if (id == QLatin1String("PCNT")) {
        collector.add(QStringLiteral("playCount"), QStringLiteral("Plays"),
                      QString::number(be(body, 0, int(qMin<qsizetype>(8, size)))), source);
    } else if (id == QLatin1String("UFID")) {
        const Text owner = id3String(body, 0, 0);
        // An owner string comes first, and the identifier is whatever follows its terminator.
        const QString identifier = withoutNuls(latin1(body.sliced(qMin(owner.next, size))));
        if (owner.text.contains(QLatin1String("musicbrainz"), Qt::CaseInsensitive))
            collector.add(QStringLiteral("mbRecording"), QStringLiteral("MusicBrainz recording"), identifier, source);
        else
            collector.add(QStringLiteral("UFID:") + owner.text, QStringLiteral("Identifier (%1)").arg(owner.text),
                          identifier, source);
    } else if (id == QLatin1String("PRIV")) {
        const QString owner = id3String(body, 0, 0).text;
        // The content is private to its owner, so only the size of the frame is shown.
        collector.add(QStringLiteral("PRIV:") + owner, QStringLiteral("Private data (%1)").arg(owner), kb(size), source);
    } else if (id.startsWith(QLatin1Char('T')) || id == QLatin1String("GRP1") || id == QLatin1String("MVNM") ||
               id == QLatin1String("MVIN") || id == QLatin1String("IPLS")) {
        textFrame(collector, source, id, body);
    } else if (id.startsWith(QLatin1Char('W'))) {
        FieldLabel field = id3FrameField(id);
        if (field.key.isEmpty())
            field = {id, id};
        collector.add(field.key, field.label, withoutNuls(latin1(body)), source);
    } else {
        collector.add(QStringLiteral("id3:") + id, id, kb(size), source);
    }
}

// Accepts capitals and digits only. `id3v2` uses it to notice that it has run out of frames and
// into other bytes.
bool validIdentifier(QByteArrayView id) {
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

qint64 id3v2(ByteSource& source, Collector& collector, qint64 offset) {
    const QByteArray header = source.read(offset, 10);
    if (header.size() < 10 || !header.startsWith("ID3"))
        return offset;
    const int major = quint8(header[3]);
    const quint8 flags = quint8(header[5]);
    const qint64 size = syncsafe(header, 6);
    const qint64 end = offset + 10 + size;
    // The stored size leaves out the ten-byte header and the optional ten-byte footer of version
    // 2.4. A tag at 0 with size 2000 and a footer ends at 2020.
    const qint64 after = end + (major == 4 && (flags & 0x10) ? 10 : 0);
    // An unknown version or empty tag is still stepped over, so the caller gets the offset behind
    // it.
    if (major < 2 || major > 4 || size == 0)
        return after;
    const QString label = QStringLiteral("ID3v2.%1").arg(major);
    collector.format(label);

    const bool tagUnsync = flags & 0x80;
    ByteSource* frames = &source;
    std::unique_ptr<MemorySource> resynced;
    qint64 pos = offset + 10;
    qint64 stop = end;
    // Up to version 2.3 unsynchronisation covers the whole tag, and frame sizes count the bytes
    // before it was applied. The walk therefore runs over a restored copy, with `pos` and `stop`
    // counted from that copy's start. In version 2.4 it is undone frame by frame in `frameBody`.
    if (tagUnsync && major <= 3) {
        resynced = std::make_unique<MemorySource>(resynchronised(source.read(pos, qMin(size, kUnsyncedTagCap))));
        frames = resynced.get();
        pos = 0;
        stop = resynced->size();
    }
    if (major >= 3 && (flags & 0x40)) {
        const QByteArray extended = frames->read(pos, 4);
        if (extended.size() < 4)
            return after;
        // The version 2.3 size leaves out its own four bytes, while the 2.4 size includes them: a
        // stored 6 moves on by 10 in the first and by 6 in the second.
        pos += major == 3 ? qint64(be(extended, 0, 4)) + 4 : qint64(syncsafe(extended, 0));
    }

    const int headerSize = major == 2 ? 6 : 10;
    while (pos + headerSize <= stop) {
        const QByteArray frame = frames->read(pos, headerSize);
        // A zero where an identifier should start is padding, which runs to the end of the tag.
        if (frame.size() < headerSize || frame[0] == 0)
            break;
        const QByteArrayView rawId = QByteArrayView(frame).first(major == 2 ? 3 : 4);
        if (!validIdentifier(rawId))
            break;
        qint64 frameSize = 0;
        quint8 formatFlags = 0;
        if (major == 2) {
            frameSize = qint64(be(frame, 3, 3));
        } else {
            // Version 2.4 sizes use seven bits per byte, so a byte with its top bit set shows that
            // the writer stored a plain number. 00 00 01 80 is read as 384, and 00 00 02 01 as
            // 257.
            const bool plain = major == 3 || (quint8(frame[4]) | quint8(frame[5]) | quint8(frame[6]) | quint8(frame[7])) & 0x80;
            frameSize = plain ? qint64(be(frame, 4, 4)) : qint64(syncsafe(frame, 4));
            formatFlags = quint8(frame[9]);
        }
        const qint64 bodyStart = pos + headerSize;
        // Past this test every frame moves `pos` forward and stays within the tag, so the loop
        // ends.
        if (frameSize == 0 || frameSize > stop - bodyStart)
            break;
        QString id = latin1(rawId);
        if (major == 2)
            id = id3v22To23(id);
        // Pictures come before the size test because they have their own, larger cap and are often
        // not read whole.
        if (id == QLatin1String("APIC")) {
            pictureFrame(*frames, collector, label, major, formatFlags, tagUnsync, bodyStart, frameSize);
        } else if (frameSize > kFrameCap) {
            // Frames over the cap are listed by name and size without being read.
            collector.add(QStringLiteral("id3:") + id, id, kb(frameSize), label);
        } else if (const std::optional<QByteArray> body =
                       frameBody(frames->read(bodyStart, frameSize), major, formatFlags, tagUnsync, kFrameCap)) {
            frameEntries(collector, label, id, *body);
        }
        pos = bodyStart + frameSize;
    }
    return after;
}

void id3v1(QByteArrayView tail, Collector& collector) {
    // The block is expected at the very start of `tail`, with its marker in the first three bytes.
    if (tail.size() < 128 || !startsWith(tail, 0, "TAG"))
        return;
    const QString source = QStringLiteral("ID3v1");
    const qsizetype before = collector.tags().size();
    const auto field = [&](qsizetype from, qsizetype length) { return clean(latin1(tail.sliced(from, length))); };
    collector.add(QStringLiteral("title"), QStringLiteral("Title"), field(3, 30), source);
    collector.add(QStringLiteral("artist"), QStringLiteral("Artist"), field(33, 30), source);
    collector.add(QStringLiteral("album"), QStringLiteral("Album"), field(63, 30), source);
    collector.add(QStringLiteral("year"), QStringLiteral("Year"), field(93, 4), source);
    // A zero at 125 followed by a nonzero byte marks the variant that takes the last two comment
    // bytes for a track number; the comment then has 28 bytes, not 30.
    const bool hasTrack = tail[125] == 0 && tail[126] != 0;
    collector.add(QStringLiteral("comment"), QStringLiteral("Comment"), field(97, hasTrack ? 28 : 30), source);
    if (hasTrack)
        collector.add(QStringLiteral("track"), QStringLiteral("Track"), QString::number(quint8(tail[126])), source);
    const QString genreText = genreName(quint8(tail[127]));
    if (!genreText.isEmpty())
        collector.add(QStringLiteral("genre"), QStringLiteral("Genre"), genreText, source);
    // The format is named only if the block gave something, so one with nothing but blank fields
    // does not count.
    if (collector.tags().size() > before || !genreText.isEmpty())
        collector.format(source);
}

} // namespace parvolan::tags
