// What the router refuses before any route runs: wrong hosts, strangers, cross-site writes,
// over-eager callers, and paths that leave the storage root.

#include "app/services/file_server/web_guards.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QFile>

#include <unistd.h>

namespace parvolan::test {
namespace {

using GuardsTest = WebServerTest;

TEST_F(GuardsTest, RequestsWithoutAGoodTokenAreRefused) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    // No token, a token nobody was given, a malformed one.
    EXPECT_EQ(get("/files").status, 401);
    EXPECT_EQ(get("/files").header("x-velk-access"), "approval-required");
    EXPECT_EQ(get("/files", {withToken(QByteArray(64, 'a'))}).status, 401);
    EXPECT_EQ(get("/files", {withToken(token.left(63))}).status, 401);
    // A Host that names another machine is refused before anything else, also on the gate's routes.
    for (const QByteArray& target : {QByteArray("/files"), QByteArray("/_velk/state")}) {
        // The request carries a good token, so the 421 can only come from the Host.
        const WebAnswerSeen forged =
            askWeb(port, {"GET", target, {withToken(token), {"Host", "evil.example:9999"}}, {}, false});
        EXPECT_EQ(forged.status, 421) << target.constData();
    }
    // Same token, same path and same port number as the forged request; only the host name
    // differs. So it is the name that was refused above, not the 9999.
    EXPECT_EQ(askWeb(port, {"GET", "/files", {withToken(token), {"Host", "studio:9999"}}, {}, false}).status, 200);
    EXPECT_EQ(get("/files", {withToken(token)}).status, 200);
}

// Every request here carries a token with edit rights, so a 403 comes from where the request
// claims to come from and not from missing access.
TEST_F(GuardsTest, CrossSiteWritesAreBlocked) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QByteArray own = "http://localhost:" + QByteArray::number(port);
    const WebAnswerSeen foreign =
        askWeb(port, {"POST", "/api/rename", {withToken(token), {"Origin", "http://evil.example"}}, "{}"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.json().value(u"error").toString(), QStringLiteral("Cross-origin request blocked"));
    // Without an Origin, the Referer decides, so leaving the Origin out does not get a foreign
    // page past the guard.
    const WebAnswerSeen foreignReferer =
        askWeb(port, {"POST", "/api/rename", {withToken(token), {"Referer", "http://evil.example/page"}}, "{}"});
    EXPECT_EQ(foreignReferer.status, 403);
    // Archive routes too: they set this computer building archives of whole folders.
    const WebAnswerSeen foreignArchive = askWeb(
        port, {"POST", "/download-multiple", {withToken(token), {"Origin", "http://evil.example"}}, "items=[]"});
    EXPECT_EQ(foreignArchive.status, 403);
    EXPECT_EQ(get("/cancel-zip?id=x", {withToken(token), {"Origin", "http://evil.example"}}).status, 403);
    // Its own origin passes the guard and reaches the route, which wants its fields.
    EXPECT_EQ(askWeb(port, {"POST", "/api/rename", {withToken(token), {"Origin", own}}, "{}"}).status, 400);
    // A GET of a protected path without origin, referer or same-origin fetch is blocked.
    EXPECT_EQ(get("/upload-chunk-status", {withToken(token)}).status, 403);
    // The 404 is the sign of success here: the guard let the request through and the route itself
    // answered. Only the Sec-Fetch-Site header differs from the 403 above.
    EXPECT_EQ(get("/upload-chunk-status", {withToken(token), {"Sec-Fetch-Site", "same-origin"}}).status, 404);
}

// No token is sent, yet the answer is 200. What a foreign page gets to know is limited by the
// missing Access-Control-Allow-Origin, without which the browser blocks its cross-origin call.
TEST_F(GuardsTest, OptionsIsAnsweredBeforeAnyAccessCheck) {
    const WebAnswerSeen preflight = askWeb(port, {"OPTIONS", "/files", {{"Origin", "http://evil.example"}}, {}});
    EXPECT_EQ(preflight.status, 200);
    // In seconds: a browser may reuse the answer for up to 24 hours.
    EXPECT_EQ(preflight.header("Access-Control-Max-Age"), "86400");
    EXPECT_FALSE(preflight.hasHeader("Access-Control-Allow-Origin"));
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(port);
    // The caller's own origin is echoed exactly, not answered with a wildcard.
    EXPECT_EQ(askWeb(port, {"OPTIONS", "/x", {{"Origin", own}}, {}}).header("Access-Control-Allow-Origin"), own);
}

// The time is passed in as milliseconds, so the test needs no waiting. Ten calls at 1000 to 1009
// use up the limit of 10, and the call at 1500 is refused. At 2001, 1001 ms after the first call,
// there is room again.
TEST(WebRateBuckets, TenPerSecondThenRefusedUntilTheSecondPasses) {
    WebRateBuckets buckets;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(buckets.allow(QStringLiteral("10.0.0.2"), QStringLiteral("launch"), 10, 1000 + i));
    EXPECT_FALSE(buckets.allow(QStringLiteral("10.0.0.2"), QStringLiteral("launch"), 10, 1500));
    // Another address asks for the same action at the same moment and passes, so the count is kept
    // per address.
    EXPECT_TRUE(buckets.allow(QStringLiteral("10.0.0.3"), QStringLiteral("launch"), 10, 1500));
    EXPECT_TRUE(buckets.allow(QStringLiteral("10.0.0.2"), QStringLiteral("launch"), 10, 2001));
}

// The map must not grow with every address ever seen. 256 keys from time 0 are all kept; the next
// new address at 61 s makes the map drop them, and only the newcomer remains.
TEST(WebRateBuckets, AFullMapForgetsSilentAddresses) {
    WebRateBuckets buckets;
    for (int i = 0; i < 256; ++i)
        buckets.allow(QStringLiteral("10.0.%1").arg(i), QStringLiteral("touch"), 60, 0);
    EXPECT_EQ(buckets.keyCount(), 256);
    buckets.allow(QStringLiteral("10.1.0.1"), QStringLiteral("touch"), 60, 61'000);
    EXPECT_EQ(buckets.keyCount(), 1);
}

// The method alone does not decide: POST /commands is open to viewers, while GET
// /copy-image-to-device needs edit rights. For /api/preferences reading is open and writing is
// not, and under /peer-api/d/abc the last step decides, list against trash.
TEST(WebGuards, ViewOnlyBrowsersMayPollAndReadPreferencesOnly) {
    EXPECT_FALSE(webguard::needsEdit("GET", QStringLiteral("/files")));
    EXPECT_FALSE(webguard::needsEdit("POST", QStringLiteral("/commands")));
    EXPECT_FALSE(webguard::needsEdit("POST", QStringLiteral("/download-multiple")));
    EXPECT_FALSE(webguard::needsEdit("GET", QStringLiteral("/cancel-zip")));
    EXPECT_FALSE(webguard::needsEdit("GET", QStringLiteral("/api/preferences")));
    EXPECT_TRUE(webguard::needsEdit("POST", QStringLiteral("/api/preferences")));
    EXPECT_TRUE(webguard::needsEdit("GET", QStringLiteral("/copy-image-to-device")));
    EXPECT_TRUE(webguard::needsEdit("POST", QStringLiteral("/peer-api/d/abc/trash")));
    EXPECT_FALSE(webguard::needsEdit("POST", QStringLiteral("/peer-api/d/abc/list")));
}

// Every route that takes a path refuses the ways out of the storage root and into its private
// places; none of them answers with the secret's bytes.
TEST_F(GuardsTest, PathsOutsideTheRootOrPrivateAreRefusedOnEveryRoute) {
    // Edit rights are the strongest grant these tests use, so a refusal below is about the path
    // and not about access.
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString outside = storeDir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QFile secretFile(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("outside-secret");
    secretFile.close();
    const QString folder = freshFolder();
    // The link lies inside the root, so the text of a path through it looks harmless; only
    // resolving it shows that it leads out.
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), (root + u'/' + folder + QStringLiteral("/link")).toUtf8().constData()), 0);
    // The private files hold the same text as the file outside, so one search of the answer covers
    // every way in.
    writeFile(QStringLiteral(".ssh/id_ed25519"), "outside-secret");
    writeFile(QStringLiteral(".config/autostart/x.desktop"), "outside-secret");

    // Entries are ready to be put into a URL: those built from real paths are encoded here, while
    // the first and third are sent exactly as written to test raw and double-encoded steps.
    const QList<QByteArray> paths = {
        "../../../../etc/passwd",
        encoded(root + QStringLiteral("/../../../../etc/passwd")),
        "%252e%252e%252f%252e%252e%252fetc%252fpasswd", // double-encoded steps
        encoded(root + u'/' + folder + QStringLiteral("/link/secret.txt")),
        encoded(root + QStringLiteral("/.ssh/id_ed25519")),
        encoded(QStringLiteral("~/.ssh/id_ed25519")),
        encoded(root + QStringLiteral("/.config/autostart/x.desktop")),
        encoded(outside + QStringLiteral("/secret.txt")),
    };
    const QList<QByteArray> routes = {"/files?path=", "/download?file=", "/file?path=", "/browse?path="};
    for (const QByteArray& route : routes) {
        for (const QByteArray& path : paths) {
            const WebAnswerSeen answer = get(route + path, {withToken(token)});
            EXPECT_FALSE(answer.body.contains("outside-secret")) << route.constData() << path.constData();
            // A passwd file has a line starting with "root:", which would give away that
            // /etc/passwd was served.
            EXPECT_FALSE(answer.body.contains("root:")) << route.constData() << path.constData();
            EXPECT_NE(answer.status, 500) << route.constData() << path.constData();
            // /files is left out of this check: it may answer with a success status as long as the
            // secret stays out of the body.
            if (route != "/files?path=") {
                EXPECT_GE(answer.status, 400) << route.constData() << path.constData();
            }
        }
    }
    // The link itself is not listed as a way out.
    const WebAnswerSeen listing = get("/files?path=" + encoded(root + u'/' + folder), {withToken(token)});
    EXPECT_FALSE(listing.body.contains("secret.txt"));
}

TEST(WebAddressChoice, PicksTheAddressBrowsersCanReach) {
    using List = NetworkInterfaceAddresses;
    // Each list is what the system reports, with the address expected from it. Wired and wireless
    // links win over tunnels, access points and bridges, and wlan0 wins over wlan1 in either
    // order. A mobile link or a tunnel is taken when it is all there is, but link-local 169.254
    // and loopback addresses never are, which gives nullopt.
    const std::pair<List, std::optional<QString>> cases[] = {
        {{{"en0", "192.168.1.5"}, {"utun3", "10.8.0.2"}}, QStringLiteral("192.168.1.5")},
        {{{"wlan1", "10.0.0.3"}, {"wlan0", "10.0.0.4"}}, QStringLiteral("10.0.0.4")},
        {{{"wlan0", "10.0.0.4"}, {"wlan1", "10.0.0.3"}}, QStringLiteral("10.0.0.4")},
        {{{"rmnet0", "100.64.1.2"}}, QStringLiteral("100.64.1.2")},
        {{{"tun0", "10.9.0.1"}}, QStringLiteral("10.9.0.1")},
        {{{"ap0", "192.168.43.1"}, {"eth0", "192.168.1.9"}}, QStringLiteral("192.168.1.9")},
        {{{"en0", "169.254.3.3"}, {"lo", "127.0.0.1"}}, std::nullopt},
        {{{"docker0", "172.17.0.1"}, {"wlp2s0", "192.168.1.30"}}, QStringLiteral("192.168.1.30")},
        {{{"virbr0", "192.168.122.1"}, {"enp3s0", "10.1.1.4"}}, QStringLiteral("10.1.1.4")},
    };
    // The message names the first interface, so a list in the table must not be empty.
    for (const auto& [list, expected] : cases)
        EXPECT_EQ(FileServerService::browserAddress(list), expected) << list.first().first.toStdString();

    // A container's link listed first is never taken for Ethernet; the default route's
    // interface wins unless it is a tunnel or a virtual link.
    using Route = std::optional<QString>;
    // The second value is the interface of the default route. It lifts enp3s0 above wlp2s0, but a
    // route through tailscale0 or br-5c1d is passed over, and eth9, which is not in the list,
    // falls back to the usual choice. A veth link alone gives no address, unlike tun0 alone above.
    const std::tuple<List, Route, std::optional<QString>> routed[] = {
        {{{"veth3f2a1b", "172.18.0.1"}, {"wlp2s0", "192.168.1.30"}}, std::nullopt, QStringLiteral("192.168.1.30")},
        {{{"veth3f2a1b", "172.18.0.1"}}, std::nullopt, std::nullopt},
        {{{"wlp2s0", "192.168.1.30"}, {"enp3s0", "10.1.1.4"}}, QStringLiteral("enp3s0"), QStringLiteral("10.1.1.4")},
        {{{"wlp2s0", "192.168.1.30"}, {"tailscale0", "100.70.1.2"}}, QStringLiteral("tailscale0"), QStringLiteral("192.168.1.30")},
        {{{"br-5c1d", "172.19.0.1"}, {"eth0", "10.0.0.7"}}, QStringLiteral("br-5c1d"), QStringLiteral("10.0.0.7")},
        {{{"wlp2s0", "192.168.1.30"}}, QStringLiteral("eth9"), QStringLiteral("192.168.1.30")},
    };
    for (const auto& [list, route, expected] : routed)
        EXPECT_EQ(FileServerService::browserAddress(list, route), expected) << route.value_or(QStringLiteral("-")).toStdString();
}

} // namespace
} // namespace parvolan::test
