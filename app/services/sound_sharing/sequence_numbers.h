#pragma once

#include <cstdint>

namespace parvolan {

// Packet sequence numbers wrap, so "earlier" is decided on the circle: a is earlier than b when b
// lies less than half the number space ahead of it. Two numbers exactly half apart are unordered.
constexpr bool isEarlierSequence(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ahead = b - a;
    return ahead >= 1 && ahead <= 0x7FFFFFFFu;
}

} // namespace parvolan
