/*
 * Unpacks a ZIP held in memory with libarchive. The constructor walks the entry headers once to
 * collect the names; each read then opens a new reader over the same bytes, since a reader only
 * moves forward, and walks again to the wanted entry. What is unpacked adds to one running total
 * that outlives the call, so earlier reads leave less for later ones.
 */
#include "app/services/content_reader/zip_parts.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace parvolan {

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only the reader that starts from the central directory: the streaming one would trust local
// headers, which a damaged or crafted file can make disagree with the directory.
Archive openZip(const QByteArray& bytes) {
    Archive reader(archive_read_new(), &archive_read_free);
    if (!reader)
        throw std::bad_alloc();
    archive_read_support_format_zip_seekable(reader.get());
    // libarchive reads from this memory without copying it, so the bytes must outlive the reader.
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
        return Archive(nullptr, &archive_read_free);
    return reader;
}

QString entryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return QString::fromUtf8(raw);
    return {};
}

} // namespace

ZipParts::ZipParts(QByteArray bytes)
    : m_bytes(std::move(bytes)) {
    Archive reader = openZip(m_bytes);
    if (!reader)
        return;
    while (m_names.size() < kMaxEntries) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            break;
        m_names.append(entryName(entry));
        // Set only once an entry's header has been read, so an archive with no entries counts as
        // not opened.
        m_opened = true;
    }
}

// 200 times the packed size, within a floor and a ceiling: 50,000 bytes may unpack to the floor of
// 16,777,216, 1,000,000 bytes to 200,000,000, and 2,000,000 bytes to the ceiling of 268,435,456.
qint64 ZipParts::totalAllowance() const {
    return std::min(kMaxTotalBytes, std::max(kSmallAllowance, qint64(m_bytes.size()) * kMaxRatio));
}

bool ZipParts::read(const QString& name, const Sink& sink) {
    if (!m_opened || !has(name))
        return false;
    Archive reader = openZip(m_bytes);
    if (!reader)
        return false;
    for (int seen = 0; seen < kMaxEntries; ++seen) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF || result < ARCHIVE_WARN)
            return false;
        // Of several entries with the same name, the first is the one read.
        if (entryName(entry) != name)
            continue;
        char block[65536];
        qint64 part = 0;
        bool first = true;
        while (part < kMaxPartBytes && m_unpacked < totalAllowance()) {
            const qint64 room = std::min({qint64(sizeof block), kMaxPartBytes - part, totalAllowance() - m_unpacked});
            const la_ssize_t got = archive_read_data(reader.get(), block, size_t(room));
            // An error after at least one block has reached the sink still counts as read.
            if (got < 0)
                return !first;
            if (got == 0)
                return true;
            first = false;
            part += got;
            m_unpacked += got;
            if (!sink(QByteArrayView(block, got)))
                return true;
        }
        return true;
    }
    return false;
}

} // namespace parvolan
