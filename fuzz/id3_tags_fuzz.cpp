// The ID3v2 reader from the start of any bytes, then ID3v1 over their last 128.

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        parvolan::tags::id3v2(source, collector, 0);
        if (source.size() >= 128)
            parvolan::tags::id3v1(source.read(source.size() - 128, 128), collector);
    });
    return 0;
}
