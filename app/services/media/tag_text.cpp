/*
 * Supplies the byte access, number and text decoding, and result gathering that the container
 * parsers build on. A parser reads ranges from a ByteSource, decodes them with the helpers here
 * and hands the values to a Collector, which cleans them and drops repeats. Out-of-range requests
 * give empty or zero results, whereas a device error in FileSource is thrown. Genre references are
 * expanded to names on their way into the Collector, and compressed blocks are unpacked under a
 * size limit.
 */
#include "app/services/media/tag_parsing.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/text/size_text.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace parvolan::tags {

QByteArray MemorySource::read(qint64 offset, qint64 length) {
    if (offset < 0 || offset >= m_bytes.size() || length <= 0)
        return {};
    return m_bytes.mid(offset, qMin(length, m_bytes.size() - offset));
}

// Borrows the descriptor: nothing in this class closes it, so the caller must keep it open for as
// long as reads are made.
FileSource::FileSource(int fd)
    : m_fd(fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwFileSystemError(errno, {});
    m_size = status.st_size;
}

QByteArray FileSource::read(qint64 offset, qint64 length) {
    if (offset < 0 || offset >= m_size || length <= 0)
        return {};
    const qint64 wanted = qMin(length, m_size - offset);
    QByteArray bytes(wanted, Qt::Uninitialized);
    qint64 got = 0;
    while (got < wanted) {
        // pread takes an explicit offset and leaves the descriptor's own position alone. It may
        // return fewer bytes than asked for, hence the loop.
        const ssize_t n = ::pread(m_fd, bytes.data() + got, size_t(wanted - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileSystemError(errno, {});
        }
        if (n == 0)
            break; // the file shrank since it was opened
        got += n;
    }
    // The buffer was created uninitialised, so the part that was never filled must be cut off.
    bytes.truncate(got);
    return bytes;
}

void Collector::add(const QString& key, const QString& label, const QString& value, const QString& source) {
    const QString cleaned = clean(value);
    if (cleaned.isEmpty())
        return;
    // The NUL keeps key and value apart: without it "a" + "bc" and "ab" + "c" would look alike.
    // clean() has removed every NUL from the value, so it can't blur the boundary.
    const QString seenKey = key + QChar(0) + cleaned;
    if (m_seen.contains(seenKey))
        return;
    m_seen.insert(seenKey);
    m_tags.append(AudioTag{key, label, cleaned, source});
}

void Collector::addField(const QString& key, const QString& label, const QString& value, const QString& source) {
    // Cleaned before the expansion, because a leading NUL or U+FEFF would keep "(17)" from
    // matching at the start of the text.
    add(key, label, key == QLatin1String("genre") ? genre(clean(value)) : value, source);
}

void Collector::offerPicture(quint32 type, const PictureLoader& loader) {
    if (!m_wantPicture)
        return;
    // A lower rank is better. The stored rank starts at 3, so any first offer beats it; an equal
    // rank loses, so the first of two front covers stays.
    const int rank = type == 3 ? 0 : type == 0 ? 1 : 2;
    if (rank >= m_pictureRank)
        return;
    std::optional<QByteArray> bytes = loader();
    // The rank is left as it was here, so a failed or tiny picture doesn't block a later one of
    // the same type.
    if (!bytes || bytes->size() < 64)
        return;
    m_picture = std::move(bytes);
    m_pictureRank = rank;
}

quint64 be(QByteArrayView bytes, qsizetype offset, int count) {
    // Written as a subtraction so that a huge offset can't overflow, as offset + count could.
    if (offset < 0 || count < 0 || count > 8 || offset > bytes.size() - count)
        return 0;
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[offset + i]);
    return value;
}

quint64 le(QByteArrayView bytes, qsizetype offset, int count) {
    if (offset < 0 || count < 0 || count > 8 || offset > bytes.size() - count)
        return 0;
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[offset + i]);
    return value;
}

// Joins four bytes of seven bits each, ignoring their top bits: 00 00 02 01 gives 2 * 128 + 1 =
// 257.
quint32 syncsafe(QByteArrayView bytes, qsizetype offset) {
    if (offset < 0 || offset > bytes.size() - 4)
        return 0;
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 7) | (quint8(bytes[offset + i]) & 0x7f);
    return value;
}

bool startsWith(QByteArrayView bytes, qsizetype offset, QByteArrayView text) {
    if (offset < 0 || offset > bytes.size() - text.size())
        return false;
    return bytes.sliced(offset, text.size()) == text;
}

QString latin1(QByteArrayView bytes) {
    return QString::fromLatin1(bytes);
}

QString utf8(QByteArrayView bytes) {
    return QString::fromUtf8(bytes);
}

QString utf8OrLatin1(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result in a QString makes the decoder run, which has to happen before hasError()
    // is asked. The bytes E9 20 are not valid UTF-8 and so are read as Latin-1.
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? latin1(bytes) : text;
}

QString utf16(QByteArrayView bytes, qsizetype start, qsizetype end, bool bigEndianByDefault) {
    end = qMin(end, bytes.size());
    if (start < 0 || start >= end)
        return {};
    bool bigEndian = bigEndianByDefault;
    // A byte order mark overrides the default and is skipped: FF FE 41 00 gives "A" even when
    // big-endian is the default.
    if (end - start >= 2) {
        const quint8 a = quint8(bytes[start]), b = quint8(bytes[start + 1]);
        if (a == 0xff && b == 0xfe) {
            bigEndian = false;
            start += 2;
        } else if (a == 0xfe && b == 0xff) {
            bigEndian = true;
            start += 2;
        }
    }
    QList<char16_t> units;
    units.reserve((end - start) / 2);
    // Takes whole pairs only, so an odd last byte is dropped.
    for (qsizetype i = start; i + 1 < end; i += 2) {
        const quint8 a = quint8(bytes[i]), b = quint8(bytes[i + 1]);
        units.append(bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a));
    }
    return QString::fromUtf16(units.constData(), units.size());
}

QString clean(const QString& value) {
    QString text = value;
    text.remove(QChar(0));
    text.remove(QChar(0xfeff));
    return text.trimmed();
}

QString kb(qint64 bytes) {
    // The one size rule of the window, decimal.
    return sizeText(bytes);
}

QString pictureTypeName(quint32 type) {
    static const char* const names[] = {
        "Picture", "File icon", "Other file icon", "Front cover", "Back cover", "Leaflet page", "Media",
        "Lead artist", "Artist", "Conductor", "Band", "Composer", "Lyricist", "Recording location",
        "During recording", "During performance", "Video capture", "Bright coloured fish", "Illustration",
        "Band logotype", "Publisher logotype"};
    return QString::fromLatin1(type < std::size(names) ? names[type] : names[0]);
}

QString pictureNote(quint32 type, const QString& mime, qint64 size, const QString& text) {
    QStringList parts{pictureTypeName(type)};
    if (!mime.isEmpty())
        parts.append(mime);
    if (!text.isEmpty())
        parts.append(text);
    if (size > 0)
        parts.append(kb(size));
    return parts.join(QStringLiteral("  \u00b7  "));
}

namespace {

bool wholeNumber(const QString& text, int* value) {
    // Nine digits reach at most 999999999, which fits an int; the output is written only on
    // success.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    *value = text.toInt();
    return true;
}

} // namespace

// Expands leading references and then the remaining text. "(17)(RX)Live" gives "Rock, Remix,
// Live", "(17)Rock" gives just "Rock", and a bare "17" gives "Rock". A number above 191 is kept as
// its digits.
QString genre(const QString& text) {
    static const QRegularExpression reference(QStringLiteral("^\\((\\d+|RX|CR)\\)"));
    QString rest = text.trimmed();
    QStringList names;
    for (QRegularExpressionMatch match = reference.match(rest); match.hasMatch(); match = reference.match(rest)) {
        const QString inner = match.captured(1);
        int index = -1;
        if (inner == QLatin1String("RX"))
            names.append(QStringLiteral("Remix"));
        else if (inner == QLatin1String("CR"))
            names.append(QStringLiteral("Cover"));
        else if (wholeNumber(inner, &index) && index <= 191)
            names.append(genreName(index));
        else
            names.append(inner);
        rest = rest.mid(match.capturedLength());
    }
    rest = rest.trimmed();
    int index = -1;
    if (wholeNumber(rest, &index) && index <= 191)
        names.append(genreName(index));
    else if (!rest.isEmpty() && !names.contains(rest))
        names.append(rest);
    return names.join(QStringLiteral(", "));
}

std::optional<QByteArray> inflateCapped(QByteArrayView compressed, qint64 limit) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[64 * 1024];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(qMin<qsizetype>(compressed.size(), std::numeric_limits<uInt>::max()));
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qsizetype made = qsizetype(sizeof buffer - stream.avail_out);
        // Checked before appending, so the output never exceeds the limit; exactly reaching it is
        // allowed.
        if (out.size() + made > limit) {
            status = Z_DATA_ERROR;
            break;
        }
        out.append(buffer, made);
        if (status == Z_OK && made == 0 && stream.avail_in == 0) {
            status = Z_BUF_ERROR; // the stream ended before its end mark
            break;
        }
    }
    inflateEnd(&stream);
    // Only a stream that reached its end mark counts, so partial output is never returned.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace parvolan::tags
