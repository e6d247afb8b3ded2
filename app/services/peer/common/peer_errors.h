#pragma once

// The failures of talking to another device. Each kind is its own type, so callers (and the
// wording shown to the user) can tell a refusal by the device from a road that failed.

#include "app/core/fs/file_system_exception.h"

#include <QString>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace parvolan {

// Input that does not have the expected form: a request body on the server, a pairing link,
// a heard address or an answer on the client.
class PeerFormatException : public std::runtime_error {
public:
    explicit PeerFormatException(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The other device answered with a status other than success. Devices refuse with a sentence of
// their own; the refusals this program decides on are named by a reason, read once from the
// sentence where the answer arrives, and each reason's sentence is the one devices send each other.
class PeerRequestException : public std::runtime_error {
public:
    enum class Reason {
        unnamed,          // a sentence no decision depends on; shown as it came
        connectionFailed, // the answer carried no sentence: "Connection failed"
        tryLater,
        pairingExpired,
        notApproved,
        notVisible,
        sameId,
        asksOwnerFirst,
        accessRevoked,
        unanswered,
        lanesGone,
        alreadyExists,   // the name asked for is taken there
        sessionRevoked,  // the session a request ran under was withdrawn while it ran
        connectionEnded, // the link that carried the request ended there
        browserWaiting,  // the device's owner has not yet said whether a browser may look
        browserDenied,   // the device's owner said no to that browser
        saidNothing,     // a sentence that only says something went wrong
    };

    PeerRequestException(int status, Reason reason)
        : PeerRequestException(status, reason, sentenceOf(reason)) {}
    // The device's own sentence, as it sent it.
    PeerRequestException(int status, const QString& sentence)
        : PeerRequestException(status, reasonOf(sentence), sentence) {}

    int status() const { return m_status; }
    Reason reason() const { return m_reason; }
    const QString& message() const { return m_message; }

    // The sentence devices send for `reason` (empty for `unnamed`).
    static QString sentenceOf(Reason reason);
    // The reason a device's sentence names, `unnamed` when it names none of them.
    static Reason reasonOf(const QString& sentence);

private:
    PeerRequestException(int status, Reason reason, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
        , m_reason(reason)
        , m_message(message) {}

    int m_status;
    Reason m_reason;
    QString m_message;
};

// This device can no longer use the other device; the hub drops the client.
class PeerAccessException : public std::runtime_error {
public:
    enum class Reason {
        ended,   // the client was closed or dropped, or its session is over
        revoked, // the other device withdrew this device's access
    };

    explicit PeerAccessException(Reason reason)
        : std::runtime_error(sentenceOf(reason).toStdString())
        , m_reason(reason) {}

    Reason reason() const { return m_reason; }
    QString message() const { return sentenceOf(m_reason); }

    static QString sentenceOf(Reason reason) {
        switch (reason) {
        case Reason::revoked:
            return QStringLiteral("Access expired or revoked");
        case Reason::ended:
            break;
        }
        return QStringLiteral("This connection ended");
    }

private:
    Reason m_reason;
};

// The other device stopped sending in the middle of an answer. A file failure like any other
// to whoever shows it; a download tells it apart to go on from where the bytes stopped.
class PeerStoppedSending : public FileSystemException {
public:
    PeerStoppedSending()
        : FileSystemException(QStringLiteral("The other device stopped sending")) {}
};

// A road that did not carry the request: the connection, its TLS handshake or the HTTP
// exchange itself failed, or no answer came in time.
class PeerNetworkException : public std::runtime_error {
public:
    enum class Kind {
        socket,    // not connected, refused, reset, unreachable, connection not made in time
        tls,       // handshake failed, certificate not the pinned one
        protocol,  // the answer was not HTTP as expected
        webSocket, // a web-socket handshake or frame failed
        timeout,   // no answer within the call's time-out
    };
    PeerNetworkException(Kind kind, const QString& message, int osError = 0)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
        , m_osError(osError) {}
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    // The system's error number (ENETUNREACH, EHOSTUNREACH, EPERM, …) when it is known.
    int osError() const { return m_osError; }
    // Whether another road may carry the same call: every failure but a missing answer.
    bool replayable() const { return m_kind != Kind::timeout; }

private:
    Kind m_kind;
    QString m_message;
    int m_osError;
};

// A socket failure whose cause is that this program is kept off the local network: the
// failure it was made from, with the address and port it concerned.
class LocalNetworkBlocked : public PeerNetworkException {
public:
    explicit LocalNetworkBlocked(const PeerNetworkException& cause, QString address = {}, int port = 0)
        : PeerNetworkException(Kind::socket, cause.message(), cause.osError())
        , m_address(std::move(address))
        , m_port(port) {}
    const QString& address() const { return m_address; }
    int port() const { return m_port; } // 0 when not known
    // The error number's symbolic name ("EPERM", "EHOSTUNREACH"), empty when there is none.
    QString osErrorName() const {
        const char* name = osError() ? strerrorname_np(osError()) : nullptr;
        return name ? QString::fromLatin1(name) : QString();
    }

private:
    QString m_address;
    int m_port;
};

// An operation on a link or object that has already ended.
class PeerStateException : public std::logic_error {
public:
    explicit PeerStateException(const QString& message)
        : std::logic_error(message.toStdString()) {}
};

} // namespace parvolan
