/*
 * Reads HTTP/1.x answers out of a buffer that the caller keeps filling, and writes the head of a
 * request. The answer's head is cut from the front of the buffer first and settles how the body
 * ends; a chunked body is then decoded from the bytes that remain. Both readers can be called
 * again as more bytes arrive: the head reader starts over on the untouched buffer, while the chunk
 * decoder remembers its position in members.
 */
#include "app/core/http/answer_head.h"

#include <QCoreApplication>
#include <QUrl>

namespace parvolan::http {

namespace {

// A chunk-size line or trailer line longer than this is not from a sane server.
constexpr qsizetype kLineLimit = 8 * 1024;

QString said(const char* text) {
    return QCoreApplication::translate("parvolan::http::DirectReply", text);
}

void addHeader(QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name, const QByteArray& value) {
    // Names are compared exactly, so they must arrive lower-cased. A repeated header is joined in
    // place: "a: 1" and "a: 2" give "1, 2", and two content-length lines give a text that fails as
    // a number.
    for (auto& [known, joined] : headers) {
        if (known == name) {
            joined += ", " + value;
            return;
        }
    }
    headers.append({name, value});
}

HeadRead failed(const char* text) {
    return {HeadRead::How::failed, said(text)};
}

} // namespace

HeadRead readAnswerHead(QByteArray& in, qsizetype limit, AnswerHead& head) {
    for (;;) {
        const qsizetype end = in.indexOf("\r\n\r\n");
        // An unfinished head stays in the buffer for the next call. The limit is tested here and
        // again below, because a complete but oversized head can arrive in one read.
        if (end < 0)
            return in.size() > limit ? failed("The answer's head is too long") : HeadRead{};
        if (end > limit)
            return failed("The answer's head is too long");
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() drops.
        // Removing end + 4 bytes takes the blank line too, so the buffer then starts at the body,
        // or at the next head after an interim answer.
        const QList<QByteArray> lines = in.left(end).split('\n');
        in.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool numeric = false;
        const int status = statusLine.size() >= 2 ? statusLine.at(1).toInt(&numeric) : 0;
        if (!statusLine.first().startsWith("HTTP/1.") || !numeric || status < 100 || status > 999)
            return failed("The answer is not HTTP");
        // An interim answer ("100 Continue") is followed by the real one.
        if (status < 200)
            continue;
        AnswerHead read;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return failed("The answer has a malformed header");
            addHeader(read.headers, line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        read.status = status;
        read.reason = statusLine.mid(2).join(' ');
        // HTTP/1.1 keeps a connection open unless the answer says otherwise.
        read.keepAlive = statusLine.first() == "HTTP/1.1";
        QByteArray length;
        QByteArray coding;
        for (const auto& [name, value] : std::as_const(read.headers)) {
            if (name == "content-length")
                length = value;
            else if (name == "transfer-encoding")
                coding = value.toLower();
            else if (name == "connection" && value.toLower().contains("close"))
                read.keepAlive = false;
        }
        bool lengthValid = false;
        const qint64 bodyLength = length.toLongLong(&lengthValid);
        // The order decides: 204 and 304 have no body whatever their headers say, and chunked
        // coding wins over a content-length, which is then not even checked. With neither header,
        // the body lasts until the connection closes.
        if (status == 204 || status == 304) {
            read.body = AnswerBody::none;
        } else if (coding.contains("chunked")) {
            read.body = AnswerBody::chunked;
        } else if (!length.isNull()) {
            if (!lengthValid || bodyLength < 0)
                return failed("The answer has a malformed length");
            read.body = bodyLength > 0 ? AnswerBody::length : AnswerBody::none;
            read.length = bodyLength;
        } else {
            read.body = AnswerBody::untilClose;
        }
        // The caller's head is assigned only here, so a failed or unfinished read leaves it as it
        // was.
        head = std::move(read);
        return {HeadRead::How::done, {}};
    }
}

// For "4\r\nWiki\r\n0\r\n\r\n" the size line sets m_chunkLeft to 4, "Wiki" is copied, its line
// break is skipped, the zero size turns on m_trailers and the empty line ends the body. A failure
// returns without trimming the buffer, so decoding cannot be resumed after it.
ChunkedBody::Step ChunkedBody::feed(QByteArray& in, QByteArray& decoded) {
    qsizetype at = 0;
    Step step = Step::more;
    for (;;) {
        if (m_chunkLeft > 0) {
            const qint64 take = std::min<qint64>(m_chunkLeft, in.size() - at);
            decoded += in.mid(at, take);
            at += take;
            m_chunkLeft -= take;
            if (m_chunkLeft > 0)
                break;
            m_chunkEnd = true;
        }
        // Kept as a flag because the two bytes after the data may be split between reads; a lone
        // "\r" waits in the buffer.
        if (m_chunkEnd) {
            if (in.size() - at < 2)
                break;
            if (in.mid(at, 2) != "\r\n")
                return Step::failed;
            at += 2;
            m_chunkEnd = false;
        }
        const qsizetype end = in.indexOf("\r\n", at);
        if (end < 0) {
            if (in.size() - at > kLineLimit)
                return Step::failed;
            break;
        }
        const QByteArray line = in.mid(at, end - at);
        at = end + 2;
        if (m_trailers) {
            if (line.isEmpty()) {
                step = Step::ended;
                break;
            }
            continue;
        }
        bool valid = false;
        const qsizetype extension = line.indexOf(';');
        // Extensions after ";" are ignored: "1a;x=y" is 26 bytes. Fifteen hex digits stay below
        // 2^60, within qint64.
        const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
        const qint64 chunk = size.toLongLong(&valid, 16);
        if (!valid || chunk < 0 || size.size() > 15)
            return Step::failed;
        if (chunk == 0)
            m_trailers = true;
        m_chunkLeft = chunk;
    }
    // Drops only what was decoded; bytes after the end of the body stay for the caller.
    in.remove(0, at);
    return step;
}

QByteArray requestHeadOf(const QNetworkRequest& request, const QByteArray& verb, std::optional<qint64> contentLength,
                         bool keepConnection) {
    const QUrl target = request.url();
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = verb + ' ' + path + " HTTP/1.1\r\n";
    head += "host: " + target.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These three are this connection's own and are written below.
        if (lower == "host" || lower == "content-length" || lower == "connection")
            continue;
        const QByteArray value = request.rawHeader(name);
        // A line break inside a value would start a header of its own.
        if (value.contains('\r') || value.contains('\n'))
            continue;
        head += lower + ": " + value + "\r\n";
    }
    // An absent length writes no header, while a length of 0 is still announced.
    if (contentLength)
        head += "content-length: " + QByteArray::number(*contentLength) + "\r\n";
    if (!keepConnection)
        head += "connection: close\r\n";
    head += "\r\n";
    return head;
}

} // namespace parvolan::http
