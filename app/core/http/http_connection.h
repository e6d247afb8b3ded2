#pragma once

#include "app/core/http/http_message.h"
#include "app/core/async/task.h"
#include "app/core/http/http_request_parser.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <memory>

class QWebSocket;

namespace parvolan::http {

class SecureTransport;
class Server;

// One client connection: reads each request's head, runs it through the server's chain, and
// keeps the connection for the next request while both sides want that. It owns its socket and
// deletes itself when the connection ends (never while a handler still runs).
class Connection : public QObject {
    Q_OBJECT
public:
    // `secure` speaks TLS on `socket`; none: plain HTTP.
    Connection(Server* server, QTcpSocket* socket, std::unique_ptr<SecureTransport> secure);
    ~Connection() override;

    void start();
    bool isOpen() const;

    // For Request and Response.
    Task<std::optional<QByteArray>> readBody(qsizetype maxBytes, Milliseconds inactivity);
    bool canLandBody() const;
    Task<LandingEnd> landBody(int fd, qint64 offset, LandingOptions options);
    Task<void> send(QByteArray bytes);
    // Sends `length` bytes of the open file `fd` from `offset` after what was sent before: by the
    // kernel's own path on a plain connection, encrypted on a sending thread on a secure one.
    // Answers how many bytes went, fewer than `length` when the file cannot go that way; the
    // caller sends the rest with send().
    Task<qint64> sendFile(int fd, qint64 offset, qint64 length, std::function<void(qint64 bytes)> written);
    Task<QWebSocket*> upgrade();
    void trust();

private:
    enum class Wake { Data, Written, Closed, Timeout };

    Task<void> run();
    Task<bool> handshake();
    // Waits for the head of the next request; false when the connection should end.
    Task<bool> awaitHead(bool first);
    Task<void> serveOne();
    Task<void> refuse(int status, QByteArray text);
    Task<Wake> waitFor(bool forWrite, Milliseconds timeout);
    qint64 pendingWrite() const;
    void finish();

    QPointer<Server> m_server;
    QTcpSocket* m_socket;
    QHostAddress m_peer;
    std::unique_ptr<SecureTransport> m_transport;
    bool m_secure;
    bool m_trusted = false;
    bool m_detached = false;
    bool m_canUpgrade = false;
    bool m_finished = false;
    // The socket is lent to a thread that sends a file through it.
    bool m_lent = false;
    QByteArray m_input;
    qsizetype m_headLength = 0;
    std::unique_ptr<RequestParser> m_parser;
    bool m_bodyDone = true;
    qint64 m_bodyTaken = 0; // body bytes the handler was given so far
    bool m_bodyLost = false; // the body broke off while it went into a file
    // The client asked to hear "100 Continue" before it sends the body (curl does for large
    // bodies, and waits a second for it otherwise); owed until the body is read or an answer goes.
    bool m_continueOwed = false;
};

} // namespace parvolan::http
