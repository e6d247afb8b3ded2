#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace parvolan {

// The HTML pages the web server answers with, filled from packaged templates. Every text that
// comes from outside (device name, paths, error words) is escaped for where it lands: HTML text
// and double-quoted attributes through escapeHtml, script blocks through scriptJson.
class WebPages {
public:
    // The page a browser sees while it may not (yet) enter: state is one of "pending", "allowed",
    // "denied", "expired", "busy", "blocked", "disconnected" (anything else reads as "expired");
    // code is the three-digit ask code or empty; retryIn the seconds until a denied browser may
    // ask again; deviceName the name shown for this computer ("your computer" when blank).
    static QByteArray waitingPage(const QString& state, const QString& code, int retryIn,
                                  const QString& deviceName);

    // The page that turns a pre-approval ticket in the address fragment into a token cookie.
    static QByteArray claimPage();

    // The file browser for one folder. host is the host description the scripts read as
    // VELK_HOST; currentPath the folder shown, already checked by the caller.
    static QByteArray folderPage(const QJsonObject& host, const QString& currentPath);

    // The desktop page: its stylesheet and script are put into the page, the script after the
    // host description it reads as VELK_HOST.
    static QByteArray desktopPage(const QJsonObject& host);

    // A plain error page: status words as title, one sentence of text and a link home.
    static QByteArray errorPage(int status, const QString& title, const QString& text);

    // & < > " ' and / as character entities, so the text is safe in HTML text and attributes.
    static QString escapeHtml(const QString& text);

    // Compact JSON whose "<" is written \u003c, so it can stand inside a <script> element.
    static QByteArray scriptJson(const QJsonValue& value);
};

} // namespace parvolan
