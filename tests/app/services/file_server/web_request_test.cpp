/*
 * Runs three helpers of the web file server over small sets of input: naming a browser and a
 * system from an agent string, deciding whether a Host value means this device, and decoding a
 * body by its charset. The helpers are called directly, with no server behind them. A failed table
 * row prints its own input, which tells the rows apart.
 */
#include "app/services/file_server/web_request.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

struct AgentCase {
    const char* agent;
    const char* browser;
    const char* os;
};

TEST(WebRequest, NamesBrowserAndSystemOfCommonAgents) {
    // Agents name several browsers at once, so the more specific word has to win: the Edge row
    // also holds Chrome and Safari, and the Chrome row also holds Safari. Newer Macs still report
    // 10_15_7, hence "macOS 11+".
    const AgentCase cases[] = {
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
         "Safari", "macOS 11+"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0",
         "Edge", "Windows 10/11"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
         "Chrome", "Android 14"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Version/17.2 Mobile/15E148 Safari/604.1",
         "Safari", "iOS 17.2"},
        {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox", "Ubuntu"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14) Safari/605", "Safari", "macOS 10.14 Mojave"},
        {"", "Unknown Browser", "Unknown OS"},
    };
    for (const AgentCase& c : cases) {
        EXPECT_EQ(webBrowserName(QString::fromLatin1(c.agent)), QString::fromLatin1(c.browser)) << c.agent;
        EXPECT_EQ(webOsName(QString::fromLatin1(c.agent)), QString::fromLatin1(c.os)) << c.agent;
    }
}

TEST(WebRequest, HostCheckAcceptsAddressesAndOwnNamesOnly) {
    const QSet<QString> names{QStringLiteral("studio")};
    // A port of letters, of six digits or with nothing after the colon spoils the whole host. A
    // bare fe80::1 must not have its last part taken for a port, and a missing or empty host
    // passes.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("localhost:9999"), true},  {QStringLiteral("127.0.0.1"), true},
        {QStringLiteral("192.168.1.20:9999"), true}, {QStringLiteral("[::1]:9999"), true},
        {QStringLiteral("fe80::1"), true},         {QStringLiteral("STUDIO:9999"), true},
        {QStringLiteral("studio"), true},          {QStringLiteral("evil.example"), false},
        {QStringLiteral("evil.example:9999"), false}, {QStringLiteral("localhost:abc"), false},
        {QStringLiteral("localhost:123456"), false}, {QStringLiteral(":9999"), false},
        {QStringLiteral("[::1]x"), false},         {QStringLiteral("[::1]:"), false},
        {std::nullopt, true},                      {QString(), true},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(webHostIsThisDevice(host, names), expected) << host.value_or(QStringLiteral("<none>")).toStdString();
    // With an empty set the same name is refused, so above it passes only through `names`.
    EXPECT_FALSE(webHostIsThisDevice(QStringLiteral("studio"), {}));
}

TEST(WebRequest, BodyDecodingFollowsTheCharset) {
    // The byte e9 is é in ISO-8859-1 but an unfinished sequence in UTF-8, so it decodes only where
    // the charset allows it.
    EXPECT_EQ(decodeWebBody("caf\xe9", "text/plain; charset=ISO-8859-1"), QStringLiteral("café"));
    EXPECT_EQ(decodeWebBody("caf\xc3\xa9", "text/plain"), QStringLiteral("café"));
    EXPECT_THROW(decodeWebBody("caf\xe9", "application/json"), WebBodyFormatError);
    EXPECT_THROW(decodeWebBody("caf\xe9", "text/plain; charset=us-ascii"), WebBodyFormatError);
}

} // namespace
} // namespace parvolan
