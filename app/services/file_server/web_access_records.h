#pragma once

// The records the browser-access gate keeps: who may enter, who may not, and what the owner is
// asked; with their saved JSON forms and the small text helpers the gate needs.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace parvolan {

enum class WebPermission { view, edit };
enum class WebAccessDecision { allowView, allowEdit, deny };

QString webPermissionText(WebPermission permission);

// A browser that may enter: its token is kept only as its SHA-256 (`h`).
struct AllowedBrowser {
    QString id; // 16 lower-case hex digits
    QString h;  // 64 lower-case hex digits
    QString name;
    QString os;
    WebPermission permission = WebPermission::view;
    QDateTime first;
    QDateTime last;
    std::optional<QString> ip;

    AllowedBrowser seen(const QDateTime& now, const QString& address) const;
    QJsonObject toJson() const;
    static std::optional<AllowedBrowser> fromJson(const QJsonValue& value);
};

struct BlockedBrowser {
    QString id;
    QString name;
    QString os;
    std::optional<QString> ip;
    std::optional<QString> h;
    std::optional<QDateTime> at;
    bool all = false;

    QJsonObject toJson() const;
    static std::optional<BlockedBrowser> fromJson(const QJsonValue& value);
};

// What the owner is shown for one browser that asks to enter.
struct WebAccessAsk {
    QString id;
    QString browser;
    QString os;
    QString ip;
    QString code; // three digits
    QDateTime expiresAt;

    // For the log: everything but the code, which is the one thing that tells the owner's
    // screen from a stranger's guess and so never goes where others may read it.
    QString toString() const;
};

// One answer of the gate or its routes, sent unchanged by the router.
struct WebAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

namespace webaccess {

// n secure random bytes as lower-case hex.
QString randomHex(int bytes);
QString sha256Hex(const QString& text);
bool isTokenText(const QString& text);  // 64 lower-case hex digits
bool isAskCookie(const QString& text);  // 32 lower-case hex digits
bool looksLikeIp(const QString& text);

// The cookies of a "cookie" header; the first occurrence of a name wins.
QHash<QString, QString> parseCookies(const QByteArray& header);

QByteArray tokenCookie(const QString& token);
QByteArray askCookie(const QString& cookieId);
extern const QByteArray kClearTokenCookie;
extern const QByteArray kClearAskCookie;

} // namespace webaccess

} // namespace parvolan
