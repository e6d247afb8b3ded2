/*
 * Lets a browser with a grant open a WebSocket for notices and hands it to the installed taker.
 * The route leads through serveIfThere to serve, which checks the browser, the taker and the
 * page's origin before the handshake, then wraps the socket in a channel and passes it on. m_open
 * remembers the channels by grant id, so that forgetting one browser or stopping the server can
 * close them.
 */
#include "app/services/file_server/notice_socket/web_notice_socket_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/file_server/web_access.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/peer/common/web_socket_channel.h"

#include <QPointer>
#include <QUrl>
#include <QWebSocket>

namespace parvolan {

namespace {

// The host and port of `url` as it wrote them: "studio.local:8080", "[::1]:80".
QByteArray writtenAuthority(const QByteArray& url) {
    // An origin without "://", such as "null", yields nothing; a path after the host is cut off.
    const qsizetype scheme = url.indexOf("://");
    if (scheme < 0)
        return {};
    const QByteArray rest = url.mid(scheme + 3);
    const qsizetype end = rest.indexOf('/');
    return end < 0 ? rest : rest.left(end);
}

// The shared pointer taken here keeps the feature alive across the awaits inside serve; the route
// itself holds only a weak one.
Task<void> serveIfThere(std::weak_ptr<WebNoticeSocketFeature> weak, WebCall call) {
    const std::shared_ptr<WebNoticeSocketFeature> feature = weak.lock();
    if (!feature) {
        co_await sendWebText(*call.response, 403, "Not allowed");
        co_return;
    }
    co_await feature->serve(std::move(call));
}

} // namespace

WebNoticeSocketFeature::WebNoticeSocketFeature(WebAccess& access, std::shared_ptr<const BrowserNoticeTaker> taker)
    : m_access(access), m_taker(std::move(taker)) {}

bool WebNoticeSocketFeature::sameSite(const QByteArray& origin, const QByteArray& host) {
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || host.isEmpty())
        return false;
    // As written, not as the URL reads it: "http://a:80" is not the page of host "a".
    return writtenAuthority(origin).compare(host, Qt::CaseInsensitive) == 0;
}

// weak_from_this needs a shared_ptr to own the feature; without one the pointer stays empty and
// requests end in the 403 of serveIfThere.
QList<WebRouteRow> WebNoticeSocketFeature::routes() {
    const std::weak_ptr<WebNoticeSocketFeature> weak = weak_from_this();
    return {{webRule(kPath), [weak](WebCall call) { return serveIfThere(weak, std::move(call)); }}};
}

Task<void> WebNoticeSocketFeature::serve(WebCall call) {
    // Another site's page must not reach this computer's notifications through a browser that
    // was let in: only the server's own page, naming the host it asked, gets the socket.
    const http::Request& request = *call.request;
    if (!call.browser || !m_taker || !m_taker->handler() || !request.isWebSocketUpgrade() ||
        !request.hasHeader("host") || !sameSite(request.header("origin"), request.header("host"))) {
        co_await sendWebText(*call.response, 403, "Not allowed");
        co_return;
    }
    const AllowedBrowser browser = *call.browser;
    const std::weak_ptr<WebNoticeSocketFeature> weak = weak_from_this();
    QWebSocket* accepted = co_await call.response->acceptWebSocket();
    if (!accepted)
        co_return;
    auto channel = std::make_shared<WebSocketChannel>(accepted);
    const std::shared_ptr<WebNoticeSocketFeature> feature = weak.lock();
    // The server stopped, or the mirroring went, while the handshake ran.
    if (!feature || !m_taker->handler()) {
        channel->close();
        co_return;
    }
    // Channels that are gone or closed are dropped whenever the same browser opens another, so
    // reconnecting does not make its list grow. The weak pointers keep no channel alive.
    QList<std::weak_ptr<MessageChannel>>& open = m_open[browser.id];
    open.removeIf([](const std::weak_ptr<MessageChannel>& held) {
        const std::shared_ptr<MessageChannel> kept = held.lock();
        return !kept || kept->isClosed();
    });
    open.append(channel);
    const QPointer<WebAccess> access = &m_access;
    const QString id = browser.id;
    BrowserNoticeSocket socket;
    socket.id = browser.id;
    socket.browser = browser.name;
    socket.system = browser.os;
    socket.channel = std::move(channel);
    // This may be called after the WebAccess is destroyed: the QPointer then reads null and the
    // answer is false, as it is once the grant is gone.
    socket.fullAccess = [access, id] {
        if (!access)
            return false;
        const std::optional<AllowedBrowser> now = access->browserById(id);
        return now && now->permission == WebPermission::edit;
    };
    m_taker->handler()(std::move(socket));
}

void WebNoticeSocketFeature::closeAll(const QString& id) {
    // take removes the entry before the first close, so the loop runs over its own list; an
    // unknown id gives an empty one.
    for (const std::weak_ptr<MessageChannel>& held : m_open.take(id))
        if (const std::shared_ptr<MessageChannel> channel = held.lock())
            channel->close();
}

void WebNoticeSocketFeature::browserForgotten(const QString& id) {
    closeAll(id);
}

Task<void> WebNoticeSocketFeature::serverStopped() {
    // The ids are copied first because closeAll removes entries from m_open during the loop.
    const QStringList ids = m_open.keys();
    for (const QString& id : ids)
        closeAll(id);
    co_return;
}

} // namespace parvolan
