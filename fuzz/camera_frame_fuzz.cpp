// The picture frame readers on any bytes another device could send. A fault is a crash, a
// sanitizer report, a side frame also taken for a camera frame, or a frame that does not encode
// back to the bytes it was read from (less the bits the reader does not look at).

#include "app/services/picture_sharing/camera_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<CameraSide> side = CameraSide::decode(bytes)) {
        check(!CameraFrame::decode(bytes));
        check(side->kind >= 0 && side->kind <= 255 && side->stream >= 0 && side->stream <= 255);
        check(!side->payload.isEmpty());
        check(side->encode() == bytes);
        return 0;
    }
    const std::optional<CameraFrame> frame = CameraFrame::decode(bytes);
    if (!frame)
        return 0;
    check(frame->stream >= 0 && frame->stream <= 255);
    check(frame->seq >= 0 && frame->seq <= 0xFFFF'FFFFLL);
    check(frame->width >= 0 && frame->width <= 0xFFFF && frame->height >= 0 && frame->height <= 0xFFFF);
    check(frame->turns >= 0 && frame->turns <= 3);
    check(frame->payload.size() == bytes.size() - CameraFrame::kHeaderSize && !frame->payload.isEmpty());
    check(frame->wire() == bytes);
    QByteArray known = bytes;
    known[3] = char(quint8(known[3]) & 0x03);
    known[21] = char(quint8(known[21]) & 0x83);
    CameraFrame rebuilt = *frame;
    rebuilt.raw.reset();
    check(rebuilt.encode() == known);
    return 0;
}
