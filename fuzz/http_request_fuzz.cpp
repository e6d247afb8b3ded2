// The HTTP/1.1 request parser on any bytes: fed in pieces of a size the input picks, with body
// windows of a size it picks, pipelined requests one after the other, as a connection does.
// A fault is a crash, a sanitizer report, or a parser that stops making progress.

#include "app/core/http/http_request_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using parvolan::http::RequestParser;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Two bytes of settings, then the stream: piece size 1 to 256, body window 1 to 256.
    const qsizetype pieceSize = qsizetype(data[0]) + 1;
    const qsizetype maxBody = qsizetype(data[1]) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    (void)RequestParser::headLength(stream);

    // Small limits, so a fuzzer reaches them with short inputs too.
    const RequestParser::Limits limits{512, 8};
    auto parser = std::make_unique<RequestParser>(limits);
    QByteArray input;
    qsizetype fed = 0;
    int requests = 0;
    // Every step consumes input or reports a head or a finished request: more steps than that
    // is a parser going round in circles.
    const qsizetype stepLimit = 4 * stream.size() + 64;
    for (qsizetype steps = 0;; ++steps) {
        check(steps < stepLimit);
        QByteArray body;
        const qsizetype before = input.size();
        const RequestParser::Step step = parser->parse(input, body, maxBody);
        check(input.size() <= before);
        check(body.size() <= maxBody);
        switch (step) {
        case RequestParser::Step::Failed:
            check(parser->errorStatus() == 400 || parser->errorStatus() == 431);
            check(!parser->error().isEmpty());
            return 0;
        case RequestParser::Step::Head: {
            const auto& head = parser->head();
            check(head.version == 10 || head.version == 11);
            check(head.headers.size() <= limits.headerCount);
            check(!head.method.isEmpty());
            for (const auto& [name, value] : head.headers)
                check(head.hasHeader(name));
            break;
        }
        case RequestParser::Step::Body:
            check(!body.isEmpty());
            break;
        case RequestParser::Step::Done:
            check(parser->isDone());
            // The next request on the same connection starts where this one ended.
            if (++requests == 16)
                return 0;
            parser = std::make_unique<RequestParser>(limits);
            break;
        case RequestParser::Step::NeedMore:
            if (fed == stream.size())
                return 0;
            input.append(stream.mid(fed, pieceSize));
            fed = std::min(stream.size(), fed + pieceSize);
            break;
        }
    }
}
