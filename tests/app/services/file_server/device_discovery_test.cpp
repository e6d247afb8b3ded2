/*
 * Drives the discovery service with a fake multicast DNS facility, a clock the tests move by hand
 * and a log sink that keeps each line. A test starts browsing, plays services into the fake, and
 * the callback the fake kept from that browse carries them into the service's table. What came of
 * it is read back as short "name address:port" strings, as JSON or as logged text. Browsing has to
 * start first, since the fake drops services found while no browse is active.
 */
#include "app/core/log/logging_service.h"
#include "app/services/file_server/device_discovery_service.h"
#include "tests/app/services/file_server/fake_mdns.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class DeviceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto facility = std::make_unique<FakeMdns>();
        // Kept before the move below, because the service holds the fake from then on; the pointer
        // is good only while discovery lives.
        mdns = facility.get();
        DeviceDiscoveryOptions options;
        // Reads the member at each call, so moving clock in a test changes the service's idea of
        // now at once.
        options.now = [this] { return clock; };
        discovery = std::make_unique<DeviceDiscoveryService>(std::move(facility), options);
        LoggingService::setSink([this](const LogRecord& record) { lines << record.line; });
    }
    // The sink is shared by the whole process and holds this fixture. It goes before the members
    // do: lines is declared after discovery and so dies first, and a line logged while the service
    // is destroyed would land in a dead list.
    void TearDown() override { LoggingService::setSink({}); }

    // A port of nullopt stands for a service that was resolved without one.
    static MdnsService service(QString name, QStringList addresses, std::optional<quint16> port,
                               QList<QPair<QString, std::optional<QByteArray>>> txt = {}) {
        return MdnsService{std::move(name), std::move(addresses), port, std::move(txt)};
    }
    // The table in its own order, so a comparison checks the order of rows as well as their
    // content.
    QStringList keys() const {
        QStringList out;
        for (const DiscoveredDevice& device : discovery->discoveredDevices())
            out << QStringLiteral("%1 %2:%3").arg(device.deviceName, device.ipAddress).arg(device.port);
        return out;
    }
    bool logged(const QString& text) const {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.contains(text); });
    }

    // The odd 123 milliseconds would show up a time cut to whole seconds.
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    FakeMdns* mdns = nullptr;
    std::unique_ptr<DeviceDiscoveryService> discovery;
    QStringList lines;
};

TEST_F(DeviceDiscoveryTest, FoundServicesFillTheTableByAddressAndPort) {
    // Registering first gives the service a name of its own, by which the "studio" found below is
    // left out.
    ASSERT_TRUE(discovery->registerService(QStringLiteral("studio"), {}));
    ASSERT_TRUE(discovery->startDiscovery());
    EXPECT_EQ(mdns->browsedType, QStringLiteral("_parvolan._tcp"));
    mdns->find(service(QStringLiteral("den"), {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.9")}, std::nullopt));
    mdns->find(service(QStringLiteral("attic"), {QStringLiteral("10.0.0.3")}, 8000));
    // The same address on another port is a device of its own.
    mdns->find(service(QStringLiteral("attic-2"), {QStringLiteral("10.0.0.3")}, 8001));
    mdns->find(service(QStringLiteral("nowhere"), {}, 9999));
    mdns->find(service(QStringLiteral("studio"), {QStringLiteral("10.0.0.1")}, 9999)); // this computer
    mdns->find(service(QString(), {QStringLiteral("10.0.0.4")}, 9999));
    clock = clock.addSecs(5);
    // Found again: replaced in its place, seen later.
    mdns->find(service(QStringLiteral("den renamed"), {QStringLiteral("10.0.0.2")}, std::nullopt));

    EXPECT_EQ(keys(), (QStringList{QStringLiteral("den renamed 10.0.0.2:9999"), QStringLiteral("attic 10.0.0.3:8000"),
                                   QStringLiteral("attic-2 10.0.0.3:8001"),
                                   QStringLiteral("Unknown Device 10.0.0.4:9999")}));
    const DiscoveredDevice den = discovery->discoveredDevices().first();
    EXPECT_EQ(den.url, QStringLiteral("http://10.0.0.2:9999"));
    EXPECT_EQ(den.discoveredAt, clock);
    EXPECT_FALSE(den.isCurrentDevice);
    EXPECT_TRUE(logged(QStringLiteral("Service has no addresses: nowhere")));
    EXPECT_EQ(den.toJson().value(u"discoveredAt").toInteger(), clock.toMSecsSinceEpoch());
}

TEST_F(DeviceDiscoveryTest, TxtValuesThatAreNotTextAreLeftOut) {
    ASSERT_TRUE(discovery->startDiscovery());
    // The bytes c3 a9 are valid UTF-8 and arrive as "é"; ff fe is not valid UTF-8, and "flag" has
    // no value at all.
    mdns->find(service(QStringLiteral("den"), {QStringLiteral("10.0.0.2")}, 9999,
                       {{QStringLiteral("version"), QByteArray("1.2")},
                        {QStringLiteral("modelName"), QByteArray("Caf\xc3\xa9")},
                        {QStringLiteral("broken"), QByteArray("\xff\xfe")},
                        {QStringLiteral("flag"), std::nullopt}}));
    const QJsonObject metadata = discovery->discoveredDevices().value(0).toJson().value(u"metadata").toObject();
    EXPECT_EQ(metadata, (QJsonObject{{QStringLiteral("version"), QStringLiteral("1.2")},
                                     {QStringLiteral("modelName"), QStringLiteral("Café")}}));
}

// Forgotten only after more than ten whole minutes unseen; one found again stays.
TEST_F(DeviceDiscoveryTest, TheSweepForgetsDevicesUnseenForTenMinutes) {
    ASSERT_TRUE(discovery->startDiscovery());
    mdns->find(service(QStringLiteral("quiet"), {QStringLiteral("10.0.0.2")}, 9999));
    mdns->find(service(QStringLiteral("chatty"), {QStringLiteral("10.0.0.3")}, 9999));
    clock = clock.addSecs(300);
    mdns->find(service(QStringLiteral("chatty"), {QStringLiteral("10.0.0.3")}, 9999));
    clock = clock.addSecs(300);
    discovery->sweep();
    // Here "quiet" was last seen exactly 600 seconds ago and "chatty" 300.
    EXPECT_EQ(keys().size(), 2) << "600 seconds is not yet stale";
    clock = clock.addMSecs(1'000);
    discovery->sweep();
    // One second more makes 601 for "quiet", which goes, and 301 for "chatty", which stays.
    EXPECT_EQ(keys(), QStringList{QStringLiteral("chatty 10.0.0.3:9999")});
    EXPECT_TRUE(logged(QStringLiteral("Removing stale device: quiet")));
    // Browsing stops: the table stays.
    discovery->stopDeviceDiscovery();
    EXPECT_FALSE(discovery->isDiscovering());
    EXPECT_EQ(keys().size(), 1);
}

TEST_F(DeviceDiscoveryTest, RegistrationAndBrowseStartOnceAndReportRefusal) {
    EXPECT_TRUE(discovery->registerService(QStringLiteral("studio"), {{QStringLiteral("k"), "v"}}, 4321));
    EXPECT_FALSE(discovery->registerService(QStringLiteral("other"), {}));
    EXPECT_TRUE(logged(QStringLiteral("Service already registered")));
    // The second registration was turned down by the service itself and did not reach the
    // facility.
    EXPECT_EQ(mdns->publishCalls, 1);
    EXPECT_EQ(mdns->published->name, QStringLiteral("studio"));
    EXPECT_EQ(mdns->published->port, 4321);
    EXPECT_TRUE(discovery->startDiscovery());
    EXPECT_FALSE(discovery->startDiscovery());
    EXPECT_TRUE(logged(QStringLiteral("Discovery already active")));
    discovery->unregisterService();
    EXPECT_FALSE(mdns->published.has_value());
    // Both must have ended before the next part, or the calls would be turned down as already
    // active and not by the facility.
    discovery->stopDeviceDiscovery();

    // A facility that refuses leaves both unset, so a later start may try again.
    mdns->refuse = true;
    EXPECT_FALSE(discovery->registerService(QStringLiteral("studio"), {}));
    EXPECT_FALSE(discovery->startDiscovery());
    EXPECT_FALSE(discovery->isRegistered());
    EXPECT_FALSE(discovery->isDiscovering());
    EXPECT_TRUE(logged(QStringLiteral("Failed to register mDNS service")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to start discovery")));
}

} // namespace
