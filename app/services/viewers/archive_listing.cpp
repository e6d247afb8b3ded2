#include "app/services/viewers/archive_listing.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

[[noreturn]] void fail(ArchiveListingError::Reason reason) { throw ArchiveListingError(reason); }

Reader newReader() {
    Reader reader(archive_read_new(), &archive_read_free);
    if (!reader)
        throw std::bad_alloc();
    // The seekable ZIP reader trusts only the central directory; the streaming one would list a
    // truncated file from its local headers as if it were whole.
    archive_read_support_format_zip_seekable(reader.get());
    archive_read_support_format_tar(reader.get());
    // A filter whose library libarchive was built without would start an outside program for
    // every listing: only those it runs itself are offered.
    if (archive_zlib_version())
        archive_read_support_filter_gzip(reader.get());
    if (archive_bzlib_version())
        archive_read_support_filter_bzip2(reader.get());
    if (archive_liblzma_version())
        archive_read_support_filter_xz(reader.get());
    return reader;
}

QString entryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return QString::fromUtf8(raw);
    return {};
}

QList<ArchiveEntry> readEntries(archive* reader) {
    QList<ArchiveEntry> entries;
    while (entries.size() < ArchiveListing::kMaxEntries) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(reader, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            fail(ArchiveListingError::Reason::unreadable);
        ArchiveEntry item;
        item.name = entryName(entry);
        item.size = archive_entry_size_is_set(entry) ? std::max<la_int64_t>(archive_entry_size(entry), 0) : 0;
        item.file = archive_entry_filetype(entry) != AE_IFDIR && !item.name.endsWith(QLatin1Char('/'));
        // In a tar, going on means unpacking this entry's data to step over it; a ZIP's
        // directory says where the next entry is.
        const bool zip = (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
        // Sizes come from the file and may be anything up to the largest 64-bit number.
        const qint64 position = archive_filter_bytes(reader, 0);
        if (!zip && (position > ArchiveListing::kMaxUnpackedBytes ||
                     item.size > ArchiveListing::kMaxUnpackedBytes - position))
            fail(ArchiveListingError::Reason::tooLarge);
        entries.append(std::move(item));
    }
    return entries;
}

QList<ArchiveEntry> listOpened(archive* reader, int opened) {
    if (opened != ARCHIVE_OK)
        fail(ArchiveListingError::Reason::unreadable);
    return readEntries(reader);
}

quint64 little(const QByteArray& bytes, qsizetype at, int width) {
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

// The size of a ZIP's central directory, from its end record (and the 64-bit one it may point
// to); none when the data has no end record. `readAt` gives up to `length` bytes at `offset`.
std::optional<quint64> zipDirectorySize(qint64 size, const std::function<QByteArray(qint64, qint64)>& readAt) {
    constexpr qint64 kEndRecord = 22;
    const qint64 tailLength = std::min<qint64>(size, kEndRecord + 0xFFFF);
    const qint64 tailStart = size - tailLength;
    const QByteArray tail = readAt(tailStart, tailLength);
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4), tail.size() - kEndRecord);
    if (end < 0 || tail.size() - end < kEndRecord)
        return std::nullopt;
    const quint64 directory = little(tail, end + 12, 4);
    if (directory != 0xFFFFFFFF && little(tail, end + 16, 4) != 0xFFFFFFFF && little(tail, end + 10, 2) != 0xFFFF)
        return directory;
    // The 64-bit end record, found through the locator just before the end record.
    if (end < 20 || little(tail, end - 20, 4) != 0x07064b50)
        return directory;
    const quint64 at = little(tail, end - 20 + 8, 8);
    if (size < 56 || at > quint64(size) - 56)
        return directory;
    const QByteArray record = readAt(qint64(at), 56);
    if (record.size() < 56 || little(record, 0, 4) != 0x06064b50)
        return directory;
    return little(record, 40, 8);
}

// A ZIP is listed from its central directory alone, so its directory is what must stay within
// the bound; every other archive is read through and the whole file must.
void checkSize(qint64 size, const std::function<QByteArray(qint64, qint64)>& readAt) {
    const std::optional<quint64> directory = zipDirectorySize(size, readAt);
    if (directory ? *directory > quint64(ArchiveListing::kMaxArchiveBytes) : size > ArchiveListing::kMaxArchiveBytes)
        fail(ArchiveListingError::Reason::tooLarge);
}

} // namespace

QString ArchiveListingError::message(Reason reason) {
    switch (reason) {
    case Reason::tooLarge:
        return QStringLiteral("ZIP preview supports archives up to 50 MB. Open larger archives with another app.");
    case Reason::unreadable: break;
    }
    return QStringLiteral("Could not read this ZIP. It may be encrypted or damaged.");
}

QList<ArchiveEntry> ArchiveListing::listNow(const QString& path) {
    const QFileInfo info(path);
    // Only a regular file: a pipe or a device could make the reader wait for ever.
    if (!info.isFile())
        fail(ArchiveListingError::Reason::unreadable);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(ArchiveListingError::Reason::unreadable);
    checkSize(file.size(), [&file](qint64 offset, qint64 length) {
        return file.seek(offset) ? file.read(length) : QByteArray();
    });
    file.close();
    Reader reader = newReader();
    const QByteArray local = QFile::encodeName(path);
    return listOpened(reader.get(), archive_read_open_filename(reader.get(), local.constData(), 64 * 1024));
}

QList<ArchiveEntry> ArchiveListing::listBytes(const QByteArray& bytes) {
    checkSize(bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); });
    Reader reader = newReader();
    return listOpened(reader.get(), archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())));
}

} // namespace parvolan
