// The folder page as the server sends it: the packaged page filled for the asked folder.

#include "app/services/file_server/web/web_pages.h"
#include "tests/app/services/file_server/web_server_fixture.h"

namespace parvolan::test {
namespace {

using FolderPageTest = WebServerTest;

TEST_F(FolderPageTest, RootAndBrowsedFoldersAreThePackagedPageNeverCached) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const WebAnswerSeen home = page("/", "parvolan_web=" + token);
    EXPECT_EQ(home.status, 200);
    EXPECT_TRUE(home.header("content-type").startsWith("text/html"));
    EXPECT_TRUE(home.header("cache-control").contains("no-store"));
    EXPECT_TRUE(home.body.contains("/assets/web/browser.js"));
    EXPECT_TRUE(home.body.contains("\"rootPath\":" + WebPages::scriptJson(root)));
    EXPECT_TRUE(home.body.contains("window.VELK_PATH=" + WebPages::scriptJson(root)));

    // A name another device chose may close the script block only if it is written raw.
    const QString folder = freshFolder() + QStringLiteral("/</script><img src=x onerror=alert(1)>");
    QDir().mkpath(root + u'/' + folder);
    const WebAnswerSeen browsed = page("/browse?path=" + encoded(root + u'/' + folder), "parvolan_web=" + token);
    EXPECT_EQ(browsed.status, 200);
    EXPECT_TRUE(browsed.body.contains("\\u003c/script>\\u003cimg"));
    EXPECT_FALSE(browsed.body.contains("</script><img"));
}

TEST_F(FolderPageTest, AStrangerGetsTheWaitingPageInstead) {
    const WebAnswerSeen waiting = page("/");
    EXPECT_EQ(waiting.header("x-velk-access"), "pending");
    EXPECT_TRUE(waiting.body.contains("id=\"velkAccess\""));
    EXPECT_FALSE(waiting.body.contains("VELK_HOST"));
}

} // namespace
} // namespace parvolan::test
