// The link chip's kinds, and following a live client's roads.

#include "app/presentation/connect/velk_link_chip.h"

#include "app/services/peer/client/secure_peer_client.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Runs all four mixes of the two inputs. With cable and direct both set the cable must win, so the
// last row expects the same face as the second.
TEST(VelkLinkFaceTest, TheCableWinsThenTheDirectLinkThenWifi) {
    struct Case {
        bool cable;
        bool direct;
        VelkLinkFace::Kind kind;
        const char* label;
        const char* spoken;
        bool special;
    };
    const Case cases[] = {
        {false, false, VelkLinkFace::Kind::wifi, "Wi-Fi", "Over Wi-Fi", false},
        {true, false, VelkLinkFace::Kind::cable, "Cable", "By cable", true},
        {false, true, VelkLinkFace::Kind::direct, "Direct", "Over the phone's own Wi-Fi", true},
        {true, true, VelkLinkFace::Kind::cable, "Cable", "By cable", true},
    };
    for (const Case& c : cases) {
        const VelkLinkFace face = VelkLinkFace::of(c.cable, c.direct);
        EXPECT_EQ(face.kind, c.kind) << c.cable << c.direct;
        EXPECT_EQ(face.label, QString::fromUtf8(c.label));
        EXPECT_EQ(face.spoken, QString::fromUtf8(c.spoken));
        EXPECT_EQ(face.special, c.special);
    }
}

TEST(VelkClientRoadsTest, FollowsTheRoadsOfAClientAndKnowsNothingWithoutOne) {
    VelkClientRoads roads;
    roads.follow(nullptr);
    EXPECT_FALSE(roads.known());
    EXPECT_FALSE(roads.face());

    const QString fingerprint(64, QLatin1Char('a'));
    // Both 64-character values go into the address in one arg call, so text inside the first can't
    // be taken for a place marker of the second.
    auto client = std::make_shared<SecurePeerClient>(
        QStringLiteral("https://127.0.0.1:45678/velk-peer#fp=%1&code=%2").arg(fingerprint, QString(64, QLatin1Char('c'))));
    roads.follow(client);
    ASSERT_TRUE(roads.face());
    EXPECT_EQ(roads.face()->kind, VelkLinkFace::Kind::wifi);

    QSignalSpy changed(&roads, &VelkClientRoads::changed);
    client->useCable(45679);
    // Asks for at least one signal, not exactly one, so the client may report a single change in
    // several steps.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(roads.face()->kind, VelkLinkFace::Kind::cable);
    // Taking the cable port away must bring the face back to Wi-Fi, without following the client
    // again.
    client->useCable(std::nullopt);
    EXPECT_EQ(roads.face()->kind, VelkLinkFace::Kind::wifi);

    // Another client replaces the first: the first one's roads no longer reach the chip.
    roads.follow(nullptr);
    // The test still holds the client, so its road can change after it was dropped. The chip must
    // stay without a known client.
    client->useCable(45679);
    EXPECT_FALSE(roads.known());
}

} // namespace
} // namespace parvolan
