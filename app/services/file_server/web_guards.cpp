/*
 * Decides whether a request to a sensitive route may go on, and how often one client may ask. The
 * route tables sort paths into protected ones and their exceptions; needsEdit uses them to tell
 * whether editing rights are required, and csrfRefusal to tell whether the request must come from
 * the server's own pages. Those checks keep no state and only report: csrfRefusal returns the
 * reason as text, or nothing when the request may pass. The rate buckets are separate and remember
 * recent hits per client and bucket.
 */
#include "app/services/file_server/web_guards.h"

#include "app/core/http/http_message.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>

namespace parvolan {

namespace {

// Entries are prefixes, so "/copy" also covers "/copy-image-to-device". The array size must equal
// the number of entries: a larger one would add empty strings, and an empty prefix matches every
// path.
const std::array<QLatin1String, 46> kProtectedPaths = {
    QLatin1String("/commands"), QLatin1String("/launch-app"), QLatin1String("/uninstall-app"),
    QLatin1String("/request-overlay-permission"), QLatin1String("/request-write-settings"),
    QLatin1String("/screen-start"), QLatin1String("/screen-stop"), QLatin1String("/screen-touch"),
    QLatin1String("/screen-rotate"), QLatin1String("/screen-quality"), QLatin1String("/upload"),
    QLatin1String("/delete"), QLatin1String("/copy"), QLatin1String("/move"), QLatin1String("/rename"),
    QLatin1String("/create-folder"), QLatin1String("/convert-to-mp3"), QLatin1String("/set-ringtone"),
    QLatin1String("/api/create-dir"), QLatin1String("/api/delete"), QLatin1String("/api/rename"),
    QLatin1String("/api/move"), QLatin1String("/api/preferences"), QLatin1String("/upload-chunk"),
    QLatin1String("/cleanup-chunks"), QLatin1String("/set-wallpaper"), QLatin1String("/install-apk"),
    QLatin1String("/share-on-device"), QLatin1String("/view-on-device"), QLatin1String("/copy-image-to-device"),
    QLatin1String("/clear-thumbnail-cache"), QLatin1String("/api/copy-to-peer"), QLatin1String("/api/peer-folders"),
    QLatin1String("/peer-api/mkdir"), QLatin1String("/peer-api/rename"), QLatin1String("/peer-api/copy"),
    QLatin1String("/peer-api/move"), QLatin1String("/peer-api/trash"), QLatin1String("/peer-api/restore"),
    QLatin1String("/peer-api/upload"), QLatin1String("/peer-api/phone/"), QLatin1String("/peer-api/notify"),
    QLatin1String("/peer-api/cast/start"), QLatin1String("/peer-api/cast/control"),
    // Reads, but ones that set this computer building archives of whole folders.
    QLatin1String("/download-multiple"), QLatin1String("/cancel-zip"),
};

// Protected paths a view-only browser may still use.
const std::array<QLatin1String, 3> kProtectedReads = {
    QLatin1String("/commands"), QLatin1String("/download-multiple"), QLatin1String("/cancel-zip"),
};

// Reads a view-only browser or a page without Origin may make of a protected path.
const std::array<QLatin1String, 5> kReadsWithoutOrigin = {
    QLatin1String("/commands"), QLatin1String("/screen-quality"), QLatin1String("/api/preferences"),
    QLatin1String("/api/peer-folders"), QLatin1String("/api/copy-to-peer/status"),
};

// These routes carry a varying segment in the middle, which a fixed prefix cannot express. Exactly
// one segment is allowed there: "/peer-api/d/x1/copy" matches, "/peer-api/d/x1/y/copy" does not.
bool isRelayChange(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("^/peer-api/d/[^/]+/(mkdir|rename|copy|move|trash|restore|upload)$"));
    return pattern.match(path).hasMatch();
}

struct Authority {
    QString host;
    int port = -1;
};

std::optional<Authority> authorityOf(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Fills in the port a URL leaves out, so an https address without a port equals the same one
    // with 443 written out.
    const int defaultPort = url.scheme() == u"https" ? 443 : 80;
    return Authority{url.host().toLower(), url.port(defaultPort)};
}

} // namespace

namespace webguard {

bool isProtectedPath(const QString& path) {
    for (const QLatin1String prefix : kProtectedPaths) {
        if (path.startsWith(prefix))
            return true;
    }
    return isRelayChange(path);
}

// The exceptions are compared as whole paths, unlike the prefixes: "/commands" needs no editing
// rights, but "/commands/x" does.
bool needsEdit(const QByteArray& method, const QString& path) {
    if (!isProtectedPath(path) || std::find(kProtectedReads.begin(), kProtectedReads.end(), path) != kProtectedReads.end())
        return false;
    // Reading these two is free, while any other method on them counts as a change.
    if (method == "GET" && (path == u"/screen-quality" || path == u"/api/preferences"))
        return false;
    return true;
}

bool originAllowed(const QString& origin, const QString& serverUrl, quint16 port) {
    if (origin.isEmpty())
        return false;
    const QString portText = QString::number(port);
    // The loopback forms are compared as complete text, so the port must be this server's own.
    for (const QString& trusted : {QStringLiteral("http://localhost:"), QStringLiteral("https://localhost:"),
                                   QStringLiteral("http://127.0.0.1:"), QStringLiteral("https://127.0.0.1:")}) {
        if (origin == trusted + portText)
            return true;
    }
    if (serverUrl.isEmpty())
        return false;
    const auto mine = authorityOf(serverUrl);
    const auto theirs = authorityOf(origin);
    // Both sides must parse. An origin of "null", which browsers send for opaque pages, has no
    // host and is refused.
    return mine && theirs && mine->host == theirs->host && mine->port == theirs->port;
}

std::optional<QString> csrfRefusal(const http::Request& request, const QString& path, const QString& serverUrl,
                                   quint16 port) {
    if (!isProtectedPath(path))
        return std::nullopt;
    const QString origin = QString::fromLatin1(request.header("origin")).trimmed();
    // A present Origin settles the matter either way; Referer is looked at only when Origin is
    // missing.
    if (!origin.isEmpty()) {
        if (originAllowed(origin, serverUrl, port))
            return std::nullopt;
        return QStringLiteral("origin ") + origin;
    }
    const QString referer = QString::fromLatin1(request.header("referer")).trimmed();
    if (!referer.isEmpty()) {
        const QUrl url(referer, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
            // Cuts the referer down to scheme, host and port, the form an Origin header has, so
            // both go through the same comparison. A referer without scheme or host is treated as
            // absent.
            const QString refererOrigin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                       QUrl::RemoveUserInfo)
                                              .toString();
            if (originAllowed(refererOrigin, serverUrl, port))
                return std::nullopt;
            return QStringLiteral("referer ") + referer;
        }
    }
    const QByteArray method = request.method();
    if (method != "GET" && method != "HEAD")
        return std::nullopt;
    for (const QLatin1String read : kReadsWithoutOrigin) {
        if (path == read)
            return std::nullopt;
    }
    if (request.header("sec-fetch-site").trimmed() == "same-origin")
        return std::nullopt;
    return QString::fromLatin1(method) + QStringLiteral(" without origin or referer");
}

} // namespace webguard

bool WebRateBuckets::allow(const QString& ip, const QString& bucket, int limit, qint64 nowMs) {
    // Clients without a known address share the "?" entry, and so one limit per bucket.
    const QString key = (ip.isEmpty() ? QStringLiteral("?") : ip) + u'|' + bucket;
    QList<qint64>& hits = m_hits[key];
    // Keeps a sliding window in which a hit exactly 1000 ms old still counts. With limit 3 and
    // hits at 0, 400 and 900, a call at 1000 is refused and one at 1001 is allowed. Refused calls
    // are not recorded, so they do not prolong the wait.
    hits.removeIf([&](qint64 at) { return nowMs - at > 1000; });
    if (hits.size() >= limit)
        return false;
    hits.append(nowMs);
    // Keeps the table from growing with every client ever seen: past 256 entries, those idle for
    // over a minute go. The entry just used has a fresh hit and stays.
    if (m_hits.size() > 256) {
        m_hits.removeIf([&](const auto& entry) {
            return entry.value().isEmpty() || nowMs - entry.value().last() > 60'000;
        });
    }
    return true;
}

} // namespace parvolan
