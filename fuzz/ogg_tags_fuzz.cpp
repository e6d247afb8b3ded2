// The Ogg page reader and the Vorbis, Opus and FLAC headers it finds, over any bytes.

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        parvolan::tags::ogg(source, collector, 0);
    });
    return 0;
}
