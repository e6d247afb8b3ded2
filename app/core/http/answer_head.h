#pragma once

// The HTTP/1.1 framing a direct client reads and writes, whichever TLS engine carries it: the
// request's head, the answer's head, and a chunked answer body.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <optional>

namespace parvolan::http {

enum class AnswerBody { none, length, chunked, untilClose };

struct AnswerHead {
    int status = 0;
    QByteArray reason;
    // Lower-case names in the order they came, a repeated header's values joined by ", " as the
    // network manager joins them.
    QList<QPair<QByteArray, QByteArray>> headers;
    bool keepAlive = false; // the connection may carry another request after this answer
    AnswerBody body = AnswerBody::none;
    qint64 length = 0; // with AnswerBody::length
};

struct HeadRead {
    enum class How { more, done, failed } how = How::more;
    QString failure;
};

// Takes the first final answer's head off the front of `in` (interim answers such as
// "100 Continue" go with it). `more` while the head is not whole; a head longer than `limit` or
// not HTTP fails.
HeadRead readAnswerHead(QByteArray& in, qsizetype limit, AnswerHead& head);

// A chunked body's framing, fed as the bytes come.
class ChunkedBody {
public:
    enum class Step { more, ended, failed };
    // Decodes what it can of `in` into `decoded` and removes it from `in`.
    Step feed(QByteArray& in, QByteArray& decoded);

private:
    qint64 m_chunkLeft = 0;
    bool m_chunkEnd = false;
    bool m_trailers = false;
};

// The head of `request` with `verb`, stating `contentLength` when given, and asking the other
// side to close the connection after its answer unless `keepConnection`.
QByteArray requestHeadOf(const QNetworkRequest& request, const QByteArray& verb, std::optional<qint64> contentLength,
                         bool keepConnection);

} // namespace parvolan::http
