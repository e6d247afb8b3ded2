/*
 * Checks how linked devices, devices heard nearby, remembered devices and ids being paired are
 * merged into one list of row maps. Linked devices come first as "device" rows; a heard device
 * follows as a "nearby" row unless it is this computer or already has a linked row. The merge is
 * tested as a function of its sources alone, while the set of ids being paired is tested on an
 * object that holds it between calls.
 */
#include "app/presentation/desktop/velk_device_rows.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Each heard device claims the platform android, so the "computer" flags expected below come from
// the linked devices' own platforms.
HeardDevice peer(const QString& id, const QString& fingerprint, const QString& name) {
    HeardDevice heard;
    heard.id = id;
    heard.fingerprint = fingerprint;
    heard.name = name;
    heard.platform = QStringLiteral("android");
    return heard;
}

// Joins kind and name, as in "nearby:Laptop", so that one comparison covers which rows exist,
// their order and which source each came from.
QStringList names(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows)
        out << row.toMap().value("kind").toString() + ":" + row.toMap().value("name").toString();
    return out;
}

} // namespace

TEST(VelkDeviceRows, HeardDevicesLeaveOutThisComputerAndConnectedOnes) {
    LinkedDevice byKey;
    byKey.name = QStringLiteral("Tablet");
    // The key is itself the id under which the tablet is heard, which is enough to drop the heard
    // entry.
    byKey.key = QStringLiteral("id-tablet");
    byKey.platform = QStringLiteral("linux");
    LinkedDevice bySession;
    bySession.name = QStringLiteral("Phone");
    bySession.key = QStringLiteral("session:abc");
    bySession.hasSession = true;
    // The key "session:abc" matches nothing heard, so the phone is recognized by this id instead.
    bySession.sessionDeviceId = QStringLiteral("id-phone");
    bySession.health = PeerHealth::reconnecting;

    const QList<HeardDevice> heard = {
        peer("id-own", "ABCDEF", "This one"),
        peer("id-tablet", "11", "Tablet heard"),
        peer("id-phone", "22", "Phone heard"),
        peer("id-new", "33", "Laptop"),
    };
    // This computer's fingerprint is given as "abcdef" but heard as "ABCDEF", so the match has to
    // ignore case. Of four heard devices one goes by fingerprint, one by key and one by session
    // device id, which leaves Laptop. The heard names differ from the linked ones, so the list
    // also shows that the linked name wins.
    const QVariantList rows = VelkDeviceRows::rowsOf({{byKey, bySession}, heard, {}, QStringLiteral("abcdef"), {}});
    EXPECT_EQ(names(rows), (QStringList{"device:Tablet", "device:Phone", "nearby:Laptop"}));

    const QVariantMap tablet = rows.at(0).toMap();
    EXPECT_TRUE(tablet.value("computer").toBool());
    EXPECT_EQ(tablet.value("dot").toString(), "success");
    const QVariantMap phone = rows.at(1).toMap();
    EXPECT_EQ(phone.value("subtitle").toString(), "Reconnecting");
    EXPECT_EQ(phone.value("dot").toString(), "warning");
    EXPECT_EQ(rows.at(2).toMap().value("subtitle").toString(), "Nearby");
}

TEST(VelkDeviceRows, AQuietDeviceWithoutAClientIsNotConnected) {
    LinkedDevice quiet;
    quiet.name = QStringLiteral("Old phone");
    quiet.away = true;
    // With std::nullopt this computer's own fingerprint is not known, and the rows must still be
    // built.
    const QVariantMap row = VelkDeviceRows::rowsOf({{quiet}, {}, {}, std::nullopt, {}}).first().toMap();
    EXPECT_EQ(row.value("subtitle").toString(), "Not connected");
    EXPECT_EQ(row.value("dot").toString(), "textTertiary");
    EXPECT_TRUE(VelkDeviceRows::rowsOf({}).isEmpty());
}

// What a row offers decides its menu and its tap: pairing again with a device that lost our
// link, Access… for a device holding a session here, Forget only with a known id.
TEST(VelkDeviceRows, RowsCarryWhatTheirMenusAndTapsNeed) {
    LinkedDevice browsing; // we hold a link to it
    browsing.key = QStringLiteral("fp:aa");
    browsing.name = QStringLiteral("Laptop");
    browsing.open = true;
    browsing.fingerprint = QStringLiteral("AA");
    browsing.deviceId = QStringLiteral("id-laptop");
    browsing.mine = PeerPermission::edit;
    browsing.theirs = PeerPermission::edit;
    browsing.platform = QStringLiteral("macos");
    LinkedDevice visitor; // it browses this computer only, and is heard nearby
    visitor.key = QStringLiteral("session:1");
    visitor.name = QStringLiteral("Phone");
    visitor.hasSession = true;
    visitor.sessionDeviceId = QStringLiteral("id-phone");
    RememberedDevice knownTablet;
    knownTablet.id = QStringLiteral("id-tablet");
    RememberedDevice allowedPhone;
    allowedPhone.id = QStringLiteral("id-phone");
    // This stored permission is what turns on "always" in the phone's row; the laptop has no
    // remembered entry and stays without it.
    allowedPhone.allow = QStringLiteral("read");
    allowedPhone.fp = QStringLiteral("22");

    VelkDeviceRows::Sources sources;
    sources.devices = {browsing, visitor};
    // The phone is heard as well as linked, so three heard devices yield only two nearby rows.
    sources.heard = {peer("id-phone", "22", "Phone heard"), peer("id-tablet", "33", "Tablet"),
                     peer("id-watch", "44", "Watch")};
    sources.known = {knownTablet, allowedPhone};
    sources.connecting = {QStringLiteral("id-watch")};
    const QVariantList rows = VelkDeviceRows::rowsOf(sources);
    ASSERT_EQ(names(rows), (QStringList{"device:Laptop", "device:Phone", "nearby:Tablet", "nearby:Watch"}));

    const QVariantMap laptop = rows.at(0).toMap();
    EXPECT_EQ(laptop.value("subtitle").toString(), "Both can edit");
    // The laptop is not among the heard devices, so its peerId is empty although its deviceId is
    // known. The phone is heard under its session's device id and carries both.
    EXPECT_EQ(laptop.value("peerId").toString(), "");
    EXPECT_EQ(laptop.value("deviceId").toString(), "id-laptop");
    // A link that we hold to the laptop does not count as a session of the laptop here.
    EXPECT_FALSE(laptop.value("hasSession").toBool());
    EXPECT_TRUE(laptop.value("computer").toBool());
    EXPECT_TRUE(laptop.value("chip").toBool());
    EXPECT_FALSE(laptop.value("always").toBool());

    const QVariantMap phone = rows.at(1).toMap();
    EXPECT_EQ(phone.value("peerId").toString(), "id-phone");
    EXPECT_EQ(phone.value("deviceId").toString(), "id-phone");
    EXPECT_TRUE(phone.value("hasSession").toBool());
    EXPECT_TRUE(phone.value("always").toBool());

    // A remembered id adds "Known device" to the subtitle and fills deviceId, although the tablet
    // is not linked.
    const QVariantMap tablet = rows.at(2).toMap();
    EXPECT_EQ(tablet.value("subtitle").toString(), "Nearby · Known device");
    EXPECT_TRUE(tablet.value("known").toBool());
    EXPECT_EQ(tablet.value("deviceId").toString(), "id-tablet");

    const QVariantMap watch = rows.at(3).toMap();
    // Pairing in progress replaces the "Nearby" subtitle.
    EXPECT_EQ(watch.value("subtitle").toString(), "Connecting…");
    EXPECT_TRUE(watch.value("connecting").toBool());
    EXPECT_EQ(watch.value("deviceId").toString(), "") << "an unknown device has nothing to forget";
}

// A second begin for the same id is refused until endConnecting releases it, while another id is
// not held up. Each begin that returns true therefore needs its end, on failure too, or that
// device could not be paired again.
TEST(VelkDeviceRows, OnePairingAtATimePerDevice) {
    VelkDeviceRows rows(nullptr, nullptr);
    EXPECT_TRUE(rows.beginConnecting(QStringLiteral("id-watch")));
    EXPECT_FALSE(rows.beginConnecting(QStringLiteral("id-watch")));
    EXPECT_TRUE(rows.beginConnecting(QStringLiteral("id-other")));
    rows.endConnecting(QStringLiteral("id-watch"));
    EXPECT_TRUE(rows.beginConnecting(QStringLiteral("id-watch")));
}
