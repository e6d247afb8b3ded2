/*
 * Checks the HTML pages built from templates: waiting, folder, desktop, claim and error. The tests
 * pass in states, names and paths, then search the finished bytes for expected words, attributes
 * and script order, and several also check that no double-brace placeholder is left. Two escaping
 * rules run through them: escapeHtml for values shown as text, and scriptJson for values embedded
 * in a script, where a closing tag would otherwise end the element early.
 */
#include "app/services/file_server/web/web_pages.h"

#include "app/services/file_server/web/web_assets.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>

using namespace parvolan;

namespace {

// Returns the whole first opening tag that carries this id, or an empty string if there is none,
// so a check that something is absent also passes when the element is missing. The id goes into
// the pattern as it is and must hold no regular expression characters. The match stops at the
// first closing angle bracket, so an attribute value containing one would cut it short.
QString idAttributes(const QByteArray& page, const char* id) {
    const QRegularExpression element(QStringLiteral("<[a-z0-9]+ [^>]*id=\"%1\"[^>]*>").arg(QString::fromUtf8(id)));
    return element.match(QString::fromUtf8(page)).captured();
}

TEST(WebPagesTest, EscapesTheFiveMarkupCharactersAndTheSlash) {
    EXPECT_EQ(WebPages::escapeHtml(QStringLiteral(R"(<a href="x">Tom's & Co/</a>)")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Co&#47;&lt;&#47;a&gt;"));
    // Characters outside the markup set, including those beyond ASCII, pass through without
    // becoming entities.
    EXPECT_EQ(WebPages::escapeHtml(QStringLiteral("Zoë 🦉")), QStringLiteral("Zoë 🦉"));
}

TEST(WebPagesTest, ScriptJsonCannotCloseTheScriptElement) {
    EXPECT_EQ(WebPages::scriptJson(QStringLiteral("/home/a</script><b>")), R"("/home/a\u003c/script>\u003cb>")");
    EXPECT_EQ(WebPages::scriptJson(QJsonObject{{QStringLiteral("rootPath"), QStringLiteral("<x")}}),
              R"({"rootPath":"\u003cx"})");
    EXPECT_EQ(WebPages::scriptJson(3), "3");
}

TEST(WebPagesTest, WaitingPageShowsEachStateWithItsWordsCodeAndButton) {
    struct Case {
        const char* state;
        const char* title;
        bool codeShown;
        const char* button; // nullptr: no button
    };
    const std::vector<Case> cases = {
        {"pending", "Waiting for Desk to allow this browser", true, nullptr},
        {"allowed", "Allowed. Opening your files", false, nullptr},
        {"denied", "Desk did not allow this browser", false, "Ask again"},
        {"expired", "Nobody answered in time", false, "Ask again"},
        {"busy", "Too many requests from this device", false, "Try again"},
        {"blocked", "This browser is blocked", false, nullptr},
        {"disconnected", "Desk disconnected this browser", false, "Ask again"},
        {"something-else", "Nobody answered in time", false, "Ask again"},
    };
    for (const Case& c : cases) {
        // The name is passed with spaces around it and the expected titles have none, so this also
        // checks that it is trimmed.
        const QByteArray page = WebPages::waitingPage(QString::fromUtf8(c.state), QStringLiteral("042"), 0, QStringLiteral(" Desk "));
        SCOPED_TRACE(c.state);
        EXPECT_FALSE(page.contains("{{")) << "a placeholder was left";
        EXPECT_TRUE(page.contains(QByteArray("<h1 id=\"velkTitle\">") + c.title + "</h1>"));
        // The state is echoed as given, even when unknown: "something-else" keeps its own
        // data-state while its title and button are those of "expired".
        EXPECT_TRUE(idAttributes(page, "velkAccess").contains(QStringLiteral("data-state=\"%1\"").arg(QString::fromUtf8(c.state))));
        const QString code = idAttributes(page, "velkCode");
        // The code is written into the page in every state listed, with its digits spaced apart in
        // the label; what changes between states is the hidden attribute.
        EXPECT_TRUE(code.contains(u"aria-label=\"Code 0 4 2\""));
        // The leading space makes this match a separate attribute and not the tail of a name such
        // as aria-hidden.
        EXPECT_EQ(code.contains(u" hidden"), !c.codeShown);
        EXPECT_EQ(idAttributes(page, "velkDot").contains(u" hidden"), !c.codeShown);
        EXPECT_TRUE(page.contains("<span>0</span><span>4</span><span>2</span>"));
        const QString button = idAttributes(page, "velkAgain");
        EXPECT_EQ(button.contains(u" hidden"), c.button == nullptr);
        if (c.button) {
            EXPECT_TRUE(page.contains(QByteArray(">") + c.button + "</button>"));
        }
    }
}

TEST(WebPagesTest, WaitingPageCarriesTheRetryDelayAndADefaultName) {
    // A name made of blanks counts as no name, so the default wording takes its place.
    const QByteArray denied = WebPages::waitingPage(QStringLiteral("denied"), {}, 120, QStringLiteral("   "));
    EXPECT_TRUE(idAttributes(denied, "velkAccess").contains(u"data-retry=\"120\""));
    EXPECT_TRUE(denied.contains("your computer did not allow this browser"));
    // A negative delay is raised to zero before it reaches the attribute.
    EXPECT_TRUE(WebPages::waitingPage(QStringLiteral("denied"), {}, -5, QStringLiteral("x")).contains("data-retry=\"0\""));
}

TEST(WebPagesTest, AHostileDeviceNameStaysText) {
    const QString name = QStringLiteral(R"x(</script><img src=x onerror="alert('1')">&)x");
    const QByteArray page = WebPages::waitingPage(QStringLiteral("pending"), QStringLiteral("123"), 0, name);
    // The page's one inline script is the only one, and no new element appears.
    EXPECT_EQ(page.count("</script>"), 1);
    EXPECT_EQ(page.count("<script"), 1);
    EXPECT_FALSE(page.contains("<img src=x"));
    EXPECT_TRUE(page.contains("&lt;&#47;script&gt;&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;"));
    // The copy table in the script holds the raw name, with every "<" written as \u003c.
    EXPECT_TRUE(page.contains(R"x(\u003c/script>\u003cimg src=x onerror=\"alert('1')\">&)x"));

    // The same hostile name serves as title and as message, so both slots of the error page are
    // covered.
    const QByteArray error = WebPages::errorPage(404, name, name);
    EXPECT_EQ(error.count("<img"), 0);
    EXPECT_FALSE(error.contains("</script>"));
}

TEST(WebPagesTest, FolderPageEmbedsHostAndPathAsScriptSafeJson) {
    const QJsonObject host{{QStringLiteral("rootPath"), QStringLiteral("/home/u</script>")},
                           {QStringLiteral("hostKind"), QStringLiteral("computer")},
                           {QStringLiteral("places"), QJsonArray{}}};
    const QByteArray page = WebPages::folderPage(host, QStringLiteral("/home/u</script>/Docs"));
    EXPECT_FALSE(page.contains("{{"));
    EXPECT_TRUE(page.contains(R"("rootPath":"/home/u\u003c/script>")"));
    // The path is embedded separately from the host object and needs the same escaping; the
    // closing tag inside it would otherwise add to the count below.
    EXPECT_TRUE(page.contains(R"(window.VELK_PATH="/home/u\u003c/script>/Docs";)"));
    EXPECT_EQ(page.count("</script>"), 3); // the data block, the access guard and the page's own script
}

// Both pages of an admitted browser carry the access guard, and it runs before the page's own
// script, which learns from it what this browser may do.
TEST(WebPagesTest, BothPagesCarryTheAccessGuardBeforeTheirOwnScript) {
    const QByteArray folder = WebPages::folderPage(QJsonObject{}, QStringLiteral("/home/u"));
    const qsizetype folderGuard = folder.indexOf(R"(<script src="/assets/web/access-guard.js"></script>)");
    // indexOf gives -1 for a missing guard, which would count as earlier than the page's script
    // and let the order check pass.
    ASSERT_GE(folderGuard, 0);
    // The guard is a classic script and runs while the page is being parsed, whereas a module
    // script is deferred until parsing is done.
    EXPECT_LT(folderGuard, folder.indexOf(R"(<script type="module" src="/assets/web/browser.js">)"));

    const std::optional<WebAsset> guard = WebAssets::find(u"/assets/web/access-guard.js");
    ASSERT_TRUE(guard);
    // The desktop page carries it inline, where a closing tag inside it would end the script.
    EXPECT_FALSE(guard->bytes.toLower().contains("</script"));
    const QByteArray desktop = WebPages::desktopPage(QJsonObject{{QStringLiteral("rootPath"), QStringLiteral("/home/u")}});
    const std::optional<WebAsset> desktopScript = WebAssets::find(u"/assets/desktop/desktop.js");
    ASSERT_TRUE(desktopScript);
    const qsizetype host = desktop.indexOf("window.VELK_HOST=");
    // The search is for the asset's exact bytes, so the guard has to be inlined unchanged.
    const qsizetype inlineGuard = desktop.indexOf(guard->bytes);
    ASSERT_GE(host, 0);
    ASSERT_GT(inlineGuard, host);
    // The required order is host data, guard, desktop script. If the desktop script were absent,
    // its position of -1 would fail this comparison.
    EXPECT_GT(desktop.indexOf(desktopScript->bytes), inlineGuard);
}

TEST(WebPagesTest, ClaimAndErrorPagesAreComplete) {
    const QByteArray claim = WebPages::claimPage();
    EXPECT_TRUE(claim.contains("Opening Parvolan"));
    EXPECT_TRUE(claim.contains("/_velk/claim"));
    const QByteArray error = WebPages::errorPage(404, QStringLiteral("Not found"), QStringLiteral("No such folder"));
    EXPECT_FALSE(error.contains("{{"));
    EXPECT_TRUE(error.contains(">404<"));
    EXPECT_TRUE(error.contains("No such folder"));
}

} // namespace
