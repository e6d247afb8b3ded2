#include "app/services/viewers/zip_central_directory.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace parvolan {

namespace {

constexpr qint64 kEndRecord = 22;
constexpr qint64 kEnd64Record = 56;
constexpr qint64 kEnd64Locator = 20;
constexpr qsizetype kHeader = 46;
constexpr quint32 kHeaderSignature = 0x02014b50;
constexpr quint32 kNarrowUnknown = 0xFFFFFFFF;
constexpr quint16 kZip64Extra = 0x0001;
constexpr quint16 kUnicodePathExtra = 0x7075;
constexpr qsizetype kLocalHeader = 30;
constexpr int kHostMsDos = 0;
constexpr int kHostUnix = 3;
constexpr quint32 kUnixTypeMask = 0170000;
constexpr quint32 kUnixFolder = 0040000;
constexpr quint32 kMsDosFolder = 0x10;

[[noreturn]] void damaged() { throw ArchiveListingError(ArchiveListingError::Reason::unreadable); }

// Little-endian fields; the caller has checked that `width` bytes are there.
quint64 little(const char* at, int width) {
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | uchar(at[i]);
    return value;
}

quint64 little(const QByteArray& bytes, qsizetype at, int width) { return little(bytes.constData() + at, width); }

// The 64-bit values of a ZIP64 extra field, present only for the fields whose 32-bit slot is
// full, in this order.
struct Wide {
    bool size = false;
    bool compressed = false;
    bool offset = false;
};

struct Extras {
    std::optional<quint64> size;
    std::optional<quint64> offset;
    std::optional<QString> unicodeName;
};

Extras readExtras(const char* at, qsizetype length, Wide wide, const QByteArray& storedName) {
    Extras extras;
    while (length >= 4) {
        const auto id = quint16(little(at, 2));
        const auto size = qsizetype(little(at + 2, 2));
        if (size > length - 4)
            damaged();
        const char* data = at + 4;
        if (id == kZip64Extra) {
            qsizetype used = 0;
            auto next = [&](bool present) -> std::optional<quint64> {
                if (!present)
                    return std::nullopt;
                if (size - used < 8)
                    damaged();
                const quint64 value = little(data + used, 8);
                used += 8;
                return value;
            };
            extras.size = next(wide.size);
            next(wide.compressed);
            extras.offset = next(wide.offset);
        } else if (id == kUnicodePathExtra && size >= 5 && data[0] == 1) {
            // The name in UTF-8, good only while the stored name is the one it was made for.
            const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(storedName.constData()), uInt(storedName.size())));
            if (crc == quint32(little(data + 1, 4)))
                extras.unicodeName = QString::fromUtf8(data + 5, size - 5);
        }
        at += 4 + size;
        length -= 4 + size;
    }
    return extras;
}

bool isFolder(const QString& name, int host, quint32 external) {
    if (name.endsWith(QLatin1Char('/')))
        return true;
    if (host == kHostUnix)
        return ((external >> 16) & kUnixTypeMask) == kUnixFolder;
    return host == kHostMsDos && (external & kMsDosFolder) != 0;
}

} // namespace

std::optional<ZipCentralDirectory::Place> ZipCentralDirectory::locate(qint64 fileSize, const ReadAt& readAt) {
    const qint64 tailLength = std::min<qint64>(fileSize, kEndRecord + 0xFFFF);
    Place place;
    place.tailStart = fileSize - tailLength;
    place.tail = readAt(place.tailStart, tailLength);
    const QByteArray& tail = place.tail;
    if (tail.size() < kEndRecord)
        return std::nullopt;
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4), tail.size() - kEndRecord);
    if (end < 0)
        return std::nullopt;
    // A ZIP split over several disks cannot be listed from one file.
    const quint64 disk = little(tail, end + 4, 2);
    const quint64 directoryDisk = little(tail, end + 6, 2);
    if ((disk != 0 && disk != 0xFFFF) || (directoryDisk != 0 && directoryDisk != 0xFFFF))
        return std::nullopt;
    quint64 size = little(tail, end + 12, 4);
    quint64 stated = little(tail, end + 16, 4);
    qint64 directoryEnd = place.tailStart + end;
    const bool narrowFull = size == kNarrowUnknown || stated == kNarrowUnknown || little(tail, end + 10, 2) == 0xFFFF;
    // The 64-bit end record, found through the locator just before the end record.
    if (narrowFull && end >= kEnd64Locator && little(tail, end - kEnd64Locator, 4) == 0x07064b50) {
        const quint64 at = little(tail, end - kEnd64Locator + 8, 8);
        if (fileSize >= kEnd64Record && at <= quint64(fileSize - kEnd64Record)) {
            const QByteArray record = readAt(qint64(at), kEnd64Record);
            if (record.size() == kEnd64Record && little(record, 0, 4) == 0x06064b50) {
                size = little(record, 40, 8);
                stated = little(record, 48, 8);
                directoryEnd = qint64(at);
            }
        }
    }
    place.size = size;
    // The directory ends where the end record begins; what the end record says its start is
    // differs from that only by data prepended to the whole archive.
    if (size > quint64(directoryEnd))
        place.start = -1;
    else
        place.start = directoryEnd - qint64(size);
    place.shift = place.start >= 0 && stated <= quint64(place.start) ? place.start - qint64(stated) : 0;
    return place;
}

QByteArray ZipCentralDirectory::read(const Place& place, const ReadAt& readAt) {
    if (place.start < 0)
        return {};
    if (place.start >= place.tailStart)
        return place.tail.mid(place.start - place.tailStart, qsizetype(place.size));
    return readAt(place.start, qint64(place.size));
}

std::optional<QList<ArchiveEntry>> ZipCentralDirectory::entries(const QByteArray& directory, const Place& place,
                                                                int maxEntries) {
    if (place.start < 0 || quint64(directory.size()) != place.size)
        return std::nullopt;
    if (directory.isEmpty())
        return QList<ArchiveEntry>();
    if (directory.size() < 4 || little(directory, 0, 4) != kHeaderSignature)
        return std::nullopt;
    QList<ArchiveEntry> entries;
    qsizetype at = 0;
    while (at < directory.size() && entries.size() < maxEntries) {
        if (directory.size() - at < kHeader || little(directory, at, 4) != kHeaderSignature)
            damaged();
        const char* header = directory.constData() + at;
        const int host = int(little(header + 5, 1));
        const quint64 narrowSize = little(header + 24, 4);
        const quint64 compressed = little(header + 20, 4);
        const auto nameLength = qsizetype(little(header + 28, 2));
        const auto extraLength = qsizetype(little(header + 30, 2));
        const auto commentLength = qsizetype(little(header + 32, 2));
        const auto external = quint32(little(header + 38, 4));
        const quint64 narrowOffset = little(header + 42, 4);
        if (directory.size() - at - kHeader < nameLength + extraLength + commentLength)
            damaged();
        const QByteArray storedName(header + kHeader, nameLength);
        const Extras extras =
            readExtras(header + kHeader + nameLength, extraLength,
                       Wide{narrowSize == kNarrowUnknown, compressed == kNarrowUnknown, narrowOffset == kNarrowUnknown},
                       storedName);
        // Every entry's own header lies before the directory: one that points past it belongs
        // to a file cut short or made up, which the directory alone must not pass off as whole.
        const quint64 offset = extras.offset.value_or(narrowOffset);
        const auto statedStart = quint64(place.start - place.shift);
        if (statedStart < kLocalHeader || offset > statedStart - kLocalHeader)
            damaged();
        ArchiveEntry item;
        // Without its UTF-8 flag a name is in whatever the writer used; UTF-8 is the best guess
        // on this system, and the text is only shown, never used as a path.
        item.name = extras.unicodeName ? *extras.unicodeName : QString::fromUtf8(storedName);
        const quint64 size = extras.size.value_or(narrowSize);
        item.size = size > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(size);
        item.file = !isFolder(item.name, host, external);
        entries.append(std::move(item));
        at += kHeader + nameLength + extraLength + commentLength;
    }
    return entries;
}

} // namespace parvolan
