/*
 * Feeds arriving bytes to Beast's parser and reports progress one step at a time. Each parse()
 * call takes what it can use off the front of the input, so the caller passes the remainder again,
 * with new bytes added when more are needed. The head is copied out and checked once, before the
 * parser goes on to the body. A failure stays in the state and is reported again by later calls.
 */
#include "app/core/http/http_request_parser.h"

#include <algorithm>

// Beast compiles slowly; it stays inside this one file.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <limits>

namespace parvolan::http {

namespace beast_http = boost::beast::http;

QByteArray RequestHead::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RequestHead::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

struct RequestParser::State {
    explicit State(Limits l)
        : limits(l) {
        parser.header_limit(std::uint32_t(limits.headerBytes));
        // The body's size is the handler's business (it reads in pieces), so the parser's own
        // limit is the largest number: Boost 1.74 compares a disabled (none) limit as smaller
        // than every length and would refuse every body.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Makes a put stop after the head, so that parse() can check and report it before body
        // bytes are taken.
        parser.eager(false);
    }

    Limits limits;
    beast_http::request_parser<beast_http::buffer_body> parser;
    RequestHead head;
    bool headReported = false;
    bool failed = false;
    int errorStatus = 0;
    QString error;

    void fail(int status, const QString& why) {
        failed = true;
        errorStatus = status;
        error = why;
    }

    // Copies the head out of the parser's own storage, so it does not depend on Beast's string
    // views. Repeated fields stay separate entries, which the field count and the Host check in
    // parse() rely on.
    void takeHead() {
        const auto& message = parser.get();
        head.method = QByteArray(message.method_string().data(), qsizetype(message.method_string().size()));
        head.target = QByteArray(message.target().data(), qsizetype(message.target().size()));
        head.version = int(message.version());
        head.keepAlive = message.keep_alive();
        head.chunked = parser.chunked();
        if (const auto length = parser.content_length())
            head.contentLength = quint64(*length);
        head.upgrade = parser.upgrade();
        for (const auto& field : message) {
            head.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                 QByteArray(field.value().data(), qsizetype(field.value().size()))});
        }
    }
};

RequestParser::RequestParser(Limits limits)
    : m_state(std::make_unique<State>(limits)) {}

RequestParser::~RequestParser() = default;

const RequestHead& RequestParser::head() const {
    return m_state->head;
}

bool RequestParser::isDone() const {
    return m_state->parser.is_done();
}

int RequestParser::errorStatus() const {
    return m_state->errorStatus;
}

const QString& RequestParser::error() const {
    return m_state->error;
}

// The 4 covers the blank line's own bytes: for "GET / HTTP/1.1" followed by two line ends, the
// match is at 14 and the result is 18.
qsizetype RequestParser::headLength(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    return end < 0 ? -1 : end + 4;
}

RequestParser::Step RequestParser::parse(QByteArray& input, QByteArray& body, qsizetype maxBody) {
    State& s = *m_state;
    if (s.failed)
        return Step::Failed;
    auto& parser = s.parser;
    // Returns before touching the input, so the bytes of a following pipelined request stay there
    // for the next parser.
    if (s.headReported && parser.is_done())
        return Step::Done;

    qsizetype produced = 0;
    for (;;) {
        // Every put gets a fresh window at the end of `body`; what Beast leaves unused is cut off.
        const qsizetype room = std::max<qsizetype>(0, maxBody - produced);
        const qsizetype start = body.size();
        body.resize(start + room);
        // Without room the window is null, and Beast asks for a buffer instead of writing body
        // bytes.
        parser.get().body().data = room > 0 ? body.data() + start : nullptr;
        parser.get().body().size = std::size_t(room);

        boost::system::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(input.constData(), std::size_t(input.size())), error);
        input.remove(0, qsizetype(used));
        // Beast lowers the size to what is left of the window: with room for 100 and 40 left, 60
        // bytes arrived.
        const qsizetype got = room - qsizetype(parser.get().body().size);
        body.resize(start + got);
        produced += got;

        if (error == beast_http::error::need_buffer) {
            // The window is full: hand over what we have before taking more.
            if (produced > 0)
                return Step::Body;
            // The caller allowed no body bytes, so going round again would never make progress.
            if (room == 0)
                return Step::NeedMore;
            continue;
        }
        if (error == beast_http::error::header_limit) {
            s.fail(431, QStringLiteral("Request header fields too large"));
            return Step::Failed;
        }
        // Running out of input is no fault; that case is answered further down.
        if (error && error != beast_http::error::need_more) {
            s.fail(400, QString::fromStdString(error.message()));
            return Step::Failed;
        }

        if (!s.headReported && parser.is_header_done()) {
            s.headReported = true;
            s.takeHead();
            // Repeated fields each count: with the default limit, 100 fields pass and 101 are
            // refused.
            if (s.head.headers.size() > s.limits.headerCount) {
                s.fail(431, QStringLiteral("Too many header fields"));
                return Step::Failed;
            }
            // Two Host lines name two servers, and the layers above would each read their own
            // pick of them: the request is refused whole.
            const auto hosts = std::count_if(s.head.headers.cbegin(), s.head.headers.cend(), [](const auto& field) {
                return field.first.compare("host", Qt::CaseInsensitive) == 0;
            });
            if (hosts > 1) {
                s.fail(400, QStringLiteral("More than one Host header"));
                return Step::Failed;
            }
            // The head is settled, so one put may now run through several chunks and fill more of
            // the window.
            parser.eager(true);
            return Step::Head;
        }
        // Body bytes are handed over before the end is reported. When the last piece also
        // completes the request, this call answers Body and the next one Done.
        if (produced > 0)
            return Step::Body;
        if (parser.is_done())
            return Step::Done;
        // A put that used nothing would do the same again on the same input, so the loop has to
        // stop here.
        if (error == beast_http::error::need_more || used == 0)
            return Step::NeedMore;
    }
}

} // namespace parvolan::http
