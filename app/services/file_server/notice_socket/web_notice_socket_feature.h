#pragma once

// The notice socket of the web file server ("/peer-api/notify"): a browser the owner let in with
// edit rights opens it from the server's own page, and the socket is handed to whoever mirrors
// notifications, with the browser's names and a test of its rights asked afresh each time.

#include "app/services/file_server/web_route.h"
#include "app/services/peer/common/message_channel.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class WebAccess;

// One browser's notice socket.
struct BrowserNoticeSocket {
    QString id;      // the browser's grant id
    QString browser; // its name, as the browser told it
    QString system;  // its system's name
    std::shared_ptr<MessageChannel> channel;
    // Whether the browser may see and act on this computer's own notifications now: it is still
    // let in, with edit rights. A change of its rights holds on the open socket.
    std::function<bool()> fullAccess;
};

// Who takes browser notice sockets. Until one is installed the row refuses them.
class BrowserNoticeTaker {
public:
    using Handler = std::function<void(BrowserNoticeSocket socket)>;
    void install(Handler handler) { m_handler = std::move(handler); }
    void remove() { m_handler = nullptr; }
    const Handler& handler() const { return m_handler; }

private:
    Handler m_handler;
};

class WebNoticeSocketFeature : public WebFeature, public std::enable_shared_from_this<WebNoticeSocketFeature> {
public:
    static inline const QString kPath = QStringLiteral("/peer-api/notify");

    // `access` is the server's own, which outlives its features.
    WebNoticeSocketFeature(WebAccess& access, std::shared_ptr<const BrowserNoticeTaker> taker);

    QList<WebRouteRow> routes() override;
    // A browser the owner forgot keeps no socket open here.
    void browserForgotten(const QString& id) override;
    Task<void> serverStopped() override;

    // Whether the page that asks is this server's own: its origin names the host it asked.
    static bool sameSite(const QByteArray& origin, const QByteArray& host);

    // Hands the socket of an admitted browser's own page to the taker; 403 "Not allowed" otherwise.
    Task<void> serve(WebCall call);

private:
    void closeAll(const QString& id);

    WebAccess& m_access;
    std::shared_ptr<const BrowserNoticeTaker> m_taker;
    QHash<QString, QList<std::weak_ptr<MessageChannel>>> m_open;
};

} // namespace parvolan
