#include "app/services/file_server/avahi_mdns.h"
#include "app/services/file_server/device_discovery_service.h"
#include "app/services/file_server/web_discovery_feature.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// What a tool prints once it has finished, or nothing when it did not finish in time.
std::optional<QString> runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!runUntil([&] { return process.state() == QProcess::NotRunning; }, 20'000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The web server as "studio" on 10.77.0.1 (interface `interface`), announced through the real
// daemon, and running.
struct AnnouncedServer {
    explicit AnnouncedServer(const QString& interface)
        : store(folder.filePath(QStringLiteral("settings.json")))
        , server(optionsFor(interface, store), {}, nullptr)
        , feature(std::make_shared<WebDiscoveryFeature>(server, std::make_unique<AvahiMdns>())) {
        server.addFeature(feature);
    }
    static FileServerOptions optionsFor(QString interface, SettingsStore& store) {
        FileServerOptions options;
        options.interfaces = [interface] { return NetworkInterfaceAddresses{{interface, QStringLiteral("10.77.0.1")}}; };
        options.hostName = [] { return QStringLiteral("studio"); };
        options.store = &store;
        return options;
    }
    // The neighbour the daemon found under that name, if any.
    std::optional<DiscoveredDevice> found(const QString& name) const {
        for (const DiscoveredDevice& device : feature->discovery().discoveredDevices()) {
            if (device.deviceName == name)
                return device;
        }
        return std::nullopt;
    }

    QTemporaryDir folder;
    SettingsStore store;
    FileServerService server;
    std::shared_ptr<WebDiscoveryFeature> feature;
};

// Against a real mDNS daemon on a private bus and a network of its own (tests/lan/mdns_daemon.sh
// makes them): the server is announced as other machines' tools see it, and finds a neighbour.
TEST(MdnsDaemonTest, TheServerIsAnnouncedAndFindsANeighbour) {
    if (qEnvironmentVariable("PARVOLAN_MDNS_DAEMON") != u"1")
        GTEST_SKIP() << "needs the mDNS daemon that tests/lan/mdns_daemon.sh starts";
    AnnouncedServer studio(QStringLiteral("d0"));
    FileServerService& server = studio.server;
    ASSERT_TRUE(await(server.startServer()).has_value());

    // Each resolved line: "=;interface;IPv4;name;type;domain;host;address;port;txt".
    QString seen;
    bool announced = false;
    for (int attempt = 0; attempt < 30 && !announced; ++attempt) {
        if (attempt > 0)
            runUntil([] { return false; }, 1'000); // the daemon probes the name before it answers
        seen = runTool(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), QStringLiteral("_parvolan._tcp")})
                   .value_or(QString());
        announced = seen.contains(u"=;") && seen.contains(u";studio;_parvolan._tcp;local;");
    }
    ASSERT_TRUE(announced) << seen.toStdString();
    const QString line = seen.split(u'\n').filter(QStringLiteral(";studio;_parvolan._tcp;")).filter(QStringLiteral("=;")).first();
    EXPECT_TRUE(line.contains(u";10.77.0.1;9999;")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"deviceType=linux\"")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"modelName=studio\"")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"version=")) << line.toStdString();

    QProcess neighbour;
    neighbour.start(QStringLiteral("avahi-publish"),
                    {QStringLiteral("-s"), QStringLiteral("Attic"), QStringLiteral("_parvolan._tcp"),
                     QStringLiteral("8123"), QStringLiteral("deviceType=linux")});
    const auto attic = [&] { return studio.found(QStringLiteral("Attic")); };
    const bool found = runUntil([&] { return attic().has_value(); }, 30'000);
    neighbour.kill();
    neighbour.waitForFinished();
    ASSERT_TRUE(found);
    EXPECT_EQ(attic()->url, QStringLiteral("http://10.77.0.1:8123"));
    EXPECT_EQ(attic()->metadata.value(QStringLiteral("deviceType")), QStringLiteral("linux"));
    // Its own announcement is not a neighbour.
    EXPECT_EQ(studio.feature->discovery().discoveredDevices().size(), 1);
    await(server.stopServer());
}

// Run by tests/lan/mdns_two_hosts.sh only: this side is h1 with its own daemon; the other host's
// daemon announces "Attic" and keeps what `avahi-browse` shows there in the note "seen".
TEST(MdnsDaemonTest, DISABLED_SeenFromAnotherHost) {
    const QString notes = qEnvironmentVariable("PARVOLAN_LAN_DIR");
    ASSERT_FALSE(notes.isEmpty());
    AnnouncedServer studio(QStringLiteral("eth0"));
    FileServerService& server = studio.server;
    ASSERT_TRUE(await(server.startServer()).has_value());

    // The other host's view: "=;interface;IPv4;name;type;domain;host;address;port;txt".
    QString line;
    const auto seenThere = [&] {
        QFile seen(notes + QStringLiteral("/seen"));
        if (!seen.open(QIODevice::ReadOnly))
            return false;
        const QStringList lines = QString::fromUtf8(seen.readAll())
                                      .split(u'\n')
                                      .filter(QStringLiteral(";studio;_parvolan._tcp;local;"))
                                      .filter(QStringLiteral("=;"));
        if (lines.isEmpty())
            return false;
        line = lines.first();
        return true;
    };
    ASSERT_TRUE(runUntil(seenThere, 45'000));
    EXPECT_TRUE(line.contains(u";10.77.0.1;9999;")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"deviceType=linux\"")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"modelName=studio\"")) << line.toStdString();
    EXPECT_TRUE(line.contains(u"\"version=" PARVOLAN_TEST_VERSION "\"")) << line.toStdString();

    // And this side finds the other host's neighbour at that host's address.
    const auto attic = [&] { return studio.found(QStringLiteral("Attic")); };
    ASSERT_TRUE(runUntil([&] { return attic().has_value(); }, 45'000));
    EXPECT_EQ(attic()->url, QStringLiteral("http://10.77.0.2:8123"));
    await(server.stopServer());
}

} // namespace

namespace {

// No daemon on the bus (or no bus): said once however often the server starts, no error, and
// the announcement is still wanted for when a daemon comes.
TEST(AvahiMdnsTest, WithoutADaemonItSaysSoOnce) {
    if (qEnvironmentVariable("PARVOLAN_MDNS_DAEMON") == u"1")
        GTEST_SKIP() << "a daemon runs here";
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/parvolan-test-bus");
    QList<LogRecord> records;
    LoggingService::setSink([&](const LogRecord& record) { records << record; });
    {
        DeviceDiscoveryService discovery(std::make_unique<AvahiMdns>());
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(discovery.registerService(QStringLiteral("studio"), {}));
            EXPECT_TRUE(discovery.startDiscovery());
            drainEvents();
            discovery.stopDeviceDiscovery();
            discovery.unregisterService();
        }
    }
    LoggingService::setSink({});
    if (saved.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    QStringList lines;
    int errors = 0;
    for (const LogRecord& record : records) {
        lines << record.line;
        errors += record.level >= 1000 ? 1 : 0;
    }
    EXPECT_EQ(lines.filter(QStringLiteral("No mDNS daemon")).size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(errors, 0) << lines.join(u'\n').toStdString();
}

} // namespace
