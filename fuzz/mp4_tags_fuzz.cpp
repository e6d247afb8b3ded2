// The MP4 box walk and item list over any bytes.

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        parvolan::tags::mp4(source, collector);
    });
    return 0;
}
