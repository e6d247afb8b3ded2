/*
 * Writes the answers of routes as JSON or plain text, and builds the headers that go with a user's
 * file: one limits what a browser does with markup, the other names the download.
 */
#include "app/services/file_server/web_reply.h"

#include "app/core/http/http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace parvolan {

const WebHeaders kNoCacheHeaders = {{"Cache-Control", "no-cache, no-store, must-revalidate"},
                                    {"Pragma", "no-cache"},
                                    {"Expires", "0"}};

Task<void> sendWebJson(http::Response& response, int status, QJsonValue body, WebHeaders headers) {
    for (const auto& [name, value] : headers)
        response.setHeader(name, value);
    // Whatever is not an array is taken for an object, so a bare string or number would go out as
    // {}.
    const QByteArray text = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    co_await response.send(status, "application/json", text);
}

Task<void> sendWebText(http::Response& response, int status, QByteArray text) {
    response.setStatus(status);
    co_await response.end(std::move(text));
}

WebHeaders userFileHeaders(const QByteArray& contentType) {
    WebHeaders headers{{"X-Content-Type-Options", "nosniff"}};
    // Parameters and case are dropped first: "Text/HTML; charset=utf-8" still matches, and "+xml"
    // catches image/svg+xml.
    const QByteArray media = contentType.split(';').value(0).trimmed().toLower();
    if (media == "text/html" || media == "text/xml" || media == "text/xsl" || media == "application/xml" ||
        media.endsWith("+xml"))
        headers.append(QPair<QByteArray, QByteArray>("Content-Security-Policy", "sandbox"));
    return headers;
}

// "é.txt" gives the plain name "_.txt" and the encoded name "%C3%A9.txt".
QByteArray contentDisposition(const QByteArray& type, const QString& name) {
    QByteArray ascii;
    // Walks code points, not UTF-16 units, so an emoji becomes one underscore instead of two.
    for (const char32_t c : name.toUcs4()) {
        ascii += (c < 0x20 || c > 0x7E || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    }
    static const QByteArray kept = "!#$&+-.^_`|~";
    QByteArray encoded;
    for (const char byte : name.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kept.contains(byte))
            encoded += byte;
        else
            encoded += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return type + "; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace parvolan
