#pragma once

#include "app/services/file_server/web_access_records.h"
#include "app/services/file_server/web_route.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class MessageChannel;

using WebSoundHandler = std::function<void(AllowedBrowser browser, std::shared_ptr<MessageChannel> channel)>;

// Who takes the sound sockets of browser pages. The sound engine installs itself once it plays
// and serves sound; until then the row refuses its sockets.
class WebSoundTaker {
public:
    void install(WebSoundHandler handler) { m_handler = std::move(handler); }
    void remove() { m_handler = nullptr; }
    const WebSoundHandler& handler() const { return m_handler; }

private:
    WebSoundHandler m_handler;
};

// The web socket a browser page opens for sound, on "/peer-api/audio". Only a browser the owner
// let in, asking from the very address it names as its host (so no other site's page can open
// it through the visitor's browser), gets a socket; every other ask is 403 "Not allowed". A
// browser that is forgotten, or the server stopping, closes its sockets.
class WebSoundFeature final : public WebFeature, public std::enable_shared_from_this<WebSoundFeature> {
public:
    static inline const QString kPath = QStringLiteral("/peer-api/audio");

    explicit WebSoundFeature(std::shared_ptr<const WebSoundTaker> taker);

    QList<WebRouteRow> routes() override;
    Task<void> serverStopped() override;
    void browsersDropped(const QString& address) override;
    void browserForgotten(const QString& id) override;

    // Whether an Origin header value names exactly the Host header value: the same host and
    // port, as written.
    static bool sameAuthority(const QByteArray& origin, const QByteArray& host);

private:
    static Task<void> serve(std::weak_ptr<WebSoundFeature> weak, std::shared_ptr<const WebSoundTaker> taker, WebCall call);
    void closeWhere(const std::function<bool(const AllowedBrowser&)>& which);

    const std::shared_ptr<const WebSoundTaker> m_taker;
    struct Open {
        AllowedBrowser browser;
        std::weak_ptr<MessageChannel> channel;
    };
    QList<Open> m_open;
};

} // namespace parvolan
