// Received picture units as another device may send them, into the decoder a view uses: any
// bytes decode to a picture of a sane size or to nothing.

#include "host/screen/h264_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan::screen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One decoder for the run, as a view keeps one: state left by earlier units is part of what
    // later ones meet.
    static H264Decoder decoder;
    const QByteArray unit(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto picture = decoder.decode(unit); picture && (picture->width() > 8192 || picture->height() > 8192))
        std::abort();
    return 0;
}
