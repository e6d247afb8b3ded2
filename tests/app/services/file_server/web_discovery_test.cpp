/*
 * Tests how the web server announces itself on the local network and how it lists the neighbours
 * found there. The fixture's mdns object plays the network: the tests read from it what the
 * running server published, and feed it found devices, which come back through the devices route
 * as JSON. Names sent by neighbours are cleaned on the way, and the last test checks that cleaning
 * directly.
 */
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

using namespace parvolan;
using namespace parvolan::test;

namespace {

using WebDiscoveryTest = WebServerTest;

// The server announces itself once it listens, with its name, port and TXT record, and stops
// announcing when it stops.
TEST_F(WebDiscoveryTest, TheRunningServerIsAnnouncedAndBrowses) {
    ASSERT_TRUE(mdns->published.has_value());
    EXPECT_EQ(mdns->published->name, QStringLiteral("studio"));
    EXPECT_EQ(mdns->published->type, QStringLiteral("_parvolan._tcp"));
    EXPECT_EQ(mdns->published->port, port);
    EXPECT_EQ(mdns->published->txt, (MdnsTxt{{QStringLiteral("version"), QByteArray(PARVOLAN_TEST_VERSION)},
                                             {QStringLiteral("deviceType"), "linux"},
                                             {QStringLiteral("modelName"), "studio"}}));
    EXPECT_TRUE(mdns->report);
    await(service->stopServer());
    EXPECT_FALSE(mdns->published.has_value());
    EXPECT_FALSE(mdns->report);
    ASSERT_TRUE(await(service->startServer()).has_value());
    EXPECT_TRUE(mdns->published.has_value());
    // The fixture sends its requests to this port, and a restarted server need not listen on the
    // same one.
    port = service->port();
}

TEST_F(WebDiscoveryTest, TheListShowsNeighboursWithSafeNamesAndThisComputer) {
    // 70 characters, the first of them unsafe. The 64 letters expected below show that '<' is
    // dropped before the cut; cutting first would leave 63.
    const QString longName = QStringLiteral("<") + QString(69, u'a');
    mdns->find({longName, {QStringLiteral("10.0.0.2")}, 9000, {}});
    // Nothing is left of a name made of control characters, and no port is given, so both fall
    // back: to "Unknown Device" and 9999.
    mdns->find({QStringLiteral("\x01\x02\x1f"), {QStringLiteral("10.0.0.3")}, std::nullopt, {}});
    const QByteArray token = admit(WebAccessDecision::allowView);
    const WebAnswerSeen answer = get("/api/discovered-devices", {withToken(token)});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(answer.header("expires"), "0");
    const QJsonObject body = answer.json();
    const QJsonArray devices = body.value(u"devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].toObject().value(u"deviceName").toString(), QString(64, u'a'));
    EXPECT_EQ(devices[0].toObject().value(u"url").toString(), QStringLiteral("http://10.0.0.2:9000"));
    EXPECT_EQ(devices[1].toObject().value(u"deviceName").toString(), QStringLiteral("Unknown Device"));
    EXPECT_EQ(devices[1].toObject().value(u"port").toInt(), 9999);
    EXPECT_TRUE(body.value(u"isDiscovering").toBool());
    const QJsonObject current = body.value(u"currentDevice").toObject();
    EXPECT_EQ(current.value(u"deviceName").toString(), QStringLiteral("studio"));
    EXPECT_EQ(current.value(u"ipAddress").toString(), QStringLiteral("192.168.1.5"));
    EXPECT_EQ(current.value(u"port").toInt(), port);
    EXPECT_EQ(current.value(u"url").toString(), QStringLiteral("http://192.168.1.5:%1").arg(port));
    EXPECT_TRUE(current.value(u"isCurrentDevice").toBool());
    // Milliseconds since the epoch do not fit an int, hence toInteger.
    EXPECT_EQ(current.value(u"discoveredAt").toInteger(), clock.toMSecsSinceEpoch());
}

TEST(PeerDisplayNameTest, NamesLoseUnsafeCharactersAndLength) {
    // In the first case only the angle brackets and outer spaces go; the slash stays. 63 x, a
    // space and two emoji are cut after the space, the 64th code point, which trimming then
    // removes. 62 x keep two of their three emoji: 64 code points, though 66 UTF-16 units.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("  Den <b>PC</b> "), QStringLiteral("Den bPC/b")},
        {QStringLiteral("\t\n\x7f"), QStringLiteral("Unknown Device")},
        {QString(), QStringLiteral("Unknown Device")},
        // 64 code points, counted over characters outside the basic plane, then trimmed.
        {QString(63, u'x') + QStringLiteral(" \U0001F600\U0001F600"), QString(63, u'x')},
        {QString(62, u'x') + QStringLiteral("\U0001F600\U0001F600\U0001F600"),
         QString(62, u'x') + QStringLiteral("\U0001F600\U0001F600")},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(peerDisplayName(name), shown) << name.toStdString();
}

} // namespace
