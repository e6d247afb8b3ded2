#include "app/services/sound_io/sample_bytes.h"

#include <cstring>

namespace parvolan {

QByteArray int16Bytes(std::span<const std::int16_t> samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size_bytes()));
}

std::vector<std::int16_t> int16View(const QByteArray& bytes) {
    std::vector<std::int16_t> samples(std::size_t(bytes.size() / 2));
    // memcpy and not a cast: a slice of a larger array may begin at an odd address, where a
    // 16-bit read is not allowed.
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(std::int16_t));
    return samples;
}

} // namespace parvolan
