#pragma once

// Linking a browser that shows a session code on the product's website with this computer: the
// owner scans or pastes the code, sharing starts on a private local address, the browser is
// let in ahead with a ticket derived from the code, and the website is told (in a signed
// answer) where the browser finds this computer. The website then sends the browser here and
// the browser presents the ticket.

#include "app/core/async/task.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace parvolan {

enum class BrowserLinkFailure {
    invalidCode,
    storagePermission,
    sharingOff,
    notOnLocalNetwork,
    expired,
    full,
    rateLimited,
    offline,
    server,
};

struct BrowserLinkConnected {
    QString address;     // the sharing address, a URL
    bool isSigned = false; // whether the website took the signed answer
};

struct BrowserLinkFailed {
    QString message;
    BrowserLinkFailure failure = BrowserLinkFailure::server;
};

using BrowserLinkResult = std::variant<BrowserLinkConnected, BrowserLinkFailed>;

// What a link needs of browser sharing; the composition root fills it from the web file server.
struct BrowserLinkSharing {
    // Starts sharing (or finds it running) and gives its address; nothing when it did not start.
    std::function<Task<std::optional<QString>>()> startSharing;
    // Re-asserts that this computer stays awake while it shares. Empty: nothing to tell.
    std::function<void(QString url)> keepSharingAlive;
    // Lets in ahead the browser that presents this ticket. May throw.
    std::function<void(QString ticket)> preApprove;
    // Whether the files may be read at all. Empty: yes.
    std::function<bool()> hasStorageAccess;
    // The name browsers are told, read once sharing runs (the server learns it as it starts).
    // Empty, or an empty answer: the request's.
    std::function<QString()> deviceName;
};

struct BrowserLinkRequest {
    QString deviceName;
    QString sessionId;
    std::optional<QByteArray> code;
    std::optional<QString> networkName;
};

class BrowserLinkService {
public:
    // The texts both sides put in front of what they sign; the website uses the same ones.
    static inline const QString kConnectPrefix = QStringLiteral("parvolan-connect:");
    static inline const QString kTicketPrefix = QStringLiteral("parvolan-ticket:");
    static constexpr qsizetype kMinCodeBytes = 16;

    // `website` is the product website's origin (https in the program; tests give a local one).
    explicit BrowserLinkService(QUrl website, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Never fails: every refusal and network trouble is a BrowserLinkFailed.
    Task<BrowserLinkResult> linkWithHost(BrowserLinkSharing sharing, BrowserLinkRequest request,
                                         std::function<void(QString)> progress = {}) const;

    static QString failureText(BrowserLinkFailure failure, const QString& websiteHost);
    static bool isValidSessionId(const QString& text);
    // Only "<a>.<b>.<c>.<d>:<port>" inside 10/8, 172.16/12 or 192.168/16.
    static bool isPrivateAddress(const QString& text);
    // "<host>:<port>" of a URL with a host and an explicit port.
    static std::optional<QString> addressOf(const QString& url);
    // A device or network name fit to send: no control characters, no wrapping quotes, at most
    // 64 characters; nothing when empty or unknown.
    static std::optional<QString> cleanLabel(const std::optional<QString>& text);
    static QByteArray buildPayload(const QString& address, const std::optional<QString>& deviceName,
                                   const std::optional<QString>& networkName);
    static QString macFor(const QByteArray& code, const QString& sessionId, const QByteArray& payload);
    static QString ticketFor(const QByteArray& code, const QString& sessionId);

private:
    QUrl m_website;
    std::chrono::milliseconds m_timeout;
};

} // namespace parvolan
