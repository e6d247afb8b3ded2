/*
 * Checks how the web application is served from a ZIP archive under /app/. A fixture replaces the
 * archive callback in appOptions, a test obtains a token through admit, and requests made with
 * that token are compared by status, body and headers. One fixture supplies a small archive built
 * in memory; the other supplies bytes that are no archive, to show where requests go when there is
 * no application to serve.
 */
#include "tests/app/services/file_server/web_server_fixture.h"

#include <archive.h>
#include <archive_entry.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// A ZIP archive of these entries; a name ending in "/" is a folder.
QByteArray zipOf(const QList<QPair<QByteArray, QByteArray>>& entries) {
    // The archive is written into a fixed buffer of 1 MiB (1 << 20 bytes), so the entries together
    // with the ZIP overhead have to fit in it.
    QByteArray buffer(1 << 20, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_memory(writer, buffer.data(), static_cast<size_t>(buffer.size()), &used);
    for (const auto& [name, bytes] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        const bool folder = name.endsWith('/');
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // The size belongs to the entry's header, so it is set before the header is written and
        // the data follows.
        archive_entry_set_size(entry, folder ? 0 : bytes.size());
        archive_write_header(writer, entry);
        if (!folder)
            archive_write_data(writer, bytes.constData(), static_cast<size_t>(bytes.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Closing the writer adds the ZIP directory at the end, so the final length in used is known
    // only after that. The cut then drops the unused zero bytes.
    buffer.resize(static_cast<qsizetype>(used));
    return buffer;
}

class WebAppTest : public WebServerTest {
protected:
    WebAppTest() {
        // GoogleTest runs the fixture's constructor before SetUp and the test body, so the
        // callback is in place by then.
        appOptions.archive = [] {
            return zipOf({{"index.html", "<!doctype html><title>app</title>"},
                          {"main.js", "start()"},
                          {"sound.js", "export {}"},
                          {"config.json", "{}"},
                          {"assets/", {}},
                          {"assets/logo.png", "png-bytes"},
                          {"my file.txt", "spaced"}});
        };
    }
};

TEST_F(WebAppTest, TheApplicationIsServedEntryByEntryAndItsOwnPagesGetTheStartPage) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    struct Case {
        QByteArray target;
        int status;
        QByteArray body;
        QByteArray type;
        QByteArray cache;
    };
    // The start page, scripts and config.json must be revalidated, while the image and the text
    // file may be kept for a day. The path files/Documents has no entry, yet it gets the start
    // page with status 200, whereas missing.png gets 404. The name my%20file.txt is decoded before
    // the lookup and finds the entry with a space.
    const QList<Case> cases{
        {"/app/", 200, "<!doctype html><title>app</title>", "text/html; charset=utf-8", "no-cache"},
        {"/app/main.js", 200, "start()", "text/javascript; charset=utf-8", "no-cache"},
        {"/app/sound.js", 200, "export {}", "text/javascript; charset=utf-8", "no-cache"},
        {"/app/assets/logo.png", 200, "png-bytes", "image/png", "public, max-age=86400"},
        {"/app/config.json", 200, "{}", "application/json", "no-cache"},
        {"/app/files/Documents", 200, "<!doctype html><title>app</title>", "text/html; charset=utf-8", "no-cache"},
        {"/app/my%20file.txt", 200, "spaced", "application/octet-stream", "public, max-age=86400"},
        {"/app/missing.png", 404, "Not found", {}, {}},
        {"/app/a//b", 404, "Not found", {}, {}},
        {"/app/%2e%2e/config.json", 404, "Not found", {}, {}},
        {"/app/assets/", 404, "Not found", {}, {}},
        {"/app/a%5Cb", 404, "Not found", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.constData());
        const WebAnswerSeen answer = get(c.target, {withToken(token)});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // The 404 cases leave type and cache empty because their headers are not compared.
        if (c.status != 200)
            continue;
        EXPECT_EQ(answer.header("content-type"), c.type);
        EXPECT_EQ(answer.header("cache-control"), c.cache);
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
        // The content security policy is expected on answers that carry the start page and must be
        // absent from the other entries.
        EXPECT_EQ(answer.hasHeader("content-security-policy"), c.body.startsWith("<!doctype"));
    }
    const WebAnswerSeen root = get("/app", {withToken(token)});
    // The redirect adds the final slash, without which relative addresses in the start page would
    // resolve against the root instead of /app/.
    EXPECT_EQ(root.status, 302);
    EXPECT_EQ(root.header("location"), "/app/");
}

// Only an allowed browser gets the application; a page request without a token waits.
TEST_F(WebAppTest, ABrowserWithoutATokenGetsTheWaitingPage) {
    const WebAnswerSeen answer = page("/app/");
    EXPECT_EQ(answer.header("x-velk-access"), "pending");
    EXPECT_FALSE(answer.body.contains("<title>app</title>"));
}

class WebAppMissingTest : public WebServerTest {
protected:
    WebAppMissingTest() {
        appOptions.archive = [] { return QByteArray("not a zip archive"); };
    }
};

TEST_F(WebAppMissingTest, WithoutAnApplicationEveryAppPathGoesToTheFolderPage) {
    // The browser is admitted first, so the redirects below come from the unusable archive and not
    // from a missing token.
    const QByteArray token = admit(WebAccessDecision::allowView);
    for (const QByteArray target : {"/app", "/app/", "/app/main.js"}) {
        SCOPED_TRACE(target.constData());
        const WebAnswerSeen answer = get(target, {withToken(token)});
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.header("location"), "/");
    }
}

} // namespace
