#pragma once

#include <QByteArray>

#include <cstdint>
#include <span>
#include <vector>

namespace parvolan {

// Samples cross the host channel as byte arrays in this machine's byte order.
QByteArray int16Bytes(std::span<const std::int16_t> samples);

// The 16-bit samples of a received byte array; a trailing odd byte is no sample. The bytes are
// copied out, so an array that starts at an odd address inside a shared buffer reads the same.
std::vector<std::int16_t> int16View(const QByteArray& bytes);

} // namespace parvolan
