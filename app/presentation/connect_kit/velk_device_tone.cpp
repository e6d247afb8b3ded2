#include "app/presentation/connect_kit/velk_device_tone.h"

#include <array>
#include <cstdint>

namespace parvolan {

QColor VelkDeviceTone::of(const QString& key) {
    static constexpr std::array<QRgb, 8> palette{0xFFA9C8FF, 0xFFCBB9FF, 0xFFFFC4A0, 0xFFA8E6C8,
                                                 0xFFD5EA9C, 0xFF9DE1E3, 0xFFFFB6C8, 0xFFFFDE8C};
    // FNV-1a over UTF-16 code units (one step per unit), folded so the low bits mix the high ones.
    std::uint32_t hash = 0x811C9DC5u;
    for (const QChar unit : key) {
        hash ^= unit.unicode();
        hash *= 0x01000193u;
    }
    hash ^= hash >> 16;
    return QColor::fromRgba(palette[hash % palette.size()]);
}

} // namespace parvolan
