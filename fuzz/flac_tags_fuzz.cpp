// The FLAC metadata blocks (with their Vorbis comments and pictures) after a 4-byte "fLaC".

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        parvolan::tags::flac(source, collector, 4);
    });
    return 0;
}
