/*
 * Checks how VelkConnectCode::parse sorts pasted or scanned text into typed codes, and what
 * logForm lets through of them. Most tests hand a table of rows to expectAll, which parses each
 * text against kHost and compares the whole result with an expected code. The link texts are put
 * together by site() and pairs() from the shared test fingerprint and code, and invite() builds
 * the value that the default link must give. A row therefore changes one detail of a good link and
 * names the kind or reason that should come out.
 */
#include "app/services/connect/velk_connect_code.h"
#include "tests/support/invite_values.h"

#include <gtest/gtest.h>

#include <ostream>

namespace parvolan {
// Failures show the kind and its fields.
void PrintTo(const VelkConnectCode& code, std::ostream* os) {
    *os << code.logForm().toStdString();
    // The log form leaves the secret fields out, so they are added here, or two invitations
    // differing only in their code would print alike. googletest finds this overload by
    // argument-dependent lookup, which is why it must stay in the namespace of VelkConnectCode.
    if (const auto* invite = code.as<PeerInviteCode>())
        *os << " fp=" << invite->fp.toStdString() << " code=" << invite->code.toStdString();
    if (const auto* share = code.as<ShareAddressCode>())
        *os << " " << share->uri.toStdString();
    // A version 1 session has no key, so value_or prints an empty one instead of reading an unset
    // optional.
    if (const auto* browser = code.as<BrowserSessionCode>())
        *os << " " << browser->session.toStdString() << " key=" << browser->key.value_or("").toHex().toStdString();
}
} // namespace parvolan

using namespace parvolan;

namespace {

// parse takes the site's host as an argument, and https links to another host are not site links.
// site() spells the same host out, so the two must change together.
const QString kHost = QStringLiteral("parvolan.invalid");
using test::kCode;
using test::kFp;

// Gives 32 bytes, 0xF8 to 0xFF four times over. The first three, F8 F9 FA, encode to "-Pn6" and
// the next three, FB FC FD, to "-_z9", so both characters that differ between the Base64 alphabets
// occur.
QByteArray keyBytes() {
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(0xF8 + i % 8)); // Base64 of these bytes uses "-" and "_"
    return key;
}
// 32 bytes make 43 characters here, or 44 with the one "=" that is left out. The padding rows
// below count on this form.
const QString kKey = QString::fromLatin1(keyBytes().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

// The path goes in front of the "#", so a caller can pass a query along with it, as in
// "/connect/b?s=abcdefgh".
QString site(const QString& fragment, const QString& path = QStringLiteral("/connect/p")) {
    return QStringLiteral("https://parvolan.invalid") + path + QStringLiteral("#") + fragment;
}
// The order of the pairs matters to callers: mid(4) cuts off "v=1&", and mid(3) starts at the "&"
// behind the version. The extra text must bring its own "&".
QString pairs(const QString& extra = QStringLiteral("&n=Desk")) {
    return QStringLiteral("v=1&h=192.168.1.20:45678&fp=") + kFp + QStringLiteral("&c=") + kCode + extra;
}

// The defaults match site(pairs()) field by field. Legacy links pass false for universal and no
// name, since that form yields neither.
VelkConnectCode invite(std::optional<QString> name = QStringLiteral("Desk"), bool universal = true) {
    return PeerInviteCode{QStringLiteral("192.168.1.20"), 45678, kFp, kCode, std::move(name), universal};
}
// The reasons differ in how far the text was recognised. Blank text is empty, and text over the
// length limit is tooLong whatever it holds. Text that has the shape of one of our links but can't
// be used is brokenParvolan, anything else is notParvolan, and a version above the known ones is
// newerVersion.
const VelkConnectCode kEmpty = UnknownCode{UnknownReason::empty};
const VelkConnectCode kTooLong = UnknownCode{UnknownReason::tooLong};
const VelkConnectCode kNot = UnknownCode{UnknownReason::notParvolan};
const VelkConnectCode kBroken = UnknownCode{UnknownReason::brokenParvolan};
const VelkConnectCode kNewer = UnknownCode{UnknownReason::newerVersion};

// One table row; the first field appears only in the failure message.
struct Case {
    const char* what;
    QString text;
    VelkConnectCode expected;
};

// Uses EXPECT so that one bad row doesn't hide the rows after it. The text is cut to 200
// characters because some rows are over 2000 long.
void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(VelkConnectCode::parse(c.text, kHost), c.expected) << c.what << ": " << c.text.left(200).toStdString();
}

// The limit of 2048 characters applies before trimming: 2049 blanks are too long, not empty, and a
// good link padded to 2049 is refused although its trimmed text would fit. White space around a
// link is dropped, line breaks included, but a control character inside spoils it. The result is
// then broken for text that looks like a site or legacy link, and notParvolan for a share address.
TEST(VelkConnectCodeTest, LimitsAndControlCharacters) {
    // Its length sets the padding, so the padded rows hit 2048 and 2049 exactly even if the test
    // secrets change length.
    const QString link = site(pairs());
    expectAll({
        {"2049 blanks", QString(2049, QLatin1Char(' ')), kTooLong},
        {"2048 blanks are read", QString(2048, QLatin1Char(' ')), kEmpty},
        {"blanks", QStringLiteral("   "), kEmpty},
        {"nothing", QString(), kEmpty},
        {"a link padded to 2048", link + QString(2048 - link.size(), QLatin1Char(' ')), invite()},
        {"a link padded to 2049", link + QString(2049 - link.size(), QLatin1Char(' ')), kTooLong},
        {"surrounding white space", QStringLiteral("\n\t ") + link + QStringLiteral(" \r\n"), invite()},
        {"a line break inside a site link", site(QStringLiteral("v=1\n&h=x")), kBroken},
        {"a line break inside a legacy link",
         QStringLiteral("https://192.168.1.20:45678/velk-peer\n#fp=") + kFp + QStringLiteral("&code=") + kCode, kBroken},
        {"a line break inside a share address", QStringLiteral("http://192.168.1.20:9999/a\nb"), kNot},
        {"a C1 control inside", site(QStringLiteral("v=1") + QChar(0x85) + pairs().mid(3)), kBroken},
        {"DEL inside", QStringLiteral("http://192.168.1.20:9999/a") + QChar(0x7F), kNot},
    });
}

// Once the host and the /connect path match, a fault gives brokenParvolan; another host or path
// gives notParvolan. A missing version reads as 1, whole numbers above 1 are newer, and 0, "x" or
// an empty value are broken.
TEST(VelkConnectCodeTest, SiteLinkInvitations) {
    // The row with upper-case secrets must still equal invite(), which holds kFp and kCode
    // unchanged.
    const QString upperFp = kFp.toUpper();
    // 100 characters, of which the parser should keep the first 80.
    const QString hundred = QStringLiteral("0123456789").repeated(10);
    // One code point outside the basic plane, so two QChars in a QString. Eighty of them are 160
    // QChars, and a limit counted in QChars would keep only 40.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A name that can't be shown is dropped and the invitation still stands, whereas a fragment
    // that doesn't decode breaks the whole link. For repeated pairs the last one counts: the first
    // h holds a public address, which alone would be refused. In the row that cuts and trims, "+"
    // decodes to a space, so 79 letters, a space and "b" make 81; the cut to 80 leaves a space at
    // the end, and trimming brings it to 79.
    expectAll({
        {"universal, named", site(pairs()), invite()},
        {"trailing slash", site(pairs(), QStringLiteral("/connect/p/")), invite()},
        {"upper-case scheme and host", QStringLiteral("HTTPS://PARVOLAN.INVALID/connect/p#") + pairs(), invite()},
        {"port 443", QStringLiteral("https://parvolan.invalid:443/connect/p#") + pairs(), invite()},
        {"port 8443", QStringLiteral("https://parvolan.invalid:8443/connect/p#") + pairs(), kBroken},
        {"no version", site(pairs().mid(4)), invite()},
        {"version 2", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v=2"))), kNewer},
        {"version 10", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v=10"))), kNewer},
        {"version x", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v=x"))), kBroken},
        {"version 0", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v=0"))), kBroken},
        {"empty version", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v="))), kBroken},
        {"public address", site(pairs().replace(QStringLiteral("192.168.1.20"), QStringLiteral("203.0.113.5"))), kBroken},
        {"port 0", site(pairs().replace(QStringLiteral(":45678"), QStringLiteral(":0"))), kBroken},
        {"port 65536", site(pairs().replace(QStringLiteral(":45678"), QStringLiteral(":65536"))), kBroken},
        {"leading zero", site(pairs().replace(QStringLiteral("192.168.1.20"), QStringLiteral("192.168.01.20"))), kBroken},
        {"short fingerprint", site(pairs().replace(kFp, kFp.mid(1))), kBroken},
        {"no code", site(pairs().replace(QStringLiteral("&c="), QStringLiteral("&x="))), kBroken},
        {"upper-case secrets", site(pairs().replace(kFp, upperFp).replace(kCode, kCode.toUpper())), invite()},
        {"no fragment", QStringLiteral("https://parvolan.invalid/connect/p"), kBroken},
        {"fragment not UTF-8", site(pairs(QStringLiteral("&n=%FF"))), kBroken},
        {"other path", site(pairs(), QStringLiteral("/connect/x")), kBroken},
        {"path not under /connect", site(pairs(), QStringLiteral("/about")), kNot},
        {"user information", QStringLiteral("https://me@parvolan.invalid/connect/p#") + pairs(), kBroken},
        {"another host", QStringLiteral("https://example.org/connect/p#") + pairs(), kNot},
        {"a later pair wins", site(QStringLiteral("h=203.0.113.5:1&") + pairs()), invite()},
        {"web address ignored", site(pairs(QStringLiteral("&n=Desk&w=nonsense"))), invite()},
        {"no name", site(pairs(QString())), invite(std::nullopt)},
        {"blank name", site(pairs(QStringLiteral("&n=+%20"))), invite(std::nullopt)},
        {"form-encoded name", site(pairs(QStringLiteral("&n=Ana%27s+Desk"))), invite(QStringLiteral("Ana's Desk"))},
        {"a lone percent in the name", site(pairs(QStringLiteral("&n=50%"))), kBroken},
        {"name with a direction mark", site(pairs(QStringLiteral("&n=Desk%E2%80%8E"))), invite(std::nullopt)},
        {"name with a byte-order mark", site(pairs(QStringLiteral("&n=%EF%BB%BFDesk"))), invite(std::nullopt)},
        {"name with a C1 control", site(pairs(QStringLiteral("&n=De%C2%85sk"))), invite(std::nullopt)},
        {"name of 100 code points", site(pairs(QStringLiteral("&n=") + hundred)), invite(hundred.left(80))},
        {"name cut, then trimmed", site(pairs(QStringLiteral("&n=") + QString(79, QLatin1Char('a')) + QStringLiteral("+b"))),
         invite(QString(79, QLatin1Char('a')))},
        {"name cut by code points",
         site(pairs(QStringLiteral("&n=") + QString::fromLatin1(QUrl::toPercentEncoding(emoji.repeated(81))))),
         invite(emoji.repeated(80))},
    });
}

// This form carries the address in the URL itself and names the code "code" instead of "c". It
// needs an explicit port and a private address with all four parts, so 10.1 is refused although
// many URL parsers read it as 10.0.0.1. An n pair is ignored, not an error.
TEST(VelkConnectCodeTest, LegacyInvitations) {
    // Includes the "#", so a path or query must be complete before this is added.
    const QString secrets = QStringLiteral("#fp=") + kFp + QStringLiteral("&code=") + kCode;
    expectAll({
        {"legacy", QStringLiteral("https://192.168.1.20:45678/velk-peer") + secrets, invite(std::nullopt, false)},
        {"empty query", QStringLiteral("https://192.168.1.20:45678/velk-peer?") + secrets, invite(std::nullopt, false)},
        {"with a query", QStringLiteral("https://192.168.1.20:45678/velk-peer?x=1") + secrets, kBroken},
        {"without a port", QStringLiteral("https://192.168.1.20/velk-peer") + secrets, kBroken},
        {"public address", QStringLiteral("https://203.0.113.5:45678/velk-peer") + secrets, kBroken},
        {"short form address", QStringLiteral("https://10.1:45678/velk-peer") + secrets, kBroken},
        {"a name is not read", QStringLiteral("https://192.168.1.20:45678/velk-peer") + secrets + QStringLiteral("&n=Desk"),
         invite(std::nullopt, false)},
        {"bad code", QStringLiteral("https://192.168.1.20:45678/velk-peer#fp=") + kFp + QStringLiteral("&code=xyz"), kBroken},
        {"other path", QStringLiteral("https://192.168.1.20:45678/velk-peer/x") + secrets, kBroken},
        {"https elsewhere", QStringLiteral("https://192.168.1.20:45678/files"), kNot},
    });
    // The older link form carries the invitation back, and reads as the same one.
    const VelkConnectCode universal = VelkConnectCode::parse(site(pairs()), kHost);
    // Must be an ASSERT, as the next line dereferences the pointer.
    ASSERT_TRUE(universal.as<PeerInviteCode>());
    const QString link = universal.as<PeerInviteCode>()->link();
    EXPECT_EQ(link, QStringLiteral("https://192.168.1.20:45678/velk-peer") + secrets);
    // The round trip keeps address, fingerprint and code but loses the name and the universal
    // flag, so the result is compared with the legacy value and not with the code it came from.
    EXPECT_EQ(VelkConnectCode::parse(link, kHost), invite(std::nullopt, false));
}

// The app's own scheme and the site both lead here. With "session=" the version comes from v and
// defaults to 1; the /b path with "s=" gives version 2. Version 2 without a usable key is broken
// and doesn't fall back to version 1.
TEST(VelkConnectCodeTest, BrowserSessionLinks) {
    const QString session = QStringLiteral("abcdefgh");
    const VelkConnectCode v1 = BrowserSessionCode{session, std::nullopt, 1};
    const VelkConnectCode v2 = BrowserSessionCode{session, keyBytes(), 2};
    // The same key in the standard alphabet, with "+" and "/". The ASSERT below makes sure
    // something was replaced, or its row would only repeat the plain one. That row percent-encodes
    // the key because a bare "+" would read as a space.
    QString standardKey = kKey;
    standardKey.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    ASSERT_NE(standardKey, kKey);
    // Keeps its padding: 31 bytes give 42 characters and "==", 44 in all, just as long as the
    // padded 32-byte key. The length of the text can't tell them apart, only the decoded size can.
    const QString shortKey = QString::fromLatin1(keyBytes().left(31).toBase64(QByteArray::Base64UrlEncoding));
    // The padding may be absent or right, but not wrong: 43 characters take one "=", and two are
    // refused. The overlong key is 43 + 22 = 65 characters.
    expectAll({
        {"app form, short session", QStringLiteral("parvolan://connect?session=abc"), kBroken},
        {"app form, version 1", QStringLiteral("parvolan://connect?session=abcdefgh"), v1},
        {"app form, trailing slash", QStringLiteral("parvolan://connect/?session=abcdefgh&v=1"), v1},
        {"app form, version 2", QStringLiteral("parvolan://connect?session=abcdefgh&v=2#k=") + kKey, v2},
        {"app form, version 2 without a key", QStringLiteral("parvolan://connect?session=abcdefgh&v=2"), kBroken},
        {"app form, version 3", QStringLiteral("parvolan://connect?session=abcdefgh&v=3"), kNewer},
        {"app form, version two", QStringLiteral("parvolan://connect?session=abcdefgh&v=two"), kBroken},
        {"app form, no query", QStringLiteral("parvolan://connect"), kBroken},
        {"app form, session with a bad character", QStringLiteral("parvolan://connect?session=abcd.efgh"), kBroken},
        {"app form, session of 65", QStringLiteral("parvolan://connect?session=") + QString(65, QLatin1Char('a')), kBroken},
        {"app path /b", QStringLiteral("parvolan://connect/b?s=abcdefgh#k=") + kKey, v2},
        {"app path /p", QStringLiteral("parvolan://connect/p#") + pairs(), invite()},
        {"app path other", QStringLiteral("parvolan://connect/x"), kBroken},
        {"app host other", QStringLiteral("parvolan://other/p#") + pairs(), kBroken},
        {"app without host", QStringLiteral("parvolan:connect"), kBroken},
        {"site form", site(QStringLiteral("k=") + kKey, QStringLiteral("/connect/b?s=abcdefgh")), v2},
        {"site form, padded key", site(QStringLiteral("k=") + kKey + QStringLiteral("%3D"), QStringLiteral("/connect/b?s=abcdefgh")), v2},
        {"site form, standard alphabet", site(QStringLiteral("k=") + QString::fromLatin1(QUrl::toPercentEncoding(standardKey)),
                                              QStringLiteral("/connect/b?s=abcdefgh")), v2},
        {"site form, 31-byte key", site(QStringLiteral("k=") + shortKey, QStringLiteral("/connect/b?s=abcdefgh")), kBroken},
        {"site form, key with bad padding", site(QStringLiteral("k=") + kKey + QStringLiteral("%3D%3D"), QStringLiteral("/connect/b?s=abcdefgh")), kBroken},
        {"site form, key of 65", site(QStringLiteral("k=") + kKey + QString(22, QLatin1Char('A')), QStringLiteral("/connect/b?s=abcdefgh")), kBroken},
        {"site form, no key", QStringLiteral("https://parvolan.invalid/connect/b?s=abcdefgh"), kBroken},
        {"site form, no session", site(QStringLiteral("k=") + kKey, QStringLiteral("/connect/b")), kBroken},
    });
}

TEST(VelkConnectCodeTest, LocalAddresses) {
    // A share address is kept in one normal form: the fragment goes and a missing path becomes
    // "/". In the escaping row "%20" stays, the stray "%" of "%zz" becomes "%25", "%41" turns into
    // "A" and "%2f" into "%2F". An old receiver keeps only its host and port.
    expectAll({
        {"share address", QStringLiteral("http://192.168.1.20:9999/files?p=1#top"),
         ShareAddressCode{QStringLiteral("http://192.168.1.20:9999/files?p=1")}},
        {"share address without a path", QStringLiteral("http://192.168.1.20:9999"),
         ShareAddressCode{QStringLiteral("http://192.168.1.20:9999/")}},
        {"share address, escaped as written", QString::fromUtf8("http://192.168.1.20:9999/a%20b%zz/\u00e9%41?q=a b&r=%2f?#x"),
         ShareAddressCode{QStringLiteral("http://192.168.1.20:9999/a%20b%25zz/%C3%A9A?q=a%20b&r=%2F?")}},
        {"share address, public", QStringLiteral("http://203.0.113.5:9999/"), kNot},
        {"share address, short form", QStringLiteral("http://3232235796:9999/"), kNot},
        {"share address, user information", QStringLiteral("http://me@192.168.1.20:9999/"), kNot},
        {"old receiver", QStringLiteral("http://10.0.0.4:45679/whatever?x=1"), OldReceiverCode{QStringLiteral("http://10.0.0.4:45679/")}},
        {"other port", QStringLiteral("http://192.168.1.20:8080/"), kNot},
        {"no port", QStringLiteral("http://192.168.1.20/"), kNot},
        {"other scheme", QStringLiteral("ftp://192.168.1.20:9999/"), kNot},
        {"plain words", QStringLiteral("hello there"), kNot},
        {"our scheme, nonsense", QStringLiteral("Parvolan:???"), kBroken},
    });
}

TEST(VelkConnectCodeTest, LogFormsKeepSecretsOut) {
    // Goes through parse, so each line below also depends on the text being recognised as the
    // right kind.
    const auto logOf = [](const QString& text) { return VelkConnectCode::parse(text, kHost).logForm(); };
    EXPECT_EQ(logOf(site(pairs())), QStringLiteral("PeerInviteCode(192.168.1.20:45678, Desk, universal)"));
    EXPECT_EQ(logOf(QStringLiteral("https://192.168.1.20:45678/velk-peer#fp=") + kFp + QStringLiteral("&code=") + kCode),
              QStringLiteral("PeerInviteCode(192.168.1.20:45678, unnamed, legacy)"));
    // The query may hold a grant, so it shrinks to "?…", while the path stays readable. Without a
    // query there is no such mark, as the next check shows.
    EXPECT_EQ(logOf(QStringLiteral("http://192.168.1.20:9999/files?grant=secret")),
              QStringLiteral("ShareAddressCode(http://192.168.1.20:9999/files?…)"));
    EXPECT_EQ(logOf(QStringLiteral("http://192.168.1.20:9999/files")), QStringLiteral("ShareAddressCode(http://192.168.1.20:9999/files)"));
    EXPECT_EQ(logOf(QStringLiteral("http://10.0.0.4:45679/")), QStringLiteral("OldReceiverCode(10.0.0.4)"));
    EXPECT_EQ(logOf(QStringLiteral("x")), QStringLiteral("UnknownCode(notParvolan)"));
    EXPECT_EQ(logOf(QString()), QStringLiteral("UnknownCode(empty)"));
    // Only the start and end are compared, because what follows "session #" stands in for the
    // session and isn't fixed by this test. The odd mix of cases makes a leaked piece easy to
    // find.
    const QString v1 = logOf(QStringLiteral("parvolan://connect?session=SeCrEt-SeSsIoN"));
    EXPECT_TRUE(v1.startsWith(QStringLiteral("BrowserSessionCode(session #"))) << v1.toStdString();
    EXPECT_TRUE(v1.endsWith(QStringLiteral(", version 1)"))) << v1.toStdString();
    EXPECT_FALSE(v1.contains(QStringLiteral("SeCrEt"))) << v1.toStdString();
    // For version 2 the log says that a key is there, not what it is.
    EXPECT_TRUE(logOf(site(QStringLiteral("k=") + kKey, QStringLiteral("/connect/b?s=abcdefgh")))
                    .endsWith(QStringLiteral(", version 2, key)")));
}

} // namespace
