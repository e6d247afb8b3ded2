#pragma once

#include "app/core/http/http_request_parser.h"
#include "app/core/http/tls_body_landing.h"

#include <QByteArray>
#include "app/core/async/task.h"
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

class QWebSocket;

namespace parvolan::http {

class Connection;

// The client went away (or the server closed the connection) while a handler read or wrote.
class ConnectionClosed : public std::runtime_error {
public:
    ConnectionClosed()
        : std::runtime_error("The connection was closed") {}
};

// More body bytes arrived than the reader allowed.
class BodyTooLarge : public std::runtime_error {
public:
    BodyTooLarge()
        : std::runtime_error("Request too large") {}
};

// The body's framing cannot be read (a chunk size that is no number, or too large for one):
// the client's fault, answered 400.
class MalformedBody : public std::runtime_error {
public:
    MalformedBody()
        : std::runtime_error("Malformed request body") {}
};

// No body bytes arrived for longer than the reader allowed.
class BodyTimeout : public std::runtime_error {
public:
    BodyTimeout()
        : std::runtime_error("The request body stopped arriving") {}
};

using Milliseconds = std::chrono::milliseconds;

// One request as a handler sees it: the head at once, the body in pieces on demand. The socket
// is read only while the handler asks for body bytes, so a slow disk or a slow handler slows the
// client down instead of filling memory.
class Request {
public:
    Request(Connection* connection, RequestHead head, QHostAddress peer, bool secure);

    const QByteArray& method() const { return m_head.method; }
    const QByteArray& target() const { return m_head.target; }
    // The target's path, percent-decoded once ("/a b" for "/a%20b", "/%2e" for "/%252e"),
    // without the query. Handlers take it as it is: it is never to be decoded again.
    const QString& path() const { return m_path; }
    // False when the path's escapes are malformed or do not spell UTF-8; the server refuses
    // such a request before any handler sees it.
    bool pathReadable() const { return m_pathReadable; }
    const QUrlQuery& query() const { return m_query; }
    QByteArray header(const QByteArray& name) const { return m_head.header(name); }
    bool hasHeader(const QByteArray& name) const { return m_head.hasHeader(name); }
    const RequestHead& head() const { return m_head; }
    const QHostAddress& peerAddress() const { return m_peer; }
    bool isSecure() const { return m_secure; }
    bool isWebSocketUpgrade() const;

    // The next piece of the body (at most `maxBytes`), or nothing once the body has ended. Throws
    // BodyTimeout when `inactivity` (if above zero) passes without a byte, ConnectionClosed
    // when the client goes away.
    Task<std::optional<QByteArray>> readChunk(qsizetype maxBytes = 256 * 1024,
                                                     Milliseconds inactivity = Milliseconds(0));
    // The whole body, refused with BodyTooLarge past `limit` bytes.
    Task<QByteArray> readAll(qsizetype limit, Milliseconds inactivity);
    bool bodyComplete() const { return m_bodyDone; }
    // Whether the rest of the body can be written into a file by the thread that decrypts it:
    // an encrypted connection and a body of announced length, not read yet to its end.
    bool canLandInFile() const;
    // Writes the rest of the body into the open file `fd` from `offset` on (landBodyThroughTls);
    // only when canLandInFile().
    Task<LandingEnd> landInFile(int fd, qint64 offset, LandingOptions options);

    // Values that middleware hands to the handlers inside it.
    QVariantMap& context() { return m_context; }

    // The client has proved who it is: its connection no longer counts against the limit of
    // connections an unknown address may hold.
    void markTrusted();

private:
    friend class Connection;
    QPointer<Connection> m_connection;
    RequestHead m_head;
    QString m_path;
    bool m_pathReadable = true;
    QUrlQuery m_query;
    QHostAddress m_peer;
    bool m_secure = false;
    bool m_bodyDone = false;
    QVariantMap m_context;
};

// The answer to one request. Headers go out with the first write; without a Content-Length
// the body is sent chunked. Writes wait while the client is slow to read.
class Response {
public:
    explicit Response(Connection* connection, bool headRequest, int version);

    void setStatus(int status) { m_status = status; }
    int status() const { return m_status; }
    // Replaces every value of the header.
    void setHeader(const QByteArray& name, const QByteArray& value);
    // Adds one more value of the header, for the ones sent once per value ("Set-Cookie").
    void addHeader(const QByteArray& name, const QByteArray& value);
    void removeHeader(const QByteArray& name);
    QByteArray header(const QByteArray& name) const;

    bool headersSent() const { return m_headersSent; }
    bool finished() const { return m_finished; }
    // Ask the connection to close after this answer instead of keeping it for the next request.
    void closeAfter() { m_closeAfter = true; }
    bool closesAfter() const { return m_closeAfter; }

    Task<void> write(QByteArray data);
    // Writes `length` bytes of the open file `fd` from `offset` as body (the head first when it
    // has not gone yet), by the kernel's path where the connection allows it. Answers how many
    // bytes went that way; the caller writes the rest with write().
    Task<qint64> writeFile(int fd, qint64 offset, qint64 length, std::function<void(qint64 bytes)> written);
    // Ends the answer, sending `data` as its last (or whole) body.
    Task<void> end(QByteArray data = {});
    // A complete answer in one call: status, content type and body.
    Task<void> send(int status, QByteArray contentType, QByteArray body);

    // Hands the connection over as a web socket (only for an upgrade request whose answer has
    // not started). The caller owns the socket; null when the handshake fails.
    Task<QWebSocket*> acceptWebSocket();

private:
    friend class Connection;
    QByteArray headBytes(bool chunked) const;

    QPointer<Connection> m_connection;
    bool m_headRequest = false;
    int m_version = 11;
    int m_status = 200;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_headersSent = false;
    bool m_chunked = false;
    bool m_finished = false;
    bool m_closeAfter = false;
    bool m_upgraded = false;
};

} // namespace parvolan::http
