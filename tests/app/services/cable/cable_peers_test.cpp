// The library's side of the host's cable: the table of phones the host's events shape, and the
// file speed tests the host asks for.

#include "app/services/cable/cable_peers.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

using namespace parvolan;

// Feeds host events in by hand and counts the changed signal, so the running totals show which
// events altered the table or were announced.
TEST(CablePeersTest, EventsShapeTheTableOfCablePeers) {
    CablePeers cables(nullptr);
    int told = 0;
    QObject::connect(&cables, &CablePeers::changed, [&] { ++told; });
    std::optional<std::pair<int, std::optional<QString>>> bench;
    cables.handle({{"type", "bench"}, {"mb", 20}}); // no listener yet: nothing
    QObject::connect(&cables, &CablePeers::benchAsked, [&](int mb, std::optional<QString> only) { bench = {mb, only}; });

    cables.handle({{"type", "up"}, {"fp", "A"}, {"port", 1001}, {"id", "ia"}, {"name", "Pixel"},
                   {"pl", "android"}, {"f", QVariantList{"inbox", 3, "audio"}}});
    cables.handle({{"type", "up"}, {"fp", "B"}, {"port", 1002}});
    cables.handle({{"type", "up"}, {"fp", "A"}, {"port", 1003}}); // replaces, keeps its place
    // Each of these lacks something an event needs: the port is absent, zero or text, the
    // fingerprint is absent, or the type is unknown or absent. None may signal, so the count stays
    // at the three valid events before them.
    for (const QVariantMap& dropped : {QVariantMap{{"type", "up"}, {"fp", "C"}}, QVariantMap{{"type", "up"}, {"fp", "C"}, {"port", 0}},
                                       QVariantMap{{"type", "up"}, {"fp", "C"}, {"port", "9"}},
                                       QVariantMap{{"type", "up"}, {"port", 9}}, QVariantMap{{"type", "what"}},
                                       QVariantMap{{"port", 9}}})
        cables.handle(dropped);
    EXPECT_EQ(told, 3);
    ASSERT_EQ(cables.peers().size(), 2);
    EXPECT_EQ(cables.peers().at(0).fingerprint, QStringLiteral("A"));
    EXPECT_EQ(cables.peers().at(0).port, 1003);
    // A second "up" replaces the whole entry and does not merge into it: the id "ia" from the
    // first event is gone because the later one did not give any.
    EXPECT_FALSE(cables.peers().at(0).id);
    EXPECT_EQ(cables.portFor(QStringLiteral("B")), 1002);
    EXPECT_EQ(cables.portFor(QStringLiteral("b")), std::nullopt) << "fingerprints match exactly";

    // The feature list mixes in a number; entries that are not text are dropped and the others
    // keep their order.
    cables.handle({{"type", "up"}, {"fp", "D"}, {"port", 1004}, {"id", "id"}, {"f", QVariantList{"inbox", 3, "audio"}}});
    EXPECT_EQ(cables.peers().at(2).features, (QStringList{"inbox", "audio"}));
    EXPECT_TRUE(cables.hasDevice(QStringLiteral("id")));
    EXPECT_FALSE(cables.hasDevice(std::nullopt));

    // The count is 5 after the peer D and this event: a waiting phone is announced through the
    // same signal.
    cables.handle({{"type", "waiting"}, {"name", "Pixel"}, {"waits", "allow"}});
    EXPECT_EQ(told, 5);
    // A "down" for an unknown fingerprint still signals, but takes nothing out of the table.
    cables.handle({{"type", "down"}, {"fp", "nobody"}});
    EXPECT_EQ(told, 6);
    EXPECT_EQ(cables.peers().size(), 3);
    cables.handle({{"type", "down"}, {"fp", "B"}});
    EXPECT_EQ(cables.peers().size(), 2);
    // Without a fingerprint, "down" means all peers and empties the table.
    cables.handle({{"type", "down"}});
    EXPECT_TRUE(cables.peers().isEmpty());

    cables.handle({{"type", "bench"}, {"mb", 20}, {"only", ""}});
    EXPECT_EQ(bench, (std::pair<int, std::optional<QString>>{20, std::nullopt}));
    cables.handle({{"type", "bench"}, {"mb", 7}, {"only", "wifi"}});
    EXPECT_EQ(bench, (std::pair<int, std::optional<QString>>{7, QStringLiteral("wifi")}));
    // Clears the last request so that a stale {7, wifi} cannot hide whether the next event was
    // taken. Its size is text instead of a number, so no request is raised.
    bench.reset();
    cables.handle({{"type", "bench"}, {"mb", "7"}});
    EXPECT_FALSE(bench);
}
