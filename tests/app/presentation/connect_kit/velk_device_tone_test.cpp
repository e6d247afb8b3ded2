#include "app/presentation/connect_kit/velk_device_tone.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkDeviceToneTest, KnownKeysPickTheirPaletteEntry) {
    EXPECT_EQ(VelkDeviceTone::of(QString()).rgba(), 0xFFCBB9FFu);
    EXPECT_EQ(VelkDeviceTone::of(QStringLiteral("abc")).rgba(), 0xFFD5EA9Cu);
    // Code units, not bytes: a key outside Latin-1 still lands on one stable entry.
    EXPECT_EQ(VelkDeviceTone::of(QStringLiteral("fp:\u00e9\u4e2d")), VelkDeviceTone::of(QStringLiteral("fp:\u00e9\u4e2d")));
}

} // namespace
} // namespace parvolan
