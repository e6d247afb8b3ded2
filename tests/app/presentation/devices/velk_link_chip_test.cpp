// The link chip's kinds.

#include "app/presentation/devices/velk_link_chip.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkLinkFaceTest, TheCableWinsThenTheDirectLinkThenWifi) {
    struct Case {
        bool cable;
        bool direct;
        VelkLinkFace::Kind kind;
        const char* label;
        const char* spoken;
        bool special;
    };
    // These are all four combinations of the two flags. The last row expects exactly what the
    // second does: with a cable, the direct link changes neither the label nor the spoken text.
    // Wi-Fi, the result when neither flag is set, is the one kind not marked special.
    const Case cases[] = {
        {false, false, VelkLinkFace::Kind::wifi, "Wi-Fi", "Over Wi-Fi", false},
        {true, false, VelkLinkFace::Kind::cable, "Cable", "By cable", true},
        {false, true, VelkLinkFace::Kind::direct, "Direct", "Over the phone's own Wi-Fi", true},
        {true, true, VelkLinkFace::Kind::cable, "Cable", "By cable", true},
    };
    for (const Case& c : cases) {
        const VelkLinkFace face = VelkLinkFace::of(c.cable, c.direct);
        // A failure prints the two flags side by side, so "01" means direct without cable.
        EXPECT_EQ(face.kind, c.kind) << c.cable << c.direct;
        EXPECT_EQ(face.label, QString::fromUtf8(c.label));
        EXPECT_EQ(face.spoken, QString::fromUtf8(c.spoken));
        EXPECT_EQ(face.special, c.special);
    }
}

} // namespace
} // namespace parvolan
