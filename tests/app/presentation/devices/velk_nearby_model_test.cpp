/*
 * Checks how devices heard on the network and remembered ones become one strip of bubbles, and how
 * that strip follows time and connections. The static merge() and ago() are tested with tables of
 * input and expected output. The model itself gets a source made of functions that read the test's
 * local variables, so changing a variable changes what the next entries() call returns. Its timer
 * comes from a test clock that moves when a test advances it, so no test here waits for real time.
 */
#include "app/presentation/devices/velk_nearby_model.h"
#include "tests/app/presentation/pairing/connect_test_clock.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace parvolan;

namespace {

// Three different fingerprints of 64 characters each, two characters repeated 32 times.
const QString kFpA = QStringLiteral("aa").repeated(32);
const QString kFpB = QStringLiteral("bb").repeated(32);
const QString kFpC = QStringLiteral("cc").repeated(32);

// Every device made here has the same address and port, so tests tell them apart by id,
// fingerprint and name.
HeardDevice heard(QString id, QString fingerprint, QString name = QStringLiteral("Heard")) {
    HeardDevice peer;
    peer.id = std::move(id);
    peer.fingerprint = std::move(fingerprint);
    peer.name = std::move(name);
    peer.address = QStringLiteral("192.168.1.30");
    peer.port = 45678;
    return peer;
}

// A fingerprint of nullopt means the device was remembered without a certificate. Leaving out the
// last argument gives an invalid date, that is, a device never seen.
RememberedDevice known(QString id, std::optional<QString> fingerprint, QString name = QStringLiteral("Known"),
                  QDateTime last = {}) {
    RememberedDevice device;
    device.id = std::move(id);
    device.fp = std::move(fingerprint);
    device.name = std::move(name);
    device.last = std::move(last);
    return device;
}

struct Row {
    QString key;
    bool nearby;
    bool operator==(const Row&) const = default;
};
// gtest finds this function by the type of its argument, so it has to stay in the same namespace
// as Row. It makes a failed comparison print keys instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.key.toStdString() << (row.nearby ? " nearby" : " away");
}

std::vector<Row> rows(const QList<VelkNearbyEntry>& entries) {
    std::vector<Row> out;
    for (const VelkNearbyEntry& entry : entries)
        out.push_back({entry.key, entry.nearby});
    return out;
}

TEST(VelkNearbyModelTest, MergesHeardAndRememberedDevices) {
    struct Case {
        const char* what;
        QList<HeardDevice> heard;
        QList<RememberedDevice> known;
        std::vector<Row> expected;
    };
    // A matched device takes the key of the remembered one: "new" with certificate A shows as
    // "old". When p1 is heard with B but remembered with A, the id does not match them; the
    // remembered one keeps "p1" and the heard one becomes "fp:" and B. In the case of two
    // remembered devices with certificate A, k2 is paired with the heard k2 by id and certificate
    // first, which leaves k1 for x.
    const std::vector<Case> cases{
        {"nothing", {}, {}, {}},
        {"a remembered device heard under its id and certificate",
         {heard(QStringLiteral("p1"), kFpA)}, {known(QStringLiteral("p1"), kFpA)}, {{QStringLiteral("p1"), true}}},
        {"heard under a new id: the certificate matches",
         {heard(QStringLiteral("new"), kFpA)}, {known(QStringLiteral("old"), kFpA)}, {{QStringLiteral("old"), true}}},
        {"same id, new certificate, remembered without one: matched by id",
         {heard(QStringLiteral("p1"), kFpB)}, {known(QStringLiteral("p1"), std::nullopt)}, {{QStringLiteral("p1"), true}}},
        {"same id, new certificate, remembered with another: shown twice",
         {heard(QStringLiteral("p1"), kFpB)}, {known(QStringLiteral("p1"), kFpA)},
         {{QStringLiteral("fp:") + kFpB, true}, {QStringLiteral("p1"), false}}},
        {"two heard with one id and no remembered device",
         {heard(QStringLiteral("p1"), kFpA), heard(QStringLiteral("p1"), kFpB)}, {},
         {{QStringLiteral("p1"), true}, {QStringLiteral("fp:") + kFpB, true}}},
        {"the exact match wins over a certificate-only match, whatever the order",
         {heard(QStringLiteral("x"), kFpA), heard(QStringLiteral("k2"), kFpA)},
         {known(QStringLiteral("k1"), kFpA), known(QStringLiteral("k2"), kFpA)},
         {{QStringLiteral("k1"), true}, {QStringLiteral("k2"), true}}},
        {"heard ones come first, remembered ones keep their order",
         {heard(QStringLiteral("h"), kFpC)}, {known(QStringLiteral("k1"), kFpA), known(QStringLiteral("k2"), kFpB)},
         {{QStringLiteral("h"), true}, {QStringLiteral("k1"), false}, {QStringLiteral("k2"), false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows(VelkNearbyModel::merge(c.heard, c.known)), c.expected) << c.what;
}

TEST(VelkNearbyModelTest, KeysStayUniqueWhenEveryFormIsTaken) {
    // The same beacon three times over (a relay, a second interface): each still gets a bubble
    // of its own.
    const QList<HeardDevice> peers{heard(QStringLiteral("p1"), kFpA), heard(QStringLiteral("p1"), kFpA),
                                  heard(QStringLiteral("p1"), kFpA), heard(QStringLiteral("p1"), kFpA)};
    const QList<VelkNearbyEntry> entries = VelkNearbyModel::merge(peers, {});
    QSet<QString> keys;
    for (const VelkNearbyEntry& entry : entries)
        keys.insert(entry.key);
    // Four equal beacons must give four keys. The first three take the id, the fingerprint form
    // and both joined; for the fourth, the test asks only that its key differs from the others.
    EXPECT_EQ(keys.size(), 4);
    EXPECT_EQ(entries[0].key, QStringLiteral("p1"));
    EXPECT_EQ(entries[1].key, QStringLiteral("fp:") + kFpA);
    EXPECT_EQ(entries[2].key, QStringLiteral("p1 fp:") + kFpA);
}

// A computer's bubble and the pairing sheet it opens draw a computer; a phone, or a device that
// said nothing of what it is, a phone.
TEST(VelkNearbyModelTest, AComputerIsToldApartFromAPhone) {
    test::ConnectTestClock clock;
    QList<HeardDevice> peers{heard(QStringLiteral("desk"), kFpA), heard(QStringLiteral("phone"), kFpB),
                             heard(QStringLiteral("quiet"), kFpC)};
    // The third device is left without a platform to cover the one that said nothing.
    peers[0].platform = QStringLiteral("linux");
    peers[1].platform = QStringLiteral("android");
    // The functions give, in order, the heard, remembered and connected devices, whether the strip
    // is visible, and the time. They capture by reference, so peers and clock are declared before
    // the model and outlive it.
    VelkNearbySource source{[&] { return peers; }, [] { return QList<RememberedDevice>(); },
                            [] { return QList<LinkedDevice>(); }, [] { return true; }, [&] { return clock.now(); }};
    VelkNearbyModel model(source, clock.make());
    QStringList computers;
    for (const QVariant& row : model.entries())
        if (row.toMap().value("computer").toBool())
            computers << row.toMap().value("key").toString();
    EXPECT_EQ(computers, QStringList{QStringLiteral("desk")});
    EXPECT_TRUE(model.target(QStringLiteral("desk")).value("computer").toBool());
    EXPECT_FALSE(model.target(QStringLiteral("phone")).value("computer").toBool());
}

TEST(VelkNearbyModelTest, ConnectedDevicesLeaveTheStripAndComeBack) {
    test::ConnectTestClock clock;
    QList<HeardDevice> peers{heard(QStringLiteral("p1"), kFpA, QStringLiteral("Phone"))};
    // Last seen 59 minutes ago, so that one more minute on the clock crosses from minutes to
    // hours.
    QList<RememberedDevice> remembered{known(QStringLiteral("k9"), kFpB, QStringLiteral("Laptop"), clock.now().addSecs(-59 * 60))};
    QList<LinkedDevice> connected;
    bool visible = false;
    VelkNearbySource source{[&] { return peers; }, [&] { return remembered; }, [&] { return connected; },
                            [&] { return visible; }, [&] { return clock.now(); }};
    VelkNearbyModel model(source, clock.make());

    QVariantList entries = model.entries();
    ASSERT_EQ(entries.size(), 2);
    const QVariantMap phone = entries[0].toMap();
    EXPECT_EQ(phone.value("state").toString(), QStringLiteral("Nearby"));
    EXPECT_EQ(phone.value("spoken").toString(), QStringLiteral("Phone, nearby, tap to connect"));
    // The phone was heard but never remembered, so there is nothing to forget; the laptop is the
    // opposite case.
    EXPECT_FALSE(phone.value("canForget").toBool());
    const QVariantMap laptop = entries[1].toMap();
    EXPECT_EQ(laptop.value("state").toString(), QStringLiteral("Last seen\n59 min ago"));
    EXPECT_EQ(laptop.value("spoken").toString(), QStringLiteral("Laptop, not nearby, last seen 59 minutes ago"));
    EXPECT_TRUE(laptop.value("canForget").toBool());
    EXPECT_EQ(model.target(QStringLiteral("p1")).value("address").toString(), QStringLiteral("192.168.1.30"));
    // The laptop is remembered but not heard, so there is no address to connect to and its target
    // is empty.
    EXPECT_TRUE(model.target(QStringLiteral("k9")).isEmpty());

    // Claimed by key, by "fp:" and by the client's certificate alike.
    for (const QString& key : {QStringLiteral("p1"), QStringLiteral("fp:") + kFpA, QStringLiteral("other")}) {
        // The first two rounds match the phone by key alone, with no fingerprint set. In the third
        // the key "other" matches nothing, and the open device's fingerprint takes the phone out
        // instead. Each time only the laptop is left.
        LinkedDevice device;
        device.key = key;
        device.open = key == QLatin1String("other");
        device.fingerprint = device.open ? kFpA : QString();
        connected = {device};
        ASSERT_EQ(model.entries().size(), 1) << key.toStdString();
        EXPECT_EQ(model.entries()[0].toMap().value("key").toString(), QStringLiteral("k9"));
    }
    connected.clear();
    // No signal tells the model about the change: entries() reads the source again on each call.
    EXPECT_EQ(model.entries().size(), 2);

    // The minute timer keeps "last seen" current.
    int rebuilds = 0;
    QObject::connect(&model, &VelkNearbyModel::changed, [&] { ++rebuilds; });
    // One interval brings the laptop from 59 to 60 minutes, so the timer has to fire exactly once
    // and the text turns to "1 h ago".
    clock.advance(VelkNearbyModel::kRefreshMs);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(model.entries()[1].toMap().value("state").toString(), QStringLiteral("Last seen\n1 h ago"));

    // Off screen it stops; shown again, it refreshes at once and keeps its minute.
    model.setShown(false);
    // A remaining time of -1 means the timer is stopped, which is why five more intervals leave
    // the count at 1.
    EXPECT_EQ(clock.timer(0).remaining(), -1);
    clock.advance(5 * VelkNearbyModel::kRefreshMs);
    EXPECT_EQ(rebuilds, 1);
    model.setShown(true);
    // The text may be long out of date after a time off screen, so being shown signals a change at
    // once. The timer then starts a full interval again.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(clock.timer(0).remaining(), VelkNearbyModel::kRefreshMs);

    // A remembered device never seen reads "Not nearby".
    remembered = {known(QStringLiteral("k9"), kFpB, QStringLiteral("Laptop"))};
    EXPECT_EQ(model.entries()[1].toMap().value("state").toString(), QStringLiteral("Not nearby"));

    EXPECT_FALSE(model.visible());
    visible = true;
    EXPECT_TRUE(model.visible());
}

TEST(VelkNearbyModelTest, LastSeenReadsInWholeUnits) {
    // A fixed time keeps the expected date "on 7 Mar" the same on whatever day the test runs.
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0));
    struct Case {
        qint64 secondsAgo;
        QString brief;
        QString full;
    };
    // The rows sit on both sides of each change of unit, and parts of a unit are dropped: 59 * 60
    // + 59 seconds is still 59 minutes, and one second more is an hour. Days are counted as
    // elapsed time, not by the calendar: 23 hours before noon is already the day before, yet it
    // reads in hours. "Yesterday" runs from 24 hours to just under 48, and from seven full days on
    // the date is shown.
    const std::vector<Case> cases{
        {59, QStringLiteral("just now"), QStringLiteral("just now")},
        {60, QStringLiteral("1 min ago"), QStringLiteral("1 minute ago")},
        {59 * 60 + 59, QStringLiteral("59 min ago"), QStringLiteral("59 minutes ago")},
        {60 * 60, QStringLiteral("1 h ago"), QStringLiteral("1 hour ago")},
        {23 * 3600 + 3599, QStringLiteral("23 h ago"), QStringLiteral("23 hours ago")},
        {24 * 3600, QStringLiteral("yesterday"), QStringLiteral("yesterday")},
        {47 * 3600 + 3599, QStringLiteral("yesterday"), QStringLiteral("yesterday")},
        {6 * 86400 + 86399, QStringLiteral("6 days ago"), QStringLiteral("6 days ago")},
        {7 * 86400, QStringLiteral("on 7 Mar"), QStringLiteral("on 7 Mar")},
    };
    for (const Case& c : cases) {
        // The offset is negative because ago() takes the earlier time first and the current time
        // second.
        const auto [brief, full] = VelkNearbyModel::ago(now.addSecs(-c.secondsAgo), now);
        EXPECT_EQ(brief, c.brief) << c.secondsAgo;
        EXPECT_EQ(full, c.full) << c.secondsAgo;
    }
}

} // namespace
