/*
 * Pins down how addresses are chosen, checked and written for a peer: which IPv4 addresses lie in
 * the code range, how interfaces rank, which candidate wins, and how web addresses and the code
 * link are read and built. Most tests are tables of input and expected result, run in a loop that
 * prints the input on failure. Choosing an address builds on the ranking, so a changed rank can
 * also change which candidate wins.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/common/peer_addresses.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;

namespace {

TEST(PeerAddressesTest, CodeRangeIsPrivateDottedQuadOnly) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.0.0.1", true},         {"127.0.0.1", true},       {"172.16.0.1", true},     {"172.31.255.255", true},
        {"192.168.1.20", true},     {"172.15.0.1", false},     {"172.32.0.1", false},    {"192.169.1.1", false},
        {"203.0.113.5", false},     {"100.64.0.1", false},     {"169.254.1.1", false},   {"192.168.01.1", false},
        {"192.168.1.256", false},   {"10.1", false},           {"10.0.0.1.", false},     {"", false},
        {"0x0a.0.0.1", false},      {"10.0.0.-1", false},      {"10.0.0.1 ", false},     {"192.168.1.0", true},
    };
    for (const auto& [address, inRange] : cases)
        EXPECT_EQ(inCodeRange(QString::fromUtf8(address)), inRange) << address;
}

TEST(PeerAddressesTest, RanksInterfacesByHowLikelyTheOtherDeviceSharesThem) {
    // A private address is used for the whole table, so the name alone decides the rank.
    const QString home = QStringLiteral("192.168.1.20");
    // Lower is better: 0 for Wi-Fi, 1 for wired names, 2 for hotspots and USB links, 3 for the
    // rest. Tunnels and mobile data get no rank at all, which is not the same as a poor one. Note
    // swlan0, which gets 2 although it contains "wlan".
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"wlp2s0", 0},     {"wlan0", 0},      {"Wi-Fi", 0},           {"en0", 1},      {"enp3s0", 1},
        {"eth0", 1},       {"bridge100", 2},  {"ap1", 2},             {"swlan0", 2},   {"usb0", 2},
        {"rndis0", 2},     {"ncm0", 2},       {"my-softap", 2},       {"p2p0", 3},     {"docker0", 3},
        {"virbr0", 3},     {"lo", 3},         {"tailscale0", {}},     {"wg0", {}},     {"tun0", {}},
        {"utun3", {}},     {"pdp_ip0", {}},   {"rmnet0", {}},         {"ppp0", {}},    {"v4-rmnet", {}},
        {"zt1", {}},       {"tap0", {}},      {"ipsec0", {}},         {"clat4", {}},   {"MyWWAN", {}},
        // The anchored group only at the start of the name.
        {"enwg0", 1},      {"eth-tap", 1},
    };
    for (const auto& [name, rank] : cases)
        EXPECT_EQ(networkRank(QString::fromUtf8(name), home), rank) << name;
    // The address has a say as well: en0 ranks 1 with a private address but has no rank with a
    // public one.
    EXPECT_EQ(networkRank(QStringLiteral("en0"), QStringLiteral("203.0.113.5")), std::nullopt);
    EXPECT_EQ(networkRank(QStringLiteral("docker0"), QStringLiteral("172.17.0.1")), 3);
}

// Turns either outcome into one string, so successes and failures share a table. The prefix keeps
// a message from passing for an address, and an exception of another type still escapes and fails
// the test.
std::string failureOf(const QList<AddressCandidate>& candidates, const std::optional<QString>& near) {
    try {
        return bestAddress(candidates, near).toStdString();
    } catch (const FileSystemException& e) {
        return "fails: " + e.message().toStdString();
    }
}

TEST(PeerAddressesTest, PicksTheAddressTheOtherDeviceCanReach) {
    using List = QList<AddressCandidate>;
    const auto c = [](const char* name, const char* address) {
        return AddressCandidate{QString::fromUtf8(name), QString::fromUtf8(address)};
    };
    const std::string fails = "fails: Connect both devices to Wi-Fi or a hotspot";
    struct Case {
        const char* what;
        List candidates;
        std::optional<QString> near;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Ethernet before a hotspot", {c("bridge100", "192.168.2.1"), c("en0", "192.168.1.20")}, {}, "192.168.1.20"},
        {"near picks its own network", {c("en0", "192.168.1.20"), c("bridge100", "192.168.2.1")},
         QStringLiteral("192.168.2.7"), "192.168.2.1"},
        {"a tunnel alone", {c("utun3", "10.8.0.2")}, {}, fails},
        {"a tunnel alone, near it", {c("utun3", "10.8.0.2")}, QStringLiteral("10.8.0.9"), "10.8.0.2"},
        {"a tunnel alone, near elsewhere", {c("utun3", "10.8.0.2")}, QStringLiteral("192.168.5.5"), "10.8.0.2"},
        {"a public address alone", {c("en0", "203.0.113.5")}, {}, fails},
        {"mobile data alone", {c("pdp_ip0", "10.20.30.40"), c("rmnet0", "10.1.1.1")}, {}, fails},
        {"loopback near wins", {c("en0", "192.168.1.20")}, QStringLiteral("127.0.0.1"), "127.0.0.1"},
        {"loopback near, nothing usable", {c("lo", "127.0.0.1")}, QStringLiteral("127.0.0.1"), fails},
        {"only link-local", {c("en0", "169.254.3.4"), c("lo", "127.0.0.1")}, {}, fails},
        {"nothing at all", {}, QStringLiteral("192.168.1.7"), fails},
        {"equal ranks keep their order", {c("en0", "192.168.1.20"), c("en1", "10.0.0.5")}, {}, "192.168.1.20"},
        {"equal ranks keep their order, swapped", {c("en1", "10.0.0.5"), c("en0", "192.168.1.20")}, {}, "10.0.0.5"},
        {"Wi-Fi before Ethernet", {c("enp3s0", "10.0.0.5"), c("wlp2s0", "192.168.1.20")}, {}, "192.168.1.20"},
        {"a Linux bridge only when nothing better", {c("docker0", "172.17.0.1"), c("virbr0", "192.168.122.1"),
          c("enp3s0", "192.168.1.20")}, {}, "192.168.1.20"},
        {"a Linux bridge alone", {c("docker0", "172.17.0.1"), c("tailscale0", "100.101.102.103")}, {}, "172.17.0.1"},
        {"near ignores rank", {c("wlp2s0", "192.168.1.20"), c("wg0", "10.8.0.2")}, QStringLiteral("10.8.0.1"), "10.8.0.2"},
        {"near needs the whole prefix", {c("wlp2s0", "192.168.1.20"), c("en0", "192.168.10.3")},
         QStringLiteral("192.168.1.99"), "192.168.1.20"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(failureOf(k.candidates, k.near), k.expected) << k.what;
}

TEST(PeerAddressesTest, ReadsAWebAddressAsIpv4AndPort) {
    const std::vector<std::pair<const char*, std::optional<QString>>> cases = {
        {"192.168.1.20:8080", QStringLiteral("192.168.1.20:8080")},
        {"  http://192.168.1.20:9999/files  ", QStringLiteral("192.168.1.20:9999")},
        {"https://10.0.0.2:1", QStringLiteral("10.0.0.2:1")},
        {"203.0.113.5:65535", QStringLiteral("203.0.113.5:65535")},
        {"192.168.1.20", std::nullopt},
        {"192.168.1.20:0", std::nullopt},
        {"192.168.1.20:65536", std::nullopt},
        {"desk.local:8080", std::nullopt},
        {"[::1]:8080", std::nullopt},
        {"10.1:8080", std::nullopt},
        {"3232235796:8080", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(webAddress(QString::fromUtf8(text)), expected) << text;
    // Same reading as webAddress, but a refusal is thrown as std::invalid_argument instead of
    // returned as nullopt.
    EXPECT_EQ(requireWebAddress(QStringLiteral("192.168.1.20:8080")), QStringLiteral("192.168.1.20:8080"));
    try {
        (void)requireWebAddress(QStringLiteral("192.168.1.20"));
        ADD_FAILURE() << "a web address without a port was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Use an IPv4 address and port");
    }
}

TEST(PeerAddressesTest, BuildsTheCodeLinkInItsFixedOrder) {
    // Different letters for the two 64-character values, so swapping them in the link would show.
    const QString fp(64, QLatin1Char('a'));
    const QString code(64, QLatin1Char('b'));
    // The fields follow the "#", and HTTP clients do not send a fragment to the host. In the name,
    // "&" must become %26 or it would end the field early; the apostrophe, brackets, "!", "*" and
    // "~" stay as they are.
    EXPECT_EQ(codeLink(QStringLiteral("parvolan.invalid"), QStringLiteral("192.168.1.20"), 45678, fp, code,
                       QStringLiteral("Ana's Desk (2) & co!*~"), QStringLiteral("192.168.1.20:8080")),
              QStringLiteral("https://parvolan.invalid/connect/p#v=1&h=192.168.1.20:45678&fp=") + fp +
                  QStringLiteral("&c=") + code +
                  QStringLiteral("&n=Ana's%20Desk%20(2)%20%26%20co!*~&w=192.168.1.20:8080"));
    // 50 characters are cut to 40 before encoding; without a web address there is no "&w=".
    const QString longName = QStringLiteral("abcdefghij").repeated(5);
    EXPECT_TRUE(codeLink(QStringLiteral("h"), QStringLiteral("10.0.0.1"), 1, fp, code, longName)
                    .endsWith(QStringLiteral("&n=") + longName.left(40)));
    // Cut by code points, encoded as UTF-8: a character outside the BMP is never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    // Each emoji is two UTF-16 units and four UTF-8 bytes. A cut at 40 units would leave 20 of
    // them; a cut at 40 code points leaves the 40 expected here.
    const QString link = codeLink(QStringLiteral("h"), QStringLiteral("10.0.0.1"), 1, fp, code, emoji.repeated(41));
    EXPECT_TRUE(link.endsWith(QStringLiteral("&n=") + QStringLiteral("%F0%9F%98%80").repeated(40))) << link.toStdString();
}

TEST(PeerAddressesTest, ReadsAddressesOnlyAsWritten) {
    EXPECT_TRUE(strictIpAddress(QStringLiteral("192.168.1.1")));
    EXPECT_TRUE(strictIpAddress(QStringLiteral("fc00::1")));
    EXPECT_FALSE(strictIpAddress(QStringLiteral("10.1")));
    EXPECT_FALSE(strictIpAddress(QStringLiteral("3232235796")));
    EXPECT_FALSE(strictIpAddress(QStringLiteral("garbage")));
    EXPECT_EQ(writtenUriHost(QStringLiteral("http://user@10.1:9999/x")), QStringLiteral("10.1"));
    EXPECT_EQ(writtenUriHost(QStringLiteral("https://[::1]:443/")), QStringLiteral("[::1]"));
    EXPECT_EQ(writtenUriHost(QStringLiteral("parvolan:connect")), QString());
}

} // namespace
