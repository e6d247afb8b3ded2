/*
 * Serves one WebSocket route for browser sound and hands each accepted socket to the handler that
 * the taker supplies. A request must pass the browser, taker, upgrade and origin checks before the
 * handshake, and gets a 403 otherwise. The feature keeps only weak references to the channels,
 * each beside its browser, so that a server stop, a dropped address or a forgotten browser can
 * close the matching ones.
 */
#include "app/services/web_sound/web_sound_feature.h"

#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/peer/common/web_socket_channel.h"

#include <QUrl>
#include <QWebSocket>

namespace parvolan {

namespace {

const QString kWebSoundTag = QStringLiteral("Browser sound");

Task<void> refuse(WebCall call) {
    co_await sendWebText(*call.response, 403, "Not allowed");
}

} // namespace

WebSoundFeature::WebSoundFeature(std::shared_ptr<const WebSoundTaker> taker) : m_taker(std::move(taker)) {}

bool WebSoundFeature::sameAuthority(const QByteArray& origin, const QByteArray& host) {
    if (host.isEmpty())
        return false;
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    // The authority as the page wrote it: what lies between "//" and the path.
    const qsizetype start = origin.indexOf("//");
    if (start < 0)
        return false;
    QByteArray authority = origin.mid(start + 2);
    for (const char end : {'/', '?', '#'}) {
        const qsizetype at = authority.indexOf(end);
        if (at >= 0)
            authority.truncate(at);
    }
    return authority == host;
}

QList<WebRouteRow> WebSoundFeature::routes() {
    const std::weak_ptr<WebSoundFeature> weak = weak_from_this();
    const std::shared_ptr<const WebSoundTaker> taker = m_taker;
    // The rule holds the feature weakly, so a registered route does not keep it alive; serve gets
    // its own copies, which last across its suspensions.
    return {{webRule(kPath), [weak, taker](WebCall call) { return serve(weak, taker, std::move(call)); }}};
}

Task<void> WebSoundFeature::serve(std::weak_ptr<WebSoundFeature> weak, std::shared_ptr<const WebSoundTaker> taker,
                                  WebCall call) {
    if (!call.browser || !taker || !taker->handler() || !call.request->isWebSocketUpgrade() ||
        !sameAuthority(call.request->header("origin"), call.request->header("host"))) {
        co_await refuse(std::move(call));
        co_return;
    }
    const AllowedBrowser browser = *call.browser;
    QWebSocket* accepted = co_await call.response->acceptWebSocket();
    // Without a socket there is nothing to register or hand over.
    if (!accepted)
        co_return;
    auto channel = std::make_shared<WebSocketChannel>(accepted);
    const std::shared_ptr<WebSoundFeature> feature = weak.lock();
    // The server or the taker may have gone while the handshake ran.
    const WebSoundHandler handler = taker->handler();
    if (!feature || !handler) {
        channel->close();
        co_return;
    }
    // Entries whose channel has ended are cleared here, when the next socket opens, so the list
    // does not grow with each reconnection.
    feature->m_open.removeIf([](const Open& open) {
        const std::shared_ptr<MessageChannel> held = open.channel.lock();
        return !held || held->isClosed();
    });
    // Must come before the handler call, which moves the channel away and leaves this pointer
    // empty.
    feature->m_open.append({browser, channel});
    LoggingService::info(QStringLiteral("A browser opened its sound socket"), kWebSoundTag);
    handler(browser, std::move(channel));
}

void WebSoundFeature::closeWhere(const std::function<bool(const AllowedBrowser&)>& which) {
    QList<std::shared_ptr<MessageChannel>> closing;
    m_open.removeIf([&](const Open& open) {
        if (!which(open.browser))
            return false;
        // The strong reference keeps the channel alive until the loop below closes it; an entry
        // whose channel is already gone is just removed.
        if (const std::shared_ptr<MessageChannel> held = open.channel.lock())
            closing.append(held);
        return true;
    });
    // Closed once the list is settled: a channel's end may reach back here.
    for (const std::shared_ptr<MessageChannel>& channel : closing)
        channel->close();
}

Task<void> WebSoundFeature::serverStopped() {
    closeWhere([](const AllowedBrowser&) { return true; });
    co_return;
}

void WebSoundFeature::browsersDropped(const QString& address) {
    // Matches by address, so several browsers behind one address all lose their sockets.
    closeWhere([&address](const AllowedBrowser& browser) { return browser.ip == address; });
}

void WebSoundFeature::browserForgotten(const QString& id) {
    closeWhere([&id](const AllowedBrowser& browser) { return browser.id == id; });
}

} // namespace parvolan
