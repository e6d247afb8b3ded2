/*
 * Puts a request and its answer between a handler and the connection that carries both. Body bytes
 * are pulled on demand through readChunk(), on which readAll() loops, or landed straight in a
 * file; either way m_bodyDone remembers the end. Output passes through write(), whose first call
 * settles the framing and sends the head, so status and headers must be set before it; send() and
 * end() lead there too. The connection is held by a QPointer and tested before use, because it can
 * be destroyed while a handler waits.
 */
#include "app/core/http/http_message.h"
#include "app/core/async/task.h"

#include "app/core/http/http_connection.h"
#include "app/core/http/percent_decoding.h"

#include <QUrl>
#include <QWebSocket>

namespace parvolan::http {

namespace {

QByteArray statusText(int status) {
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // An unlisted code still gets a phrase: 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Header values must not carry line breaks: a value from outside could otherwise add headers.
QByteArray headerSafe(const QByteArray& value) {
    QByteArray safe = value;
    // Each break becomes one blank, so a value keeps its length and stays on its own line.
    safe.replace('\r', ' ').replace('\n', ' ');
    return safe;
}

} // namespace

Request::Request(Connection* connection, RequestHead head, QHostAddress peer, bool secure)
    : m_connection(connection)
    , m_head(std::move(head))
    , m_peer(std::move(peer))
    , m_secure(secure) {
    // The split comes before the decoding, so an escaped question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
    const qsizetype question = m_head.target.indexOf('?');
    const QByteArray rawPath = question < 0 ? m_head.target : m_head.target.left(question);
    // Decoded here, once and strictly: a handler never decodes the path again, and a path whose
    // escapes are malformed or not UTF-8 never reaches one (the connection refuses it).
    const std::optional<QString> decoded = percentDecoded(QString::fromUtf8(rawPath));
    m_pathReadable = decoded.has_value();
    m_path = decoded.value_or(QString());
    if (question >= 0)
        m_query = QUrlQuery(QString::fromUtf8(m_head.target.mid(question + 1)));
}

bool Request::isWebSocketUpgrade() const {
    // The flag alone would also admit an upgrade to another protocol, so the header has to name
    // websocket, in whatever case the client wrote it.
    return m_head.upgrade && m_head.header("upgrade").toLower().contains("websocket");
}

Task<std::optional<QByteArray>> Request::readChunk(qsizetype maxBytes, Milliseconds inactivity) {
    // Tested before the connection, so reading past the end yields nothing, not an exception, even
    // when the client has gone.
    if (m_bodyDone)
        co_return std::nullopt;
    if (!m_connection)
        throw ConnectionClosed();
    auto chunk = co_await m_connection->readBody(maxBytes, inactivity);
    if (!chunk)
        m_bodyDone = true;
    co_return chunk;
}

bool Request::canLandInFile() const {
    return !m_bodyDone && m_connection && m_connection->canLandBody();
}

Task<LandingEnd> Request::landInFile(int fd, qint64 offset, LandingOptions options) {
    // Throws as well when the body is already read or the connection cannot land it, not only when
    // the client is gone.
    if (!canLandInFile())
        throw ConnectionClosed();
    const LandingEnd end = co_await m_connection->landBody(fd, offset, std::move(options));
    // After an incomplete landing bodyComplete() stays false.
    if (end.complete)
        m_bodyDone = true;
    co_return end;
}

// Collects the body chunk by chunk; the inactivity time applies to each wait, not to the whole
// body.
Task<QByteArray> Request::readAll(qsizetype limit, Milliseconds inactivity) {
    QByteArray body;
    while (auto chunk = co_await readChunk(64 * 1024, inactivity)) {
        // Tested before appending, so the result never exceeds the limit. With a limit of 100 and
        // 60 bytes held, a chunk of 40 passes and one of 41 throws.
        if (body.size() + chunk->size() > limit)
            throw BodyTooLarge();
        body += *chunk;
    }
    co_return body;
}

void Request::markTrusted() {
    if (m_connection)
        m_connection->trust();
}

Response::Response(Connection* connection, bool headRequest, int version)
    : m_connection(connection)
    , m_headRequest(headRequest)
    , m_version(version) {}

void Response::setHeader(const QByteArray& name, const QByteArray& value) {
    removeHeader(name);
    m_headers.append({name, headerSafe(value)});
}

void Response::addHeader(const QByteArray& name, const QByteArray& value) {
    m_headers.append({name, headerSafe(value)});
}

void Response::removeHeader(const QByteArray& name) {
    m_headers.removeIf([&](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// An absent header and an empty one look the same here; write() and end() take both as no length
// given.
QByteArray Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray Response::headBytes(bool chunked) const {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + statusText(m_status) + "\r\n";
    for (const auto& [name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (m_closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// The first call sends the head even when `data` is empty. Calls after the end are dropped
// silently.
Task<void> Response::write(QByteArray data) {
    if (m_finished)
        co_return;
    if (!m_connection)
        throw ConnectionClosed();
    QByteArray out;
    if (!m_headersSent) {
        // Three framings follow: a given length sends the body bare, HTTP/1.1 without one is
        // chunked, and the rest end by closing. The choice must precede headBytes(), which writes
        // the matching header lines.
        const bool knownLength = !header("Content-Length").isEmpty();
        // Without a length an HTTP/1.0 client learns the end from the closed connection.
        m_chunked = !knownLength && m_version >= 11 && !m_headRequest;
        if (!knownLength && !m_chunked)
            m_closeAfter = true;
        out = headBytes(m_chunked);
        // Set before the send suspends, so a write that starts meanwhile cannot send a second
        // head.
        m_headersSent = true;
    }
    // A HEAD answer stops at its head. Empty data is skipped because a chunk of size zero would
    // end a chunked body early.
    if (!m_headRequest && !data.isEmpty()) {
        if (m_chunked)
            out += QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
        else
            out += data;
    }
    if (!out.isEmpty())
        co_await m_connection->send(std::move(out));
}

Task<qint64> Response::writeFile(int fd, qint64 offset, qint64 length, std::function<void(qint64 bytes)> written) {
    // Sends the head if it is still due, which also settles m_chunked for the test below.
    co_await write(QByteArray());
    // A chunked body frames every piece itself; the kernel's path sends the bytes bare.
    if (m_finished || m_headRequest || m_chunked || length <= 0 || !m_connection)
        co_return 0;
    co_return co_await m_connection->sendFile(fd, offset, length, std::move(written));
}

Task<void> Response::end(QByteArray data) {
    if (m_finished)
        co_return;
    if (!m_headersSent) {
        // Nothing has gone out yet, so `data` is the whole body and its size can be announced:
        // "hello" gives a length of 5 and needs no chunking.
        if (header("Content-Length").isEmpty() && m_status != 204 && m_status != 304 && m_status >= 200)
            setHeader("Content-Length", QByteArray::number(data.size()));
        co_await write(std::move(data));
    } else if (!data.isEmpty()) {
        co_await write(std::move(data));
    }
    // Has to follow the writes above, since write() drops data once this is set. It precedes the
    // closing chunk so that a second end() cannot send another.
    m_finished = true;
    if (m_chunked && m_connection)
        co_await m_connection->send("0\r\n\r\n");
}

Task<void> Response::send(int status, QByteArray contentType, QByteArray body) {
    setStatus(status);
    setHeader("Content-Type", contentType);
    co_await end(std::move(body));
}

Task<QWebSocket*> Response::acceptWebSocket() {
    if (m_headersSent || m_finished || !m_connection)
        co_return nullptr;
    QWebSocket* socket = co_await m_connection->upgrade();
    if (socket) {
        // With these flags set, later calls to write() and end() return without putting HTTP bytes
        // on the web socket's connection.
        m_upgraded = true;
        m_finished = true;
        m_headersSent = true;
    }
    co_return socket;
}

} // namespace parvolan::http
