/*
 * Checks the text side of DLNA casting without a network: device descriptions, search replies,
 * clock texts and SOAP messages are given as literal bytes and compared with literal results. Two
 * helpers join XML fragments into descriptions, and the parse tests resolve those against one
 * fixed description address. Several tests walk a table in which an empty optional means that the
 * parser must give nothing. The SOAP tests go both ways, from arguments to escaped XML and from an
 * answer back to plain values. No test leaves state for another, so their order does not matter.
 */
#include "app/services/cast/dlna_documents.h"

#include "tests/support/deep_input.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

const QUrl kLocation(QStringLiteral("http://192.168.1.40:49152/description.xml"));

// The fragments are joined raw, so callers pass finished markup. urlBase lands before the device
// element and device before the service list, which means that a reader meets both ahead of the
// services.
QByteArray description(const QByteArray& urlBase, const QByteArray& services, const QByteArray& device = {}) {
    return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)" + urlBase +
           R"(<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>)" + device +
           "<serviceList>" + services + "</serviceList></device></root>";
}

// The control text is not escaped, so the entity case can pass /av&x; and have the reader meet a
// real entity reference.
QByteArray service(const QString& type, const QByteArray& control) {
    return "<service><serviceType>" + type.toUtf8() + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
}

TEST(DlnaDeviceTest, ParsesDescriptions) {
    const QByteArray names = "<friendlyName> Living room </friendlyName><modelName>TV 9</modelName><UDN>uuid:tv-1</UDN>";
    const QByteArray all = service(DlnaService::kAvTransport, "/upnp/control/AVTransport1") +
                           service(DlnaService::kRenderingControl, "RenderingControl/ctrl") +
                           service(DlnaService::kConnectionManager, "/cm");
    // avTransport doubles as the verdict: when it is empty the whole description must be refused
    // and the other two are not compared. When it is set, an empty rendering or connection means
    // that the device is kept without that service.
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QString> avTransport;
        std::optional<QString> rendering;
        std::optional<QString> connection;
    };
    const Case cases[] = {
        {"relative controls against the description", description({}, all, names),
         "http://192.168.1.40:49152/upnp/control/AVTransport1", "http://192.168.1.40:49152/RenderingControl/ctrl",
         "http://192.168.1.40:49152/cm"},
        {"URLBase on the same host", description("<URLBase>http://192.168.1.40:8080/dev/</URLBase>", all, names),
         "http://192.168.1.40:8080/upnp/control/AVTransport1", "http://192.168.1.40:8080/dev/RenderingControl/ctrl",
         "http://192.168.1.40:8080/cm"},
        {"relative URLBase is ignored", description("<URLBase>dev/</URLBase>", all, names),
         "http://192.168.1.40:49152/upnp/control/AVTransport1", "http://192.168.1.40:49152/RenderingControl/ctrl",
         "http://192.168.1.40:49152/cm"},
        {"prefixed elements", R"(<r:root xmlns:r="urn:schemas-upnp-org:device-1-0"><r:device><r:serviceList><r:service>)"
                              R"(<r:serviceType>urn:schemas-upnp-org:service:AVTransport:1</r:serviceType>)"
                              R"(<r:controlURL>/av</r:controlURL></r:service></r:serviceList></r:device></r:root>)",
         "http://192.168.1.40:49152/av", {}, {}},
        {"no AVTransport: not a renderer", description({}, service(DlnaService::kRenderingControl, "/rc")), {}, {}, {}},
        {"AVTransport on another host: refused",
         description({}, service(DlnaService::kAvTransport, "http://127.0.0.1:631/admin")), {}, {}, {}},
        {"URLBase on another host: refused", description("<URLBase>http://10.0.0.9/</URLBase>", all), {}, {}, {}},
        {"control elsewhere, others kept",
         description({}, service(DlnaService::kAvTransport, "/av") +
                             service(DlnaService::kRenderingControl, "https://192.168.1.40/rc")),
         "http://192.168.1.40:49152/av", {}, {}},
        {"not XML", "<root><device>", {}, {}, {}},
        {"entity declarations go nowhere",
         R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><root><device><serviceList>)" +
             service(DlnaService::kAvTransport, "/av&x;") + "</serviceList></device></root>",
         "http://192.168.1.40:49152/av&x;", {}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<DlnaDevice> device = DlnaDevice::parse(c.text, kLocation);
        // Both optionals are opened below, so they have to agree first; a mismatch ends the test
        // here.
        ASSERT_EQ(device.has_value(), c.avTransport.has_value()) << c.name;
        if (!device)
            continue;
        EXPECT_EQ(device->avTransport.toString(), *c.avTransport) << c.name;
        // A missing address and a missing expectation both become the empty string, so one
        // comparison covers services that were kept and services that were dropped.
        EXPECT_EQ(device->renderingControl.value_or(QUrl()).toString(), c.rendering.value_or(QString())) << c.name;
        EXPECT_EQ(device->connectionManager.value_or(QUrl()).toString(), c.connection.value_or(QString())) << c.name;
    }
}

TEST(DlnaDeviceTest, NamesFallBackToTheAddress) {
    const auto named = DlnaDevice::parse(description({}, service(DlnaService::kAvTransport, "/av"),
                                                     "<friendlyName> Living room </friendlyName><modelName>TV 9</modelName><UDN>uuid:tv-1</UDN>"),
                                         kLocation);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, "uuid:tv-1");
    // The friendlyName has a space on either side, so this covers the trimming too.
    EXPECT_EQ(named->name, "Living room");
    EXPECT_EQ(named->model, "TV 9");
    const auto bare = DlnaDevice::parse(description({}, service(DlnaService::kAvTransport, "/av"), "<friendlyName> </friendlyName>"), kLocation);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, kLocation.toString());
    // A friendlyName of one space is trimmed to nothing and counts as missing; the host of
    // kLocation steps in, without its port.
    EXPECT_EQ(bare->name, "192.168.1.40");
    // The model has no fallback and stays empty, unlike the id and the name.
    EXPECT_FALSE(bare->model);
}

TEST(DlnaSearchTest, LocationMustBeHttpOnTheReplyingLocalHost) {
    const QHostAddress tv(QStringLiteral("192.168.1.40"));
    struct Case {
        const char* reply;
        QHostAddress sender;
        std::optional<QString> location;
    };
    // The header name matches in either case but only as a whole, so X-Location does not count.
    // The space after the colon and the closing empty line may be missing. Of two Location headers
    // the first wins: /d.xml, not /other. A host given by name is refused as well.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://192.168.1.40:49152/d.xml\r\n\r\n", tv,
         "http://192.168.1.40:49152/d.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:http://192.168.1.40/d.xml\r\nLocation: http://192.168.1.40/other\r\n", tv,
         "http://192.168.1.40/d.xml"},
        {"HTTP/1.1 200 OK\r\nX-Location: http://192.168.1.40/d.xml\r\n", tv, {}},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:631/\r\n", tv, {}},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.41/d.xml\r\n", tv, {}},
        {"HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n", tv, {}},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://printer.local/d.xml\r\n", tv, {}},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://8.8.8.8/d.xml\r\n", QHostAddress(QStringLiteral("8.8.8.8")), {}},
        {"HTTP/1.1 200 OK\r\n", tv, {}},
    };
    for (const Case& c : cases) {
        const auto location = dlnaLocationIn(c.reply, c.sender);
        EXPECT_EQ(location.value_or(QUrl()).toString(), c.location.value_or(QString())) << c.reply;
    }
    // Compared byte for byte, since the CRLF line ends, the quotes around ssdp:discover and the
    // closing empty line are all part of a valid search.
    EXPECT_EQ(dlnaSearchDatagram(), QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                               "MX: 2\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n"));
}

TEST(DlnaClockTest, ClockTextsBothWays) {
    // 3'725 seconds are 3'600 + 120 + 5, hence 1:02:05. Minutes and seconds are padded to two
    // digits, hours are not.
    EXPECT_EQ(dlnaClock(Millis(3'725'000)), "1:02:05");
    // Fractions are cut, not rounded: 83.9 seconds read as 83, which is 0:01:23.
    EXPECT_EQ(dlnaClock(Millis(83'900)), "0:01:23");
    EXPECT_EQ(dlnaClock(Millis(0)), "0:00:00");
    // Hours run on past a day instead of wrapping.
    EXPECT_EQ(dlnaClock(Millis(100 * 3'600'000LL)), "100:00:00");
    struct Case {
        std::optional<QString> text;
        std::optional<qint64> millis;
    };
    // Fractions are read to the millisecond and the rest is cut: .25 adds 250 and .123456 adds
    // 123. Single digits pass, so 1:2:3 is 3'600 + 120 + 3 seconds, but three digits for the
    // minutes do not. Two fields alone are no time, and an hour count too large for an integer
    // gives nothing rather than a wrapped value.
    const Case cases[] = {
        {"0:00:07.25", 7'250},  {"1:02:03.5", 3'723'500}, {" 00:01:35 ", 95'000}, {"0:00:01.123456", 1'123},
        {"00:05", std::nullopt}, {"NOT_IMPLEMENTED", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
        {"1:2:3", 3'723'000},    {"0:000:01", std::nullopt},   {"99999999999999999999:00:00", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto time = dlnaTime(c.text);
        // Comparing optionals keeps a missing time apart from a time of zero.
        EXPECT_EQ(time ? std::optional<qint64>(time->count()) : std::nullopt, c.millis) << c.text.value_or("(none)").toStdString();
    }
}

TEST(DlnaSoapTest, WritesEnvelopesAndEscapesArgumentsOnce) {
    const QByteArray body = dlnaSoapBody(DlnaService::kAvTransport, QStringLiteral("SetAVTransportURI"),
                                         {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                          {QStringLiteral("CurrentURI"), QStringLiteral("http://h/m/t/a&b<c>\"d\"")}});
    // The whole body is compared, so arguments must keep the order in which they were passed. The
    // service type becomes the namespace of the action element.
    EXPECT_EQ(body, QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>)"
                               R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
                               R"(<s:Body><u:SetAVTransportURI xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)"
                               R"(<InstanceID>0</InstanceID><CurrentURI>http://h/m/t/a&amp;b&lt;c&gt;&quot;d&quot;</CurrentURI>)"
                               R"(</u:SetAVTransportURI></s:Body></s:Envelope>)"));

    // The metadata goes in as one more argument, so its markup is escaped a second time there.
    const QString didl = dlnaDidl(QStringLiteral("Tom & Jerry"), QStringLiteral("audio/mp4"),
                                  QStringLiteral("http://192.168.1.5:4000/m/abc/x%20y.m4a"));
    // The title gets its first level of escaping here, while %20 in the address passes through
    // unchanged. The content type decides the upnp:class and is repeated inside protocolInfo.
    EXPECT_EQ(didl, QStringLiteral(R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
                                   R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/"><item id="0" parentID="-1" restricted="1">)"
                                   R"(<dc:title>Tom &amp; Jerry</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>)"
                                   R"(<res protocolInfo="http-get:*:audio/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0">http://192.168.1.5:4000/m/abc/x%20y.m4a</res></item></DIDL-Lite>)"));
    EXPECT_TRUE(dlnaDidl({}, QStringLiteral("video/mp4"), {}).contains("<upnp:class>object.item.videoItem</upnp:class>"));
    const QByteArray wrapped = dlnaSoapBody(DlnaService::kAvTransport, QStringLiteral("X"), {{QStringLiteral("M"), didl}});
    EXPECT_TRUE(wrapped.contains("<M>&lt;DIDL-Lite xmlns=&quot;"));
    // One & is &amp; in the DIDL text and &amp;amp; in the envelope. The receiver unescapes once
    // to get the DIDL and once more to get the title.
    EXPECT_TRUE(wrapped.contains("Tom &amp;amp; Jerry"));
}

TEST(DlnaSoapTest, ReadsAnswersAndRefusals) {
    const QByteArray answer =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
        R"(<u:GetPositionInfoResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)"
        R"(<Track>1</Track><TrackDuration>0:03:00</TrackDuration><TrackMetaData>&lt;DIDL-Lite/&gt;</TrackMetaData>)"
        R"(<RelTime>0:01:35</RelTime><Empty/></u:GetPositionInfoResponse></s:Body></s:Envelope>)";
    // The action is named without its Response ending; the reader has to match the prefixed
    // GetPositionInfoResponse element and turn its children into entries.
    const auto values = dlnaSoapResult(answer, QStringLiteral("GetPositionInfo"));
    EXPECT_EQ(values.value("RelTime"), "0:01:35");
    EXPECT_EQ(values.value("TrackMetaData"), "<DIDL-Lite/>");
    // An element without text keeps its entry, so empty and absent can be told apart.
    EXPECT_TRUE(values.contains("Empty"));
    EXPECT_EQ(values.size(), 5);
    // A well-formed answer to another action yields nothing, just like text that is not XML.
    EXPECT_TRUE(dlnaSoapResult(answer, QStringLiteral("GetTransportInfo")).isEmpty());
    EXPECT_TRUE(dlnaSoapResult("not xml", QStringLiteral("GetPositionInfo")).isEmpty());

    // The s prefix is bound to no namespace in this fragment, and the description must be found
    // all the same. It is preferred to the bare code 701.
    EXPECT_EQ(dlnaSoapRefusal(R"(<s:Fault><detail><UPnPError><errorCode>701</errorCode>)"
                              R"(<errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>)",
                              QStringLiteral("Seek")),
              "Transition not available");
    EXPECT_EQ(dlnaSoapRefusal("Internal error", QStringLiteral("Seek")), "The TV refused Seek");

    // An empty sink list counts as able to show pictures, since it rules nothing out. In a filled
    // list one video entry is enough, and audio alone is not.
    EXPECT_TRUE(dlnaSinkShowsPictures(QString()));
    EXPECT_TRUE(dlnaSinkShowsPictures(QStringLiteral("http-get:*:audio/mpeg:*,http-get:*:video/mp4:*")));
    EXPECT_FALSE(dlnaSinkShowsPictures(QStringLiteral("http-get:*:audio/mpeg:*")));
}

// Values and descriptions nested to any depth are read without recursing, so a renderer's answer
// cannot run the reader out of stack; text at every level comes out in document order.
TEST(DlnaSoapTest, ReadsValuesNestedToAnyDepth) {
    // After stands behind the value under test, so it is found only if the reader leaves the
    // nested part at the right level.
    const auto answer = [](const QByteArray& value) {
        return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
               R"(<u:GetProtocolInfoResponse xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1">)"
               "<Source></Source><Sink>" + value + "</Sink><After>kept</After></u:GetProtocolInfoResponse></s:Body></s:Envelope>";
    };
    struct Case {
        const char* name;
        QByteArray value;
        QString sink;
    };
    // In the second case the letters lie at different depths and on both sides of closing tags, so
    // abcdefg comes out only if the text is gathered in document order; the empty c adds nothing.
    const Case cases[] = {
        {"flat", "http-get:*:video/mp4:*", "http-get:*:video/mp4:*"},
        {"text at every level", "a<b>b<c>c</c><c/>d</b>e<f>f</f>g", "abcdefg"},
        {"hostile depth", test::nestedText("<a>", "</a>", test::kHostileDepth, "x"), "x"},
        {"hostile depth with text around", "(" + test::nestedText("<a>", "</a>", test::kHostileDepth, "x") + ")", "(x)"},
    };
    for (const Case& c : cases) {
        const auto values = dlnaSoapResult(answer(c.value), QStringLiteral("GetProtocolInfo"));
        EXPECT_EQ(values.value("Sink"), c.sink) << c.name;
        EXPECT_EQ(values.value("After"), "kept") << c.name << ": the values after the deep one";
        // Elements inside Sink must not become entries of their own: Source, Sink and After
        // remain.
        EXPECT_EQ(values.size(), 3) << c.name;
    }

    // The nested branch sits inside serviceList, directly ahead of the service element that has to
    // be found.
    const QByteArray deepThenServices = description(
        {}, test::nestedText("<x>", "</x>") + service(DlnaService::kAvTransport, "/av"));
    const auto device = DlnaDevice::parse(deepThenServices, kLocation);
    ASSERT_TRUE(device) << "a deep branch before the services does not hide them";
    EXPECT_EQ(device->avTransport.path(), "/av");
}

} // namespace
} // namespace parvolan
