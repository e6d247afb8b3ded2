/*
 * Checks the lookup of files packaged into the program: which paths are served, with what type,
 * tag and caching, and how templates and the logo are read. Public paths go through
 * WebAssets::find, which answers a miss with an empty optional, while pageTemplate answers one
 * with empty bytes. The last two tests bypass that lookup and scan the packaged text itself for
 * outside addresses and for calls that parse markup, so pages and scripts added later are covered
 * too.
 */
#include "app/services/file_server/web/web_assets.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

using namespace parvolan;

namespace {

TEST(WebAssetsTest, EveryPackagedFileAnswersWithItsTypeTagAndCaching) {
    const QStringList paths = WebAssets::publicPaths();
    for (const char* expected : {"/assets/web/browser.js", "/assets/web/browser.css",
                                 "/assets/images/logo_transparent.png"}) {
        EXPECT_TRUE(paths.contains(QString::fromUtf8(expected))) << expected;
    }
    // A tag is 34 characters long: 32 lowercase hex digits between double quotes, which belong to
    // the tag. A weak tag, with W/ in front, would not match.
    const QRegularExpression strongTag(QStringLiteral("^\"[0-9a-f]{32}\"$"));
    for (const QString& path : paths) {
        const std::optional<WebAsset> asset = WebAssets::find(path);
        ASSERT_TRUE(asset) << path.toStdString();
        EXPECT_FALSE(asset->bytes.isEmpty()) << path.toStdString();
        EXPECT_EQ(asset->contentType, WebAssets::contentTypeFor(path)) << path.toStdString();
        // This is the type contentTypeFor gives an extension it does not know, so packaging a new
        // kind of public file fails here until its extension is mapped.
        EXPECT_NE(asset->contentType, "application/octet-stream") << path.toStdString();
        EXPECT_TRUE(strongTag.match(QString::fromLatin1(asset->etag)).hasMatch()) << asset->etag.toStdString();
        EXPECT_EQ(asset->cacheControl, "public, max-age=86400");
    }
    EXPECT_EQ(WebAssets::find(u"/assets/web/browser.js")->contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(WebAssets::find(u"/assets/web/browser.css")->contentType, "text/css; charset=utf-8");
}

TEST(WebAssetsTest, TagsFollowTheBytes) {
    const auto script = WebAssets::find(u"/assets/web/browser.js");
    const auto style = WebAssets::find(u"/assets/web/browser.css");
    // Both optionals are dereferenced below, so a missing file has to end the test here.
    ASSERT_TRUE(script && style);
    EXPECT_EQ(script->etag, WebAssets::find(u"/assets/web/browser.js")->etag);
    EXPECT_NE(script->etag, style->etag);

    struct Case {
        QByteArray header;
        bool matches;
    };
    const QByteArray tag = script->etag;
    // A header matches if the tag appears in its comma-separated list, with or without the weak
    // prefix, or if it is the wildcard. Comparison includes the quotes: the last case cuts the
    // first and last character off the tag and must fail.
    const std::vector<Case> cases = {
        {tag, true},
        {"\"other\", " + tag, true},
        {"W/" + tag, true},
        {"*", true},
        {style->etag, false},
        {"", false},
        {tag.mid(1, tag.size() - 2), false}, // the bare digest without quotes is another tag
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebAssets::matchesEtag(c.header, tag), c.matches) << c.header.toStdString();
    }
    // The wildcard stands for any existing tag, so it cannot match when there is none.
    EXPECT_FALSE(WebAssets::matchesEtag("*", QByteArray()));
}

TEST(WebAssetsTest, NoPathReachesBeyondThePackagedPublicFiles) {
    for (const char* path : {
             "/assets/web/missing.js",
             "/assets/../pages/waiting.html",
             "/assets/%2e%2e/pages/waiting.html",
             "/assets/%2E%2E/%2E%2E/etc/passwd",
             "/assets/web/../web/browser.js",
             "/assets/web/./browser.js",
             "/assets//web/browser.js",
             "/assets/web%5Cbrowser.js",
             "/assets/web\\browser.js",
             "/assets/web/browser.js%00",
             "/assets/web/browser.js%00.png",
             "/assets/web/",
             "/assets/",
             "/fonts/",
             "/pages/waiting.html",
             "/waiting.html",
             "assets/web/browser.js",
             "/../assets/web/browser.js",
             "/assets/web/browser.js/",
             "/assets/%ff%fe/browser.js",
         }) {
        EXPECT_FALSE(WebAssets::find(QString::fromUtf8(path))) << path;
    }
    // The path comes decoded by the server (its escapes are tested there): an escape left in
    // it is part of a name, never decoded a second time.
    EXPECT_FALSE(WebAssets::find(u"/assets/web/browser%2Ejs"));
    // The plain path must still be found; otherwise the misses above could come from a lookup that
    // finds nothing at all.
    EXPECT_TRUE(WebAssets::find(u"/assets/web/browser.js"));
}

TEST(WebAssetsTest, TemplatesAreReadByPlainNameOnly) {
    for (const char* name : {"waiting", "claim", "folder", "error"}) {
        EXPECT_FALSE(WebAssets::pageTemplate(QString::fromUtf8(name)).isEmpty()) << name;
    }
    // A name carrying a folder, an extension or a parent step yields empty bytes, just like an
    // unknown name.
    for (const char* name : {"", "missing", "waiting.html", "../pages/waiting", "pages/waiting", "../public/assets/web/browser"}) {
        EXPECT_TRUE(WebAssets::pageTemplate(QString::fromUtf8(name)).isEmpty()) << name;
    }
}

TEST(WebAssetsTest, LogoIsAPngThatIsRecheckedSooner) {
    const WebAsset logo = WebAssets::logo();
    ASSERT_GE(logo.bytes.size(), 8);
    // These are the eight bytes of the PNG signature, which is why the size is asserted first.
    EXPECT_TRUE(logo.bytes.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(logo.contentType, "image/png");
    // The logo may be cached for 300 seconds, five minutes, against the full day of 86400 seconds
    // given to the public paths.
    EXPECT_EQ(logo.cacheControl, "public, max-age=300");
    EXPECT_FALSE(logo.etag.isEmpty());
}

TEST(WebAssetsTest, ContentTypesByExtension) {
    // The extension is compared without regard to case, so a.JS is a script. A dot in a folder
    // name does not count: dir.d/file has no extension and gets the fallback type.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.html", "text/html; charset=utf-8"}, {"a.JS", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},   {"a.svg", "image/svg+xml"},
        {"x/a.png", "image/png"},               {"a.ttf", "font/ttf"},
        {"a.woff2", "font/woff2"},              {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},                 {"a.json", "application/json"},
        {"noextension", "application/octet-stream"}, {"dir.d/file", "application/octet-stream"},
        {"a.exe", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(WebAssets::contentTypeFor(QString::fromUtf8(name)), type) << name;
    }
}

// Every page and asset the program packages, as text where it is text.
std::vector<std::pair<QString, QString>> packagedTexts() {
    std::vector<std::pair<QString, QString>> texts;
    // This walks the whole embedded resource tree rather than publicPaths, so text that has no
    // public address is scanned as well.
    QDirIterator it(QStringLiteral(":/parvolan/web"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(u".html") && !path.endsWith(u".js") && !path.endsWith(u".css")) {
            continue;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            texts.emplace_back(path, QString::fromUtf8(file.readAll()));
        }
    }
    return texts;
}

TEST(WebAssetsTest, NoPageLoadsAnythingFromOutsideThisServer) {
    const auto texts = packagedTexts();
    // With an empty list the loop below would pass without checking anything; the minimum guards
    // against a wrong resource path.
    ASSERT_GE(texts.size(), 6u);
    // Absolute and protocol-relative addresses in markup, styles and scripts, and imports.
    const QRegularExpression outside(QStringLiteral(
        R"((?:https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,}|(?:src|href|action|poster)\s*=\s*["']?\s*(?:https?:|//)|url\(\s*["']?(?:https?:|//)|@import)"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern works on raw text, comments included. A local path such as
    // /assets/web/browser.js passes because it starts with a single slash, but a script comment
    // written as //name.js without a space counts as an address, and so does an SVG namespace
    // address.
    for (const auto& [path, text] : texts) {
        const QRegularExpressionMatch match = outside.match(text);
        EXPECT_FALSE(match.hasMatch()) << path.toStdString() << ": " << match.captured().toStdString();
    }
}

TEST(WebAssetsTest, ScriptsNeverParseTextAsMarkup) {
    // Names from the disk reach the page only as text; these are the calls that would parse them.
    const QRegularExpression parsesMarkup(
        QStringLiteral(R"(\.innerHTML|\.outerHTML|insertAdjacentHTML|document\.write|\beval\s*\(|new\s+Function\s*\()"));
    // Comments are searched here too, so merely mentioning one of these calls with its leading dot
    // or opening parenthesis fails the test.
    for (const auto& [path, text] : packagedTexts()) {
        const QRegularExpressionMatch match = parsesMarkup.match(text);
        EXPECT_FALSE(match.hasMatch()) << path.toStdString() << ": " << match.captured().toStdString();
    }
}

} // namespace
