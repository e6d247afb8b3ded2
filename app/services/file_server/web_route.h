#pragma once

// How a feature joins the web file server: the rows of the route chain it answers. The server
// keeps the listener, the access gate, the guards and the dispatch; a row names what it takes.

#include "app/core/async/task.h"
#include "app/services/file_server/web_access_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

namespace http {
class Request;
class Response;
} // namespace http

// One admitted request: the browser it runs for (none for the open files) and its owner key
// ("local" without a browser).
struct WebCall {
    http::Request* request = nullptr;
    http::Response* response = nullptr;
    std::optional<AllowedBrowser> browser;
    QString owner;
};

struct WebRouteRule {
    QList<QByteArray> methods; // empty: any method
    QString path;              // the whole path, or with `prefix` its beginning
    bool prefix = false;
    QString queryKey;          // must be in the query (even empty), else the row is skipped
    QString rateBucket;        // with `rateLimit`: requests per second and address
    int rateLimit = 0;
};

// A rule for `path`: exact unless `prefix`, any method unless `methods` names some, and only
// when the query holds `queryKey` (when given).
inline WebRouteRule webRule(QString path, QList<QByteArray> methods = {}, bool prefix = false, QString queryKey = {}) {
    WebRouteRule rule;
    rule.methods = std::move(methods);
    rule.path = std::move(path);
    rule.prefix = prefix;
    rule.queryKey = std::move(queryKey);
    return rule;
}

using WebRoute = std::function<Task<void>(WebCall call)>;

struct WebRouteRow {
    WebRouteRule rule;
    WebRoute route;
};

class WebFeature {
public:
    virtual ~WebFeature() = default;
    // Asked once, when the feature joins the server; rows keep their order in the chain.
    virtual QList<WebRouteRow> routes() = 0;
    // The server stops or the program trims memory: drop caches.
    virtual void trimMemory() {}
    // The server listens and knows this computer's name: begin what runs while it serves.
    virtual void serverStarted() {}
    // The server stops: end what the feature has under way (awaited before the server is gone).
    virtual Task<void> serverStopped() { co_return; }
    // The server forgot the browsers at this address (disconnected or blocked by the owner).
    virtual void browsersDropped(const QString& /*address*/) {}
    // The browser with this id was forgotten (revoked or blocked by the owner): end its work.
    virtual void browserForgotten(const QString& /*id*/) {}
};

// The browser pages and their files ("/", "/desktop", "/logo", fonts, scripts), written apart
// from the server; the server asks this lookup and answers 404 for what it does not hold.
struct ServedAsset {
    QByteArray contentType;
    QByteArray body;
};
class WebAssetLookup {
public:
    virtual ~WebAssetLookup() = default;
    virtual std::optional<ServedAsset> find(const QString& path) const = 0;
};

} // namespace parvolan
