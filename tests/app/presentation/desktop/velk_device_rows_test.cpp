#include "app/presentation/desktop/velk_device_rows.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

HeardDevice peer(const QString& id, const QString& fingerprint, const QString& name) {
    HeardDevice heard;
    heard.id = id;
    heard.fingerprint = fingerprint;
    heard.name = name;
    heard.platform = QStringLiteral("android");
    return heard;
}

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
    byKey.key = QStringLiteral("id-tablet");
    byKey.platform = QStringLiteral("linux");
    LinkedDevice bySession;
    bySession.name = QStringLiteral("Phone");
    bySession.key = QStringLiteral("session:abc");
    bySession.hasSession = true;
    bySession.sessionDeviceId = QStringLiteral("id-phone");
    bySession.health = PeerHealth::reconnecting;

    const QList<HeardDevice> heard = {
        peer("id-own", "ABCDEF", "This one"),
        peer("id-tablet", "11", "Tablet heard"),
        peer("id-phone", "22", "Phone heard"),
        peer("id-new", "33", "Laptop"),
    };
    const QVariantList rows = VelkDeviceRows::rowsOf({byKey, bySession}, heard, QStringLiteral("abcdef"));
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
    const QVariantMap row = VelkDeviceRows::rowsOf({quiet}, {}, std::nullopt).first().toMap();
    EXPECT_EQ(row.value("subtitle").toString(), "Not connected");
    EXPECT_EQ(row.value("dot").toString(), "textTertiary");
    EXPECT_TRUE(VelkDeviceRows::rowsOf({}, {}, std::nullopt).isEmpty());
}
