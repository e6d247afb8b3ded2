/*
 * Writes a request as raw bytes, gathers whatever comes back until the connection ends, and only
 * then parses it. The end of the connection marks the end of the answer, which is why each request
 * asks for "Connection: close". The wait has to keep the event loop turning, since the socket's
 * signals fill the buffer and set the flag it waits for. A connection cut without an answer yields
 * status 0, which tests can check for.
 */
#pragma once

// A plain HTTP client for the web file server's tests: one request per connection to the
// loopback listener, the answer split into status, headers (every Set-Cookie kept) and body.

#include "tests/support/test_env.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QTcpSocket>

namespace parvolan::test {

// The headers are a list and not a map, so that repeated names survive in the order they came.
struct WebAnswerSeen {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first match wins. An absent header and an empty one both give an empty value; hasHeader
    // tells them apart.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // The value a Set-Cookie of this answer gives `name`, or nothing when it sets none.
    std::optional<QByteArray> cookie(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            // The '=' belongs to the prefix so that a longer cookie name does not match. From
            // "parvolan_ask=abc; Path=/" the name parvolan_ask gives "abc".
            if (key.compare("set-cookie", Qt::CaseInsensitive) == 0 && value.startsWith(name + '='))
                return value.mid(name.size() + 1).split(';').value(0);
        }
        return std::nullopt;
    }
    // A body that is not a JSON object gives an empty object, so a lookup in it yields defaults
    // instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Callers fill this by position (method, target, headers, body), so the order of the fields
// matters.
struct WebRequestOut {
    QByteArray method = "GET";
    QByteArray target = "/";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool withHost = true;
    // The address the request comes from: any of 127.0.0.0/8 is this machine's.
    QHostAddress from = QHostAddress::LocalHost;
    // Off: the body goes as it is, framed by the caller (a chunked one).
    bool withLength = true;
};

inline WebAnswerSeen askWeb(quint16 port, const WebRequestOut& out) {
    QTcpSocket socket;
    QByteArray received;
    bool done = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { done = true; });
    // Qt reports the peer closing the connection as an error too, so this is also a normal end;
    // bytes still buffered are taken first.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError) {
        received += socket.readAll();
        done = true;
    });
    QByteArray request = out.method + ' ' + out.target + " HTTP/1.1\r\nConnection: close\r\n";
    if (out.withHost)
        request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const auto& [name, value] : out.headers)
        request += name + ": " + value + "\r\n";
    // A POST without a body still states a length of 0, while a GET without one sends no length.
    if (out.withLength && (!out.body.isEmpty() || out.method == "POST"))
        request += "Content-Length: " + QByteArray::number(out.body.size()) + "\r\n";
    request += "\r\n" + out.body;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    // The source address can only be chosen before connecting.
    if (out.from != QHostAddress(QHostAddress::LocalHost))
        socket.bind(out.from);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    runUntil([&] { return done; }, 10'000);
    WebAnswerSeen seen;
    const qsizetype split = received.indexOf("\r\n\r\n");
    // Without a blank line `split` is -1 and left() gives nothing, so a half-received head also
    // ends as status 0.
    const QList<QByteArray> lines = received.left(split).split('\n');
    seen.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            seen.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    QByteArray body = split < 0 ? QByteArray() : received.mid(split + 4);
    if (seen.header("transfer-encoding").contains("chunked")) {
        QByteArray plain;
        // Each piece is a hex size, CRLF, the bytes and CRLF. For "5\r\nhello\r\n0\r\n\r\n", `end`
        // is 1 and the size 5, so the data starts at 3 and the next piece at 10; there the size 0
        // ends the loop. An unreadable size also reads as 0 and ends it.
        while (!body.isEmpty()) {
            const qsizetype end = body.indexOf("\r\n");
            const int size = body.left(end).toInt(nullptr, 16);
            if (size <= 0)
                break;
            plain += body.mid(end + 2, size);
            body = body.mid(end + 2 + size + 2);
        }
        body = plain;
    }
    seen.body = body;
    return seen;
}

} // namespace parvolan::test
