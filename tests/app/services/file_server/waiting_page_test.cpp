/*
 * Checks how the waiting page is built and how two kinds of incoming data are parsed: saved
 * browser records and the Cookie header. The tests call the functions directly and inspect the
 * returned text or value, so no server runs and no state is shared between them. The page checks
 * match exact fragments of markup, spaces included, so a change of wording or layout shows up
 * here.
 */
#include "app/services/file_server/waiting_page.h"
#include "app/services/file_server/web_access_records.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(WaitingPage, ANameIsEscapedInTextsAndInTheScriptTable) {
    const QString page = QString::fromUtf8(waitingPage(QStringLiteral("denied"), {}, 120, QStringLiteral("<b>Ann's \"Mac\" & co</script>")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;Ann&#39;s &quot;Mac&quot; &amp; co&lt;&#47;script&gt; did not allow this browser")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>Ann")));
    EXPECT_FALSE(page.contains(QStringLiteral("</script> did not"))); // the table writes "<" escaped
    EXPECT_TRUE(page.contains(QStringLiteral("\\u003cb>Ann's")));
    EXPECT_TRUE(page.contains(QStringLiteral("data-retry=\"120\"")));
}

TEST(WaitingPage, OnlyThePendingPageShowsItsCode) {
    const QString pending = QString::fromUtf8(waitingPage(QStringLiteral("pending"), QStringLiteral("042"), 0, {}));
    EXPECT_TRUE(pending.contains(QStringLiteral("<span>0</span><span>4</span><span>2</span>")));
    EXPECT_TRUE(pending.contains(QStringLiteral("aria-label=\"Code 0 4 2\" >")));
    EXPECT_TRUE(pending.contains(QStringLiteral("Waiting for your Mac to allow this browser")));
    // An unrecognised state falls back to the wording for an expired request, and an empty code
    // leaves the label as "Code " with nothing after it.
    const QString unknown = QString::fromUtf8(waitingPage(QStringLiteral("weird"), {}, 0, {}));
    EXPECT_TRUE(unknown.contains(QStringLiteral("Nobody answered in time")));
    EXPECT_TRUE(unknown.contains(QStringLiteral("aria-label=\"Code \" hidden>")));
}

TEST(WebAccessRecords, SavedBrowsersWithMissingFieldsAreSkipped) {
    const QString h(64, u'a');
    const QJsonObject good{{"id", "0123456789abcdef"}, {"h", h}, {"first", 1}, {"last", 2}, {"permission", "view"}};
    QJsonObject noFirst = good;
    noFirst.remove(QStringLiteral("first"));
    QJsonObject badHash = good;
    badHash.insert(QStringLiteral("h"), QStringLiteral("ABC"));
    EXPECT_TRUE(AllowedBrowser::fromJson(good).has_value());
    EXPECT_FALSE(AllowedBrowser::fromJson(noFirst).has_value());
    EXPECT_FALSE(AllowedBrowser::fromJson(badHash).has_value());
    EXPECT_FALSE(AllowedBrowser::fromJson(QJsonValue(3)).has_value());
    QJsonObject other = good;
    other.insert(QStringLiteral("permission"), QStringLiteral("VIEW"));
    EXPECT_EQ(AllowedBrowser::fromJson(other)->permission, WebPermission::edit);
    EXPECT_EQ(AllowedBrowser::fromJson(good)->name, QStringLiteral("Browser"));
}

TEST(WebAccessRecords, CookieHeaderFirstValueWins) {
    // The entry without a name and the one without an equals sign are dropped, and spaces around
    // names and values are trimmed. That leaves a and parvolan_web, whose earlier value t1 is
    // kept.
    const auto cookies = webaccess::parseCookies("a=1; =x; b ; parvolan_web = t1 ; parvolan_web=t2");
    EXPECT_EQ(cookies.value(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(cookies.value(QStringLiteral("parvolan_web")), QStringLiteral("t1"));
    EXPECT_FALSE(cookies.contains(QStringLiteral("b")));
    EXPECT_EQ(cookies.size(), 2);
}

} // namespace
} // namespace parvolan
