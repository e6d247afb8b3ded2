#include "app/services/viewers/archive_listing.h"

#include "app/services/viewers/zip_central_directory.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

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
    // ZIPs are listed from their central directory before this reader is made; the streaming
    // ZIP reader would list a truncated file from its local headers as if it were whole.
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
        // Going on means unpacking this entry's data to step over it. Sizes come from the file
        // and may be anything up to the largest 64-bit number.
        const qint64 position = archive_filter_bytes(reader, 0);
        if (position > ArchiveListing::kMaxUnpackedBytes || item.size > ArchiveListing::kMaxUnpackedBytes - position)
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

// A ZIP is listed from its central directory alone, so its directory is what must stay within
// the bound; every other archive is read through and the whole file must. None when the file
// is not a ZIP.
std::optional<QList<ArchiveEntry>> listZip(qint64 size, const ZipCentralDirectory::ReadAt& readAt) {
    const std::optional<ZipCentralDirectory::Place> place = ZipCentralDirectory::locate(size, readAt);
    if (place && place->size > quint64(ArchiveListing::kMaxArchiveBytes))
        fail(ArchiveListingError::Reason::tooLarge);
    if (!place && size > ArchiveListing::kMaxArchiveBytes)
        fail(ArchiveListingError::Reason::tooLarge);
    if (!place)
        return std::nullopt;
    // An end record whose directory is not there is a damaged ZIP, or a chance match in some
    // other archive, which the other readers then try.
    return ZipCentralDirectory::entries(ZipCentralDirectory::read(*place, readAt), *place, ArchiveListing::kMaxEntries);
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
    // Unbuffered: the directory is read once, straight into the bytes that are walked.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(ArchiveListingError::Reason::unreadable);
    std::optional<QList<ArchiveEntry>> zip = listZip(file.size(), [&file](qint64 offset, qint64 length) {
        return file.seek(offset) ? file.read(length) : QByteArray();
    });
    if (zip)
        return std::move(*zip);
    file.close();
    Reader reader = newReader();
    const QByteArray local = QFile::encodeName(path);
    return listOpened(reader.get(), archive_read_open_filename(reader.get(), local.constData(), 64 * 1024));
}

QList<ArchiveEntry> ArchiveListing::listBytes(const QByteArray& bytes) {
    std::optional<QList<ArchiveEntry>> zip =
        listZip(bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); });
    if (zip)
        return std::move(*zip);
    Reader reader = newReader();
    return listOpened(reader.get(), archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())));
}

} // namespace parvolan
