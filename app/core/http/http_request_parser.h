#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan::http {

// The head of one request: what the parser learned before the body.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    int version = 11; // 10 or 11
    QList<QPair<QByteArray, QByteArray>> headers;
    bool keepAlive = true;
    bool chunked = false;
    std::optional<quint64> contentLength;
    bool upgrade = false;

    // The first value of a header, matched without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// Parses HTTP/1.1 requests from bytes as they arrive, with the limits that keep what an unknown
// client can make the server hold small. Chunked bodies, pipelining and the rules against
// request smuggling are the parser's; the body comes out in pieces of a size the caller picks,
// so a large upload never sits in memory whole.
class RequestParser {
public:
    struct Limits {
        qsizetype headerBytes = 16 * 1024;
        int headerCount = 100;
    };

    enum class Step {
        NeedMore, // give it more bytes
        Head,     // the head is complete: head() is valid (reported once)
        Body,     // `body` received bytes
        Done,     // the request is complete
        Failed,   // malformed or over a limit: see errorStatus() and error()
    };

    explicit RequestParser(Limits limits);
    ~RequestParser();
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    // Consumes bytes from the front of `input`. Body bytes are appended to `body`, at most
    // `maxBody` of them per call.
    Step parse(QByteArray& input, QByteArray& body, qsizetype maxBody);

    const RequestHead& head() const;
    bool isDone() const;
    // 400 for a malformed request, 431 for a head over the limits.
    int errorStatus() const;
    const QString& error() const;

    // The position just after the blank line that ends the head in `bytes`, or -1 when the
    // head is not complete yet.
    static qsizetype headLength(const QByteArray& bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace parvolan::http
