#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace parvolan {

// One file the web server hands to browsers as it is: its bytes and the headers that go with it.
struct WebAsset {
    QByteArray bytes;
    QByteArray contentType;
    // Strong validator: the same bytes always give the same tag, so a browser's If-None-Match
    // can be answered 304 without sending the body again.
    QByteArray etag;
    QByteArray cacheControl;
};

// The browser pages' packaged files, compiled into the program. Public files answer the request
// paths "/assets/…" and "/fonts/…"; page templates are read by name and filled by WebPages.
// Lookups never touch the disk: only what was packaged can be named, whatever the path says.
class WebAssets {
public:
    // The public file for a request path as the server decoded it (without its query), or none
    // when the path tries to step out of its folder or names nothing that was packaged. The path
    // is not decoded again: "%2e" here is three characters of a name.
    static std::optional<WebAsset> find(QStringView requestPath);

    // The logo behind "/logo": shorter caching than other assets, so a new logo shows soon.
    static WebAsset logo();

    // A page template from the packaged "pages" folder, e.g. "waiting"; empty when unknown.
    static QByteArray pageTemplate(QStringView name);

    // The browser application's ZIP archive as packaged; empty when the program has none.
    static QByteArray webAppArchive();

    // Every public request path that find() answers, for checks over the whole package.
    static QStringList publicPaths();

    // Whether an If-None-Match header value already names this tag (or "*").
    static bool matchesEtag(const QByteArray& ifNoneMatch, const QByteArray& etag);

    // Content type by the name's extension; "application/octet-stream" when unknown.
    static QByteArray contentTypeFor(QStringView name);
};

} // namespace parvolan
