#pragma once

// The guards the router of the web file server applies after the access gate: which paths
// change things (and so need an edit browser and a same-site caller), the cross-site check,
// and the per-address rate buckets of the busy routes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

namespace http {
class Request;
}

namespace webguard {

// A path that changes files or devices: one of the fixed list, or a path below one of them.
bool isProtectedPath(const QString& path);
// Whether a view-only browser is refused (method, path).
bool needsEdit(const QByteArray& method, const QString& path);
// Whether `origin` is this server's own (by `serverUrl`) or a loopback origin on `port`.
bool originAllowed(const QString& origin, const QString& serverUrl, quint16 port);
// The reason a request to a protected path is refused as cross-site, or nothing when it passes.
std::optional<QString> csrfRefusal(const http::Request& request, const QString& path, const QString& serverUrl,
                                   quint16 port);

} // namespace webguard

// Request times per "<address>|<bucket>" over the last second.
class WebRateBuckets {
public:
    // Counts the request and answers true, or answers false (uncounted) when the bucket is full.
    bool allow(const QString& ip, const QString& bucket, int limit, qint64 nowMs);
    qsizetype keyCount() const { return m_hits.size(); }

private:
    QHash<QString, QList<qint64>> m_hits;
};

} // namespace parvolan
