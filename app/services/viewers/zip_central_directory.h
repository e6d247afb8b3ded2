#pragma once

#include "app/services/viewers/archive_listing.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

namespace parvolan {

// A ZIP's table of contents read on its own: the end record at the file's end says where the
// central directory lies, and the directory is read in one piece and walked in memory. A ZIP of
// thousands of entries costs two reads of the file, never one per entry.
class ZipCentralDirectory {
public:
    // Up to `length` bytes at `offset` of the file; fewer (or none) when the file ends first.
    using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

    struct Place {
        // Where the directory starts in the file, and its length. Data prepended to the archive
        // (a self-extracting stub) moves it from where the end record says it starts.
        qint64 start = 0;
        quint64 size = 0;
        // How far the file's offsets are moved by that prepended data.
        qint64 shift = 0;
        // The file's last bytes as read to find the end record: a small directory is in them.
        QByteArray tail;
        qint64 tailStart = 0;
    };

    // The directory's place, from the end record (and the 64-bit end record it may point to);
    // none when the file has no end record of a single-part ZIP.
    static std::optional<Place> locate(qint64 fileSize, const ReadAt& readAt);

    // The directory's bytes: taken from the tail when it lies there, else one read.
    static QByteArray read(const Place& place, const ReadAt& readAt);

    // The first `maxEntries` entries of `directory`, in its order. None when the bytes are not
    // there or do not begin as a central directory (a damaged ZIP, or an end record found by
    // chance in some other file); throws ArchiveListingError (unreadable) when they begin as one
    // and are damaged.
    static std::optional<QList<ArchiveEntry>> entries(const QByteArray& directory, const Place& place, int maxEntries);
};

} // namespace parvolan
