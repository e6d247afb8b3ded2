/*
 * Serves the web pages' packaged files from the application's Qt resources. A request path must
 * pass checkedPath and is then looked up in an index built once, so only files found in the
 * packaged tree are answered. Each asset carries its bytes, type, ETag and cache rule together.
 * Page templates and the web app archive lie outside that index and are read from the resources at
 * each call.
 */
#include "app/services/file_server/web/web_assets.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QUrl>

namespace parvolan {
namespace {

const QString kPublicRoot = QStringLiteral(":/parvolan/web/public");
const QString kPagesRoot = QStringLiteral(":/parvolan/web/pages");
const QString kLogoKey = QStringLiteral("/assets/images/logo_transparent.png");
// One day for assets and five minutes for the logo, so a changed logo shows sooner.
const QByteArray kAssetCache = QByteArrayLiteral("public, max-age=86400");
const QByteArray kLogoCache = QByteArrayLiteral("public, max-age=300");

// The first 16 bytes of the SHA-256 give 32 hex digits, and the quotes are part of the tag. It
// depends on the content alone, so the same bytes keep their tag across restarts.
QByteArray strongEtag(const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return '"' + digest.left(16).toHex() + '"';
}

// Gives empty bytes when the resource cannot be opened, so callers cannot tell a missing file from
// an empty one.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Built once, on first use, from the packaged tree: request path -> asset. Resources are in
// memory already, so this costs one hash per file and never blocks on the disk.
const QHash<QString, WebAsset>& publicIndex() {
    // A static local is initialised once even when several threads arrive together, and it is only
    // read afterwards.
    static const QHash<QString, WebAsset> index = [] {
        QHash<QString, WebAsset> built;
        QDirIterator it(kPublicRoot, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString resource = it.next();
            // Cutting the root off leaves the leading "/": ":/parvolan/web/public/assets/a.js"
            // becomes "/assets/a.js", the form a request uses.
            const QString requestPath = resource.mid(kPublicRoot.size());
            const QByteArray bytes = readResource(resource);
            built.insert(requestPath,
                         WebAsset{bytes, WebAssets::contentTypeFor(requestPath), strongEtag(bytes), kAssetCache});
        }
        return built;
    }();
    return index;
}

// The path below "/assets/" or "/fonts/", or none when any part of it could name something
// other than a packaged file: empty, "." or ".." segments, backslashes, NUL.
std::optional<QString> checkedPath(QStringView requestPath) {
    if (!requestPath.startsWith(u"/assets/") && !requestPath.startsWith(u"/fonts/")) {
        return std::nullopt;
    }
    if (requestPath.contains(QChar(u'\\')) || requestPath.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    const QString path = requestPath.toString();
    // The leading "/" is dropped first, or the first segment would be empty and every path
    // refused. "/assets/" and "/assets//a.js" still yield an empty segment and are refused.
    const QStringList segments = path.mid(1).split(u'/');
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u"..") {
            return std::nullopt;
        }
    }
    return path;
}

} // namespace

std::optional<WebAsset> WebAssets::find(QStringView requestPath) {
    const std::optional<QString> path = checkedPath(requestPath);
    if (!path) {
        return std::nullopt;
    }
    const auto& index = publicIndex();
    const auto found = index.constFind(*path);
    if (found == index.cend()) {
        return std::nullopt;
    }
    return *found;
}

WebAsset WebAssets::logo() {
    // A copy, so the shorter cache rule below leaves the shared index as it is. If the logo is not
    // packaged, this is a default WebAsset.
    WebAsset asset = publicIndex().value(kLogoKey);
    asset.cacheControl = kLogoCache;
    return asset;
}

QByteArray WebAssets::pageTemplate(QStringView name) {
    // Letters, numbers and "-" only: without "/" or "." a name cannot leave the pages folder or
    // choose another file ending.
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'-')) {
            return {};
        }
    }
    return readResource(kPagesRoot + u'/' + name.toString() + QStringLiteral(".html"));
}

QByteArray WebAssets::webAppArchive() {
    return readResource(QStringLiteral(":/parvolan/web_app/web_app.zip"));
}

QStringList WebAssets::publicPaths() {
    QStringList paths = publicIndex().keys();
    // A hash has no fixed order; sorting makes the list the same every time.
    paths.sort();
    return paths;
}

// Compares each tag of a comma-separated If-None-Match value with ours, quotes included.
bool WebAssets::matchesEtag(const QByteArray& ifNoneMatch, const QByteArray& etag) {
    // Without this, an empty header would split into one empty part and match an empty tag.
    if (etag.isEmpty()) {
        return false;
    }
    for (const QByteArray& part : ifNoneMatch.split(',')) {
        QByteArray candidate = part.trimmed();
        // "*" stands for any current version.
        if (candidate == "*") {
            return true;
        }
        // A weak form of our tag still names the same bytes for a GET (weak comparison).
        if (candidate.startsWith("W/")) {
            candidate = candidate.mid(2);
        }
        if (candidate == etag) {
            return true;
        }
    }
    return false;
}

QByteArray WebAssets::contentTypeFor(QStringView name) {
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("wav"), "audio/wav"},
        {QStringLiteral("ogg"), "audio/ogg"},
        {QStringLiteral("m4a"), "audio/mp4"},
    };
    const qsizetype slash = name.lastIndexOf(u'/');
    // Without a slash the index is -1, so this is the whole name. Looking only at the last part
    // keeps a dot in a folder's name from passing as an extension.
    const QStringView base = name.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot < 0) {
        return QByteArrayLiteral("application/octet-stream");
    }
    // The last extension counts, in any case: "app.min.JS" is looked up as "js". Unknown ones get
    // the general binary type.
    return types.value(base.mid(dot + 1).toString().toLower(), QByteArrayLiteral("application/octet-stream"));
}

} // namespace parvolan
