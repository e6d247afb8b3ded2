#pragma once

// The gate of the web file server: every request meets it first. A browser enters with the
// token cookie minted once the owner allowed it (or once it claimed a one-time ticket); without
// one, a page request gets the waiting page with a three-digit code while the owner is asked.

#include "app/core/async/task.h"
#include "app/services/file_server/web_access_records.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>

namespace parvolan {

class SettingsStore;

namespace http {
class Request;
}

// The gate's verdict: an answer to send instead of routing, or the browser the request runs for
// (neither: an open file that needs no browser).
struct WebAccessResult {
    std::optional<WebAnswer> response;
    std::optional<AllowedBrowser> browser;
};

struct WebAccessOptions {
    // Whether (method, path) changes files: a view-only browser is refused those.
    std::function<bool(const QByteArray&, const QString&)> needsEdit;
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    // Where the allowed and blocked browsers are kept; required.
    SettingsStore* store = nullptr;
};

class WebAccess : public QObject {
    Q_OBJECT
public:
    explicit WebAccess(WebAccessOptions options, QObject* parent = nullptr);
    ~WebAccess() override;

    QString deviceName;
    QSet<QString> ownHostNames;

    // Reads the saved lists once.
    Task<void> load();
    // The server stops: every ask and ticket is dropped.
    void clearPending();

    Task<WebAccessResult> check(http::Request& request, std::optional<QString> ip, QString path, QString userAgent);

    std::optional<WebAccessAsk> currentAsk() const;
    bool answer(const QString& id, WebAccessDecision decision);
    QList<AllowedBrowser> allowed() const;
    QList<BlockedBrowser> blocked() const;
    void revoke(const QString& id);
    void block(const QString& id);
    void blockIp(const QString& ip);
    void unblock(const QString& key);
    QStringList idsMatching(const QString& key) const;
    std::optional<AllowedBrowser> browserById(const QString& id) const;
    // Registers a one-time pre-approval; throws std::invalid_argument for a malformed ticket.
    void preApprove(const QString& ticket);
    void sweep();

signals:
    // The new head of the owner's queue of pending asks.
    void asked(const parvolan::WebAccessAsk& ask);
    // The ask with this id is no longer pending.
    void askClosed(const QString& id);
    void changed();

private:
    static constexpr qint64 kAskSeconds = 180;
    static constexpr int kPendingAsks = 16;
    static constexpr int kPendingAsksPerAddress = 2;

    enum class AskState { pending, allowed, denied };
    struct Ask {
        WebAccessAsk shown;
        QString cookieId;
        AskState state = AskState::pending;
        QString token;
        QString browserId;
        QDateTime keepUntil;
    };
    struct Ticket {
        QByteArray digest;
        QDateTime expires;
    };

    QDateTime now() const;
    WebAnswer page(const QString& state, const QString& code, QList<QByteArray> cookies, int retryIn, int status = 200) const;
    WebAnswer blockedAnswer(bool isPage) const;
    WebAnswer stateRoute(http::Request& request, const QString& address);
    WebAnswer accessRoute(http::Request& request, const QString& address);
    Task<WebAnswer> claimRoute(http::Request& request, QString address, QString agent);
    WebAnswer waiting(const QString& address, const QString& agent, const QString& askCookie);

    std::pair<AllowedBrowser, QString> mint(const std::optional<QString>& ip, const QString& name, const QString& os,
                                            WebPermission permission);
    void touch(const AllowedBrowser& browser, const QString& ip);
    bool wholeAddressBlocked(const QString& ip) const;
    int retryIn(const QString& address);
    QString newCode() const;
    bool waitsForPickup(const Ask& ask) const;
    std::optional<QString> allowedHashOfId(const QString& id) const;
    void closeAsksFrom(const QString& ip);
    bool makeRoom();
    bool crowdOutOldest();
    bool crowdedOut(const QString& address);
    void rememberRevoked(const QString& h);
    bool consumeTicket(const QString& text);
    bool sweepNow(bool notify);
    bool trim();
    void notifyChanged();
    void announce();
    void scheduleSweep();
    void save();
    Task<void> writeSaved();

    WebAccessOptions m_options;
    QHash<QString, AllowedBrowser> m_allowedByHash;
    QHash<QString, BlockedBrowser> m_blockedByHash;
    QStringList m_blockedAddresses; // in the order they were blocked
    QList<QPair<QString, QDateTime>> m_revokedAt;
    QHash<QString, Ask> m_askByCookie;
    QStringList m_askQueue; // cookie ids of the pending asks, oldest first
    QHash<QString, QDateTime> m_deniedUntil;
    QHash<QString, QDateTime> m_crowdedOutUntil; // addresses whose ask made way for a newcomer's
    QList<Ticket> m_tickets;
    QHash<QString, QDateTime> m_lastSaved;
    QSet<QString> m_unclaimed;
    std::optional<QString> m_announced;
    QTimer m_sweepTimer;
    bool m_loaded = false;
    bool m_writing = false;
    bool m_saveDue = false;
};

} // namespace parvolan
