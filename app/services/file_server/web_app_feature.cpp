/*
 * Serves the browser application under "/app" from a zip archive that is unpacked into memory on a
 * worker at the first request. Both routes wait for that one opening through a shared State and
 * send the browser to "/" when no start page came out of it. Otherwise the path below "/app/"
 * names an entry, and a path that names none and has no extension gets the start page, so the
 * application can resolve its own addresses.
 */
#include "app/services/file_server/web_app_feature.h"

#include "app/core/async/worker.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web/web_assets.h"
#include "app/services/file_server/web_reply.h"
#include "toolkit/completer.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace parvolan {

namespace {

const QString kWebAppTag = QStringLiteral("FileServerService");

// The start page and its scripts change with every release of the application, and a script
// kept from an older one would not match the modules it imports; everything else is named by
// its content and kept a day.
bool webAppAlwaysFresh(const QString& name) {
    return name == u"index.html" || name.endsWith(u".js") || name.endsWith(u".json");
}

// Limits the start page to content from this server, apart from inline code and data or blob
// sources. 'wasm-unsafe-eval' lets WebAssembly compile, and frame-ancestors 'none' keeps other
// pages from embedding it.
const QByteArray kStartPagePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; font-src 'self' data:; "
    "frame-ancestors 'none'";

QByteArray webAppContentTypeOf(const QString& name) {
    static const QHash<QString, QByteArray> types{
        {QStringLiteral(".html"), "text/html; charset=utf-8"},  {QStringLiteral(".js"), "text/javascript; charset=utf-8"},
        {QStringLiteral(".mjs"), "text/javascript; charset=utf-8"}, {QStringLiteral(".json"), "application/json"},
        {QStringLiteral(".wasm"), "application/wasm"},          {QStringLiteral(".css"), "text/css; charset=utf-8"},
        {QStringLiteral(".png"), "image/png"},                  {QStringLiteral(".jpg"), "image/jpeg"},
        {QStringLiteral(".svg"), "image/svg+xml"},              {QStringLiteral(".otf"), "font/otf"},
        {QStringLiteral(".ttf"), "font/ttf"},                   {QStringLiteral(".woff2"), "font/woff2"}};
    // Only the last segment and its last dot count, so "lib.v2/app.min.js" looks up ".js". Unknown
    // or missing extensions are sent as plain bytes.
    const QString base = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot < 0)
        return "application/octet-stream";
    return types.value(base.mid(dot).toLower(), "application/octet-stream");
}

// A dot in a folder does not count: "v1.2/readme" has no extension, "docs/a.png" has one.
// webAppServe uses this to tell a missing file from an application page.
bool webAppHasExtension(const QString& name) {
    return name.mid(name.lastIndexOf(u'/') + 1).contains(u'.');
}

// A name that could only ever mean an entry of the archive: no leading "/", no backslash or
// NUL, and no empty, "." or ".." segment.
bool webAppSafeName(const QString& name) {
    if (name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(u'\0')))
        return false;
    // split keeps empty parts, so "a//b" and a trailing slash as in "files/" are refused as well.
    for (const QString& segment : name.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

Task<void> webAppRedirect(WebCall call, QByteArray to) {
    call.response->setHeader("Location", to);
    co_await sendWebText(*call.response, 302, QByteArray());
}

} // namespace

// Owned jointly by the feature and its route handlers, so a request that is still waiting keeps it
// alive after the feature is gone.
struct WebAppFeature::State {
    WebAppOptions options;
    // Set at the first use, so that requests arriving together share one opening; an archive
    // that fails to open stays failed while this feature lives.
    std::optional<toolkit::Completer<std::shared_ptr<const Files>>> opening;
};

// Unpacks all regular files of a zip into memory, by name. Any failure gives nothing rather than a
// partial set, because scripts with some of their modules missing would break in the browser.
std::optional<WebAppFeature::Files> unzipWebApp(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(reader.get());
    // libarchive reads straight from this memory without copying it, so the bytes must stay alive
    // and unchanged until the reader is freed.
    if (archive_read_open_memory(reader.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != ARCHIVE_OK)
        return std::nullopt;
    WebAppFeature::Files files;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // Folders and links carry no content to serve and are skipped.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        QByteArray content;
        char buffer[65536];
        la_ssize_t read = 0;
        while ((read = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            content.append(buffer, read);
        // A negative count is a read error, zero the normal end of the entry.
        if (read < 0)
            return std::nullopt;
        files.insert(name, content);
    }
    // The loop stops at any status but ARCHIVE_OK, a warning included; only a proper end of the
    // archive counts as success.
    if (status != ARCHIVE_EOF)
        return std::nullopt;
    return files;
}

WebAppFeature::WebAppFeature(WebAppOptions options) : m_state(std::make_shared<State>(State{std::move(options), {}})) {}

namespace {

// The opened archive, made once: every later caller waits for the same opening.
Task<std::shared_ptr<const WebAppFeature::Files>> webAppOpenedFiles(std::shared_ptr<WebAppFeature::State> state) {
    if (!state->opening) {
        toolkit::Completer<std::shared_ptr<const WebAppFeature::Files>> opening;
        // Stored before the first co_await, so a request that arrives while the worker is busy
        // finds it and waits instead of unpacking again. This relies on copies of a Completer
        // sharing one result, since the local copy is completed below.
        state->opening = opening;
        const QByteArray bytes = state->options.archive ? state->options.archive() : WebAssets::webAppArchive();
        // The lambda holds its own copy of the bytes, which keeps them valid on the worker thread.
        std::function<std::optional<WebAppFeature::Files>()> work = [bytes] { return unzipWebApp(bytes); };
        std::optional<WebAppFeature::Files> files;
        try {
            files = co_await inWorker(std::move(work));
        } catch (const std::exception& e) {
            LoggingService::error(QStringLiteral("The browser application could not be opened"), kWebAppTag, e);
        }
        if (!files)
            LoggingService::warning(QStringLiteral("No browser application in this program"), kWebAppTag);
        // Completed with null on failure too; otherwise each waiting request would hang.
        opening.complete(files ? std::make_shared<const WebAppFeature::Files>(std::move(*files)) : nullptr);
    }
    const toolkit::Completer<std::shared_ptr<const WebAppFeature::Files>> opening = *state->opening;
    std::shared_ptr<const WebAppFeature::Files> files = co_await opening;
    co_return files;
}

// Whether the archive opened and holds a start page.
Task<bool> webAppAvailable(std::shared_ptr<WebAppFeature::State> state) {
    const std::shared_ptr<const WebAppFeature::Files> files = co_await webAppOpenedFiles(state);
    co_return files && files->contains(QStringLiteral("index.html"));
}

// The entry a request path below "/app/" names.
Task<void> webAppServe(std::shared_ptr<WebAppFeature::State> state, WebCall call) {
    const std::shared_ptr<const WebAppFeature::Files> files = co_await webAppOpenedFiles(state);
    // The server decoded the path once, strictly: what looks like an escape in it is part of a name.
    const QString decoded = call.request->path().mid(5);
    QString name = decoded.isEmpty() ? QStringLiteral("index.html") : decoded;
    if (!files || !webAppSafeName(name)) {
        co_await sendWebText(*call.response, 404, "Not found");
        co_return;
    }
    auto found = files->constFind(name);
    if (found == files->cend()) {
        // The application's own pages ("/app/files/Documents") all start from its start page.
        if (webAppHasExtension(name)) {
            co_await sendWebText(*call.response, 404, "Not found");
            co_return;
        }
        // The name changes along with the entry, so the type, caching and policy chosen below are
        // those of the start page and not of the requested path.
        name = QStringLiteral("index.html");
        found = files->constFind(name);
        if (found == files->cend()) {
            co_await sendWebText(*call.response, 404, "Not found");
            co_return;
        }
    }
    call.response->setHeader("X-Content-Type-Options", "nosniff");
    // "no-cache" lets the browser keep a copy but makes it check back before each use.
    call.response->setHeader("Cache-Control", webAppAlwaysFresh(name) ? QByteArrayLiteral("no-cache")
                                                                : QByteArrayLiteral("public, max-age=86400"));
    if (name == u"index.html")
        call.response->setHeader("Content-Security-Policy", kStartPagePolicy);
    // The entry belongs to the shared files, which the local pointer keeps alive until the send
    // has finished.
    co_await call.response->send(200, webAppContentTypeOf(name), *found);
}

// Adds the trailing slash, so that relative links in the start page resolve below "/app/". The 302
// is temporary, so the browser asks again next time.
Task<void> webAppAppRoot(std::shared_ptr<WebAppFeature::State> state, WebCall call) {
    const bool ready = co_await webAppAvailable(state);
    co_await webAppRedirect(call, ready ? QByteArrayLiteral("/app/") : QByteArrayLiteral("/"));
}

Task<void> webAppAppEntry(std::shared_ptr<WebAppFeature::State> state, WebCall call) {
    const bool ready = co_await webAppAvailable(state);
    if (!ready) {
        co_await webAppRedirect(call, QByteArrayLiteral("/"));
        co_return;
    }
    co_await webAppServe(state, call);
}

} // namespace

QList<WebRouteRow> WebAppFeature::routes() {
    // The handlers capture the shared state and not the feature itself, so they stay valid beyond
    // its lifetime.
    const std::shared_ptr<State> state = m_state;
    return {
        {webRule(QStringLiteral("/app")), [state](WebCall call) { return webAppAppRoot(state, call); }},
        {webRule(QStringLiteral("/app/"), {}, true), [state](WebCall call) { return webAppAppEntry(state, call); }},
    };
}

} // namespace parvolan
