// The audio packet decoder on any bytes another device could send. A fault is a crash, a sanitizer
// report, a packet of the wrong size, or a packet that does not encode back to the very bytes it
// was read from (every header byte is checked or carried, so nothing is left to chance).

#include "app/services/sound_sharing/audio_packet.h"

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
    const std::optional<AudioPacket> packet = AudioPacket::decode(bytes);
    if (!packet)
        return 0;
    check(packet->channels == 1 || packet->channels == 2);
    check(packet->samples.size() == std::size_t(packet->channels) * kPacketFrames);
    check(packet->stream >= 0 && packet->stream <= 255);
    check(bytes.size() == AudioPacket::sizeFor(packet->channels));
    check(packet->encode() == bytes);
    // One byte more or less is never a packet.
    check(!AudioPacket::decode(bytes.chopped(1)));
    check(!AudioPacket::decode(bytes + '\0'));
    return 0;
}
