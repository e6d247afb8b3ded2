// The chunk walk of WAVE and AIFF files (format facts, INFO lists, AIFF texts, embedded ID3v2)
// over any bytes after the 12-byte form header: big-endian when they open with "FORM", as a
// file's reader decides.

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        const bool bigEndian = source.read(0, 4) == "FORM";
        parvolan::tags::chunks(source, collector, 12, bigEndian);
    });
    return 0;
}
