/*
 * Converts the browser records to and from their saved JSON, and makes and checks the texts that a
 * browser and the gate exchange. Reading is strict about ids, hashes and the times of an allowed
 * browser, and lenient about what is only shown, so a damaged entry gives nothing instead of a
 * half-filled record. A token, the hash sha256Hex makes of it and the saved "h" share one form, 64
 * lower-case hex digits, so a single pattern checks them.
 */
#include "app/services/file_server/web_access_records.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace parvolan {

namespace {

bool isHex64(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// JSON numbers arrive as doubles, so a number counts as an integer only if it survives the trip
// through qint64: 12.0 gives 12, 12.5 gives nothing. Present-day times in milliseconds lie far
// below 2^53 and stay exact.
std::optional<qint64> integerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != static_cast<double>(static_cast<qint64>(number)))
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

QString webPermissionText(WebPermission permission) {
    return permission == WebPermission::view ? QStringLiteral("view") : QStringLiteral("edit");
}

// Changes a copy only; the caller has to store the result for the visit to count. The first visit
// and the permission carry over.
AllowedBrowser AllowedBrowser::seen(const QDateTime& now, const QString& address) const {
    AllowedBrowser copy = *this;
    copy.last = now;
    copy.ip = address;
    return copy;
}

QJsonObject AllowedBrowser::toJson() const {
    QJsonObject out{{QStringLiteral("id"), id},
                    {QStringLiteral("h"), h},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("os"), os},
                    {QStringLiteral("permission"), webPermissionText(permission)},
                    {QStringLiteral("first"), first.toMSecsSinceEpoch()},
                    {QStringLiteral("last"), last.toMSecsSinceEpoch()}};
    if (ip)
        out.insert(QStringLiteral("ip"), *ip);
    return out;
}

// A missing name becomes "Browser" and a missing address stays empty, but without an id, a
// well-formed hash and both times the whole entry is dropped.
std::optional<AllowedBrowser> AllowedBrowser::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto first = integerOf(o.value(u"first"));
    const auto last = integerOf(o.value(u"last"));
    if (!o.value(u"id").isString() || !o.value(u"h").isString() || !isHex64(o.value(u"h").toString()) ||
        !first || !last)
        return std::nullopt;
    AllowedBrowser browser;
    browser.id = o.value(u"id").toString();
    browser.h = o.value(u"h").toString();
    browser.name = o.value(u"name").toString(QStringLiteral("Browser"));
    browser.os = o.value(u"os").toString();
    browser.permission = o.value(u"permission").toString() == u"view" ? WebPermission::view : WebPermission::edit;
    browser.first = QDateTime::fromMSecsSinceEpoch(*first);
    browser.last = QDateTime::fromMSecsSinceEpoch(*last);
    if (o.value(u"ip").isString())
        browser.ip = o.value(u"ip").toString();
    return browser;
}

QJsonObject BlockedBrowser::toJson() const {
    QJsonObject out{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("os"), os}};
    if (h)
        out.insert(QStringLiteral("h"), *h);
    if (ip)
        out.insert(QStringLiteral("ip"), *ip);
    if (at)
        out.insert(QStringLiteral("at"), at->toMSecsSinceEpoch());
    if (all)
        out.insert(QStringLiteral("all"), true);
    return out;
}

std::optional<BlockedBrowser> BlockedBrowser::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    if (!o.value(u"id").isString())
        return std::nullopt;
    // The hash is optional, yet one that is present and malformed (null included) rejects the
    // entry, so a block never loads with its hash silently lost.
    if (o.contains(u"h") && !(o.value(u"h").isString() && isHex64(o.value(u"h").toString())))
        return std::nullopt;
    BlockedBrowser blocked;
    blocked.id = o.value(u"id").toString();
    blocked.name = o.value(u"name").toString(QStringLiteral("Browser"));
    blocked.os = o.value(u"os").toString();
    if (o.value(u"h").isString())
        blocked.h = o.value(u"h").toString();
    if (o.value(u"ip").isString())
        blocked.ip = o.value(u"ip").toString();
    // A missing or fractional time leaves the field empty and keeps the block.
    if (const auto at = integerOf(o.value(u"at")))
        blocked.at = QDateTime::fromMSecsSinceEpoch(*at);
    // Only a JSON true sets this; 1 or "true" reads as false.
    blocked.all = o.value(u"all") == QJsonValue(true);
    return blocked;
}

// One arg call replaces all four places in a single pass, so a "%2" inside a browser name is not
// taken for a placeholder.
QString WebAccessAsk::toString() const {
    return QStringLiteral("WebAccessAsk(%1, %2 on %3 from %4)").arg(id, browser, os, ip);
}

namespace webaccess {

// Gives two digits per byte: 8 bytes make a 16-digit id, 16 bytes the 32 digits isAskCookie
// expects.
QString randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isTokenText(const QString& text) {
    return isHex64(text);
}

bool isAskCookie(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// Accepts IPv4 and IPv6 literals; a host name is not resolved and gives false.
bool looksLikeIp(const QString& text) {
    QHostAddress address;
    return address.setAddress(text);
}

QHash<QString, QString> parseCookies(const QByteArray& header) {
    QHash<QString, QString> cookies;
    for (const QByteArray& piece : header.split(';')) {
        const qsizetype equals = piece.indexOf('=');
        // The second test catches " =x", where the space after a semicolon moves the "=" to index
        // 1 and the name would be empty.
        if (equals <= 0 || piece.trimmed().startsWith('='))
            continue;
        const QString name = QString::fromLatin1(piece.left(equals)).trimmed();
        if (!cookies.contains(name))
            cookies.insert(name, QString::fromLatin1(piece.mid(equals + 1)).trimmed());
    }
    return cookies;
}

QByteArray tokenCookie(const QString& token) {
    return "parvolan_web=" + token.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000";
}

// Lives 300 seconds, longer than the 180 of an ask, so a browser can still present it after its
// ask is gone and be told "expired" instead of "none".
QByteArray askCookie(const QString& cookieId) {
    return "parvolan_ask=" + cookieId.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=300";
}

// A browser drops a cookie only if name and path match the ones it was set with, so these must
// change together with the two functions above.
const QByteArray kClearTokenCookie = "parvolan_web=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
const QByteArray kClearAskCookie = "parvolan_ask=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";

} // namespace webaccess

} // namespace parvolan
