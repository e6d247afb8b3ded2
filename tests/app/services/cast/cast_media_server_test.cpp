/*
 * Covers the choice of network addresses for casting and the HTTP server that lends a file or
 * stream to a receiver. Sharing starts the server if needed and yields an address of the form
 * /m/token/name; each request is then judged by path, token, age of the share and the peer's
 * address before bytes are sent. Requests go over real loopback sockets, while the clock and the
 * interface list are supplied by the fixture. The server lives as long as its shares: removing the
 * last one closes the port.
 */
#include "app/services/cast/cast_addresses.h"
#include "app/services/cast/cast_media_server.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_file.h"
#include "tests/support/test_env.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;

TEST(CastAddressesTest, LocalNetworks) {
    // The pairs sit on both sides of the block edges: the private 172 block ends at 172.31, and
    // the shared 100.64 block ends before 100.128. An IPv4 address mapped into IPv6 is judged by
    // the IPv4 address inside it. The unspecified address and a null one are not local.
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},    {"10.1.2.3", true},        {"172.16.0.1", true},   {"172.31.255.255", true},
        {"172.32.0.1", false},  {"192.168.1.20", true},    {"192.169.0.1", false}, {"100.64.0.7", true},
        {"100.128.0.1", false}, {"169.254.10.1", true},    {"8.8.8.8", false},     {"::1", true},
        {"fe80::1", true},      {"fd12:3456::1", true},    {"fc00::1", true},      {"2001:db8::1", false},
        {"::ffff:192.168.1.9", true}, {"::ffff:8.8.8.8", false}, {"0.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::isLocalAddress(QHostAddress(QString::fromLatin1(c.address))), c.local) << c.address;
    EXPECT_FALSE(net::isLocalAddress(QHostAddress()));
}

// The media address another device gives is taken only in the exact shape this program's media
// server makes; every form a player could turn into another path or host is refused.
TEST(CastAddressesTest, MediaAddressOfAnotherDevice) {
    // This check is narrower than isLocalAddress: loopback and link-local hosts count as local
    // there but are refused here, also when written as mapped IPv6. Dots and slashes are refused
    // in their percent-encoded forms too, since a player may decode them before it resolves the
    // path.
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"http://10.77.0.2:46551/m/0123456789abcdef0123456789abcdef/Holiday%20film.mkv", true},
        {"http://192.168.1.5/m/abc/Film.mp4", true},
        {"http://[fd12::5]:4000/m/abc/Film.mp4", true},
        {"http://10.77.0.2/m", false},
        {"http://[fd12::0]/m", false},
        {"http://10.77.0.2/m/", false},
        {"http://10.77.0.2/m/abc", false},
        {"http://10.77.0.2/m/abc/", false},
        {"http://10.77.0.2/m//Film.mp4", false},
        {"http://10.77.0.2/m/abc/Film.mp4/more", false},
        {"http://10.77.0.2//m/../../etc", false},
        {"http://10.77.0.2/m/../../x?y", false},
        {"http://10.77.0.2/m/abc/..", false},
        {"http://10.77.0.2/m/abc/.", false},
        {"http://10.77.0.2:9999/m/%2e%2e/files", false},
        {"http://10.77.0.2/m/abc/%2e%2e", false},
        {"http://10.77.0.2/m/abc/a%2fb", false},
        {"http://10.77.0.2/m/abc/a%5Cb", false},
        {"http://10.77.0.2/m/a.b/Film.mp4", false},
        {"http://10.77.0.2/m/abc/Film.mp4?x=1", false},
        {"http://10.77.0.2/m/abc/Film.mp4#part", false},
        {"http://user@10.77.0.2/m/abc/Film.mp4", false},
        {"https://10.77.0.2/m/abc/Film.mp4", false},
        {"http://tv.local/m/abc/Film.mp4", false},
        {"http://169.254.169.254/m/latest/meta-data", false},
        {"http://[::ffff:169.254.169.254]/m/abc/Film.mp4", false},
        {"http://[fe80::1]/m/x/y", false},
        {"http://[fe80::1%25eth0]/m/x/y", false},
        {"http://100.100.100.200/m/x/y", false},
        {"http://[fd00:ec2::254]/m/x/y", false},
        {"http://[::ffff:127.0.0.1]/m/x/y", false},
        {"http://[::ffff:7f00:1]/m/x/y", false},
        {"http://127.1/m/x/y", false},
        {"http://0.0.0.0/m/x/y", false},
        {"http://[::1]/m/x/y", false},
        {"http://8.8.8.8/m/x/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(castMediaAddressOf(QString::fromLatin1(c.address)).has_value(), c.taken) << c.address;
}

TEST(CastAddressesTest, PicksTheAddressFacingTheReceiver) {
    const QList<net::InterfaceAddress> interfaces{
        {"lo", QHostAddress("127.0.0.1")}, {"eth0", QHostAddress("10.0.0.5")},
        {"wlan0", QHostAddress("192.168.1.5")}, {"wan", QHostAddress("203.0.113.7")}};
    // The interface on the receiver's own network wins. Where none matches, or the receiver is
    // unknown, the first local address that is not loopback is taken, here the one of eth0.
    EXPECT_EQ(addressToward(QHostAddress("192.168.1.40"), interfaces), QHostAddress("192.168.1.5"));
    EXPECT_EQ(addressToward(QHostAddress("172.20.0.9"), interfaces), QHostAddress("10.0.0.5"));
    EXPECT_EQ(addressToward(std::nullopt, interfaces), QHostAddress("10.0.0.5"));
    EXPECT_EQ(addressToward(QHostAddress("203.0.113.9"), interfaces), QHostAddress("10.0.0.5"))
        << "an address outside the local networks is never offered";
    // With nothing but loopback and a public address there is no usable choice, and the result is
    // empty.
    EXPECT_FALSE(addressToward(QHostAddress("192.168.1.40"), {{"lo", QHostAddress("127.0.0.1")},
                                                              {"wan", QHostAddress("203.0.113.7")}}));
}

struct Answer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

// One request over a fresh connection from `from`, read until the server closes or the body
// it announced has come.
Answer fetch(quint16 port, const QByteArray& path, QByteArray method = "GET", QByteArray extra = {},
             QHostAddress from = QHostAddress::LocalHost) {
    QTcpSocket socket;
    // Binding first sets the address the server sees as its peer, so a test can pose as another
    // device by using a second loopback address. Port 0 lets the system pick a free one.
    EXPECT_TRUE(socket.bind(from, 0));
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5'000));
    // The extra text must consist of whole header lines, each ended by CRLF, because the blank
    // line that closes the head follows it directly.
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: tv\r\nConnection: close\r\n" + extra + "\r\n");
    QByteArray raw;
    // The predicate both collects bytes and looks at the state; reading ends when the connection
    // does, which the Connection: close header asks for.
    test::runUntil([&] {
        raw += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    });
    raw += socket.readAll();
    Answer answer;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    // Without a complete head the status stays 0, which no case expects, so a dropped connection
    // fails the comparison.
    if (headEnd < 0)
        return answer;
    // Splitting at the line feed leaves a carriage return on the lines; trimming the header values
    // below removes it.
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    answer.status = lines[0].split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    answer.body = raw.mid(headEnd + 4);
    return answer;
}

class CastMediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("clip.mp4");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The pattern repeats every 251 bytes, so offset 300 holds 49. A read that is off by a
        // power of two, such as 256, therefore gives a different byte.
        for (int i = 0; i < 1000; ++i)
            out.putChar(char(i % 251));
        out.close();
    }
    CastMediaServer::Options options() {
        CastMediaServer::Options o;
        o.address = QHostAddress::LocalHost;
        // The clock reads the fixture's field at each call, so a test ages its shares by changing
        // now, without waiting.
        o.clock = [this] { return now; };
        // The advertised host comes from this list while the server listens on loopback. The tests
        // therefore take just the path from a shared address and connect to loopback themselves.
        o.interfaces = [] { return QList<net::InterfaceAddress>{{"eth0", QHostAddress("192.168.1.5")}}; };
        return o;
    }
    // The path stays percent-encoded; decoded, a name with a space, # or ? would break the request
    // line or be cut short.
    QByteArray pathOf(const QUrl& address) { return address.path(QUrl::FullyEncoded).toLatin1(); }

    QTemporaryDir dir;
    QString file;
    qint64 now = 1'700'000'000'000;
};

TEST_F(CastMediaServerTest, ServesTheSharedFileWithRangesAndCastHeaders) {
    CastMediaServer server(options());
    const QUrl address = await(server.share("video/mp4", file, std::nullopt, "clip.mp4", QHostAddress("127.0.0.1")));
    EXPECT_EQ(address.host(), "192.168.1.5");
    EXPECT_EQ(address.port(), server.port());
    // The token is 32 lower-case hex digits, and the file name follows as the last segment.
    EXPECT_TRUE(QRegularExpression("^/m/[0-9a-f]{32}/clip\\.mp4$").match(address.path()).hasMatch()) << address.path().toStdString();

    const Answer whole = fetch(server.port(), pathOf(address));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1000);
    EXPECT_EQ(whole.body.at(300), char(300 % 251));
    EXPECT_EQ(whole.headers.value("content-type"), "video/mp4");
    EXPECT_EQ(whole.headers.value("accept-ranges"), "bytes");
    EXPECT_EQ(whole.headers.value("cache-control"), "no-store");
    EXPECT_EQ(whole.headers.value("access-control-allow-origin"), "*");
    EXPECT_EQ(whole.headers.value("transfermode.dlna.org"), "Streaming");
    EXPECT_EQ(whole.headers.value("contentfeatures.dlna.org"),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");

    // An end beyond the file is cut to the last byte: 990-5000 gives 990 to 999, ten bytes. A
    // suffix counts from the end, so -100 starts at 900. A range that holds no byte, starting at
    // 1000 or asking for the last 0, gets 416 with the full size and no body.
    const struct {
        const char* range;
        int status;
        const char* contentRange;
        int length;
    } ranges[] = {
        {"bytes=0-", 206, "bytes 0-999/1000", 1000},
        {"bytes=-100", 206, "bytes 900-999/1000", 100},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10},
        {"bytes=990-5000", 206, "bytes 990-999/1000", 10},
        {"bytes=1000-", 416, "bytes */1000", 0},
        {"bytes=-0", 416, "bytes */1000", 0},
    };
    for (const auto& r : ranges) {
        const Answer answer = fetch(server.port(), pathOf(address), "GET", QByteArray("Range: ") + r.range + "\r\n");
        EXPECT_EQ(answer.status, r.status) << r.range;
        EXPECT_EQ(answer.headers.value("content-range"), r.contentRange) << r.range;
        EXPECT_EQ(answer.body.size(), r.length) << r.range;
    }
    // The lengths above would also fit the wrong slice, so the bytes themselves are compared here.
    EXPECT_EQ(fetch(server.port(), pathOf(address), "GET", "Range: bytes=10-19\r\n").body, whole.body.mid(10, 10));

    const Answer head = fetch(server.port(), pathOf(address), "HEAD");
    EXPECT_EQ(head.status, 200);
    // HEAD announces the size a GET would send, but sends no body.
    EXPECT_EQ(head.headers.value("content-length"), "1000");
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(fetch(server.port(), pathOf(address), "POST", "Content-Length: 0\r\n").status, 405);
}

TEST_F(CastMediaServerTest, RefusesWithoutATokenForOthersAndOnceExpired) {
    CastMediaServer server(options());
    int fetched = 0;
    QObject::connect(&server, &CastMediaServer::fetched, [&] { ++fetched; });
    const QUrl address = await(server.share("video/mp4", file, std::nullopt, "clip.mp4", QHostAddress("127.0.0.1")));
    const QByteArray path = pathOf(address);
    // The path starts with a slash, so the parts are an empty one, m, the token and the name; the
    // token is at index 2.
    const QByteArray token = path.split('/').value(2);
    const QHostAddress other("127.0.0.2");
    const struct {
        const char* name;
        QByteArray path;
        QHostAddress from;
        int status;
    } cases[] = {
        {"no token", "/m/", QHostAddress::LocalHost, 404},
        {"token without name", "/m/" + token, QHostAddress::LocalHost, 404},
        {"unknown token", "/m/" + QByteArray(32, 'a') + "/clip.mp4", QHostAddress::LocalHost, 404},
        {"one segment too many", path + "/x", QHostAddress::LocalHost, 404},
        {"another name is fine", "/m/" + token + "/other.mp4", QHostAddress::LocalHost, 200},
        {"another address", path, other, 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch(server.port(), c.path, "GET", {}, c.from).status, c.status) << c.name;
    EXPECT_EQ(fetched, 1) << "only the one request that passed counts as fetched";

    // Shared without knowing the receiver: any local address may fetch.
    const QUrl open = await(server.share("video/mp4", file, std::nullopt, "clip.mp4", std::nullopt));
    EXPECT_EQ(fetch(server.port(), pathOf(open), "GET", {}, other).status, 200);

    // A share lives twelve hours, 43,200,000 ms. One millisecond before that it is still served,
    // and at exactly that age it is gone; the fetches in between do not prolong it.
    now += 12LL * 60 * 60 * 1000 - 1;
    EXPECT_EQ(fetch(server.port(), path).status, 200);
    now += 1;
    // Time alone removes nothing: both shares have expired, yet both are counted until a request
    // names one. The other stays, as nobody has asked for it.
    EXPECT_EQ(server.shareCount(), 2);
    EXPECT_EQ(fetch(server.port(), path).status, 404);
    EXPECT_EQ(server.shareCount(), 1) << "an expired share is forgotten when named";
}

TEST_F(CastMediaServerTest, SharesComeAndGoWithTheServer) {
    CastMediaServer server(options());
    EXPECT_FALSE(server.isRunning());
    // The slash, the backslash and the control character each become an underscore, since a
    // separator left in the name would add a path segment.
    const QUrl odd = await(server.share("audio/mp4", file, std::nullopt, "a/b\\c\x01.m4a", std::nullopt));
    EXPECT_EQ(odd.path(), "/m/" + odd.path().split('/').value(2) + "/a_b_c_.m4a");
    const QUrl blank = await(server.share("audio/mp4", file, std::nullopt, "   ", std::nullopt));
    // A name that is blank after trimming is replaced by a fixed one, so the path keeps its last
    // segment.
    EXPECT_TRUE(blank.path().endsWith("/media"));
    const QUrl spaced = await(server.share("audio/mp4", file, std::nullopt, "my song #1?.m4a", std::nullopt));
    EXPECT_EQ(fetch(server.port(), pathOf(spaced)).status, 200) << pathOf(spaced).toStdString();
    EXPECT_EQ(CastMediaServer::safeName(" a\tb "), "a_b");

    const quint16 first = server.port();
    server.unshare(odd);
    server.unshare(blank);
    EXPECT_TRUE(server.isRunning());
    server.unshare(spaced);
    EXPECT_FALSE(server.isRunning());
    // Pending events run before the connection attempt, so that it meets the server after the stop
    // has taken effect.
    test::drainEvents();
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, first);
    EXPECT_FALSE(late.waitForConnected(2'000)) << "the port is closed with the last share";

    const QUrl again = await(server.share("audio/mp4", file, std::nullopt, "x", std::nullopt));
    EXPECT_TRUE(server.isRunning());
    // The port is asked for anew, as the restarted server need not get the earlier one.
    EXPECT_EQ(fetch(server.port(), pathOf(again)).status, 200);

    try {
        await(server.share("video/mp4", dir.filePath("missing.mp4"), std::nullopt, "missing.mp4", std::nullopt));
        ADD_FAILURE() << "a missing file was shared";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.message(), "Not found");
    }
    CastMediaServer::Options offline = options();
    offline.interfaces = [] { return QList<net::InterfaceAddress>{{"lo", QHostAddress("127.0.0.1")}}; };
    CastMediaServer lonely(offline);
    try {
        await(lonely.share("video/mp4", file, std::nullopt, "clip.mp4", std::nullopt));
        ADD_FAILURE() << "shared without a network";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "This device is not on a network");
    }
    // A share that fails for want of an address must not leave the server running.
    EXPECT_FALSE(lonely.isRunning());
}

TEST_F(CastMediaServerTest, PassesAnotherDevicesStreamThrough) {
    // The loopback stream proxy, as far as the media server can tell.
    http::ServerOptions proxyOptions;
    proxyOptions.address = QHostAddress::LocalHost;
    // The handler takes its own copy of the path, so it does not depend on the fixture object.
    const QString path = file;
    http::Server proxy(proxyOptions, [path](http::Request& request, http::Response& response) {
        return http::serveFile(request, response, path, "application/octet-stream");
    });
    ASSERT_TRUE(proxy.start());
    const QUrl stream(QStringLiteral("http://127.0.0.1:%1/stream/clip").arg(proxy.serverPort()));

    CastMediaServer server(options());
    // Here the source is a stream address instead of a file; the two optional arguments are
    // alternatives.
    const QUrl address = await(server.share("video/mp4", std::nullopt, stream, "clip.mp4", std::nullopt));
    const Answer part = fetch(server.port(), pathOf(address), "GET", "Range: bytes=100-199\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers.value("content-range"), "bytes 100-199/1000");
    // The proxy labels the bytes application/octet-stream. The type given to share wins, while the
    // range and the total size are passed on from the proxy.
    EXPECT_EQ(part.headers.value("content-type"), "video/mp4");
    ASSERT_EQ(part.body.size(), 100);
    EXPECT_EQ(part.body.at(0), char(100 % 251));
    const Answer head = fetch(server.port(), pathOf(address), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.value("content-length"), "1000");
    EXPECT_TRUE(head.body.isEmpty());

    try {
        // Streams are accepted from loopback; one on another host is refused when it is shared,
        // before any request is made.
        await(server.share("video/mp4", std::nullopt, QUrl("http://192.168.1.9/x"), "x", std::nullopt));
        ADD_FAILURE() << "an outside address was taken as a stream to pass through";
    } catch (const FileSystemException&) {
    }
    proxy.stop(true);
}

} // namespace
} // namespace parvolan
