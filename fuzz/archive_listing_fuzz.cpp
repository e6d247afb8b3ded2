// The archive listing on any bytes: a damaged archive ends in ArchiveListingError and nothing
// else, and a listing never holds more than its bound of entries.

#include "app/services/viewers/archive_listing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QList<ArchiveEntry> entries = ArchiveListing::listBytes(bytes);
        if (entries.size() > ArchiveListing::kMaxEntries)
            std::abort();
        for (const ArchiveEntry& entry : entries) {
            if (entry.size < 0)
                std::abort();
        }
    } catch (const ArchiveListingError&) {
    }
    return 0;
}
