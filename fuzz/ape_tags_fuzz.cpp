// The APEv2 item list over any bytes, its footer taken from their last 32 bytes as a file's
// reader finds it before an ID3v1 tail.

#include "fuzz/tag_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::fuzz::readTags(data, size, [](parvolan::tags::ByteSource& source, parvolan::tags::Collector& collector) {
        const qint64 end = source.size();
        if (end >= 32)
            parvolan::tags::ape(source, collector, source.read(end - 32, 32), end);
    });
    return 0;
}
