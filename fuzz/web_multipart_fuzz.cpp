// The web server's multipart/form-data reader over any body. The first byte sets how the body
// arrives in pieces, the second the limit of a whole-part read, then comes the Content-Type value
// up to a line break and the body. The same body read three ways (piece by piece as it arrives,
// each part whole, each part whole under a small limit) gives the same parts, the same contents
// where they fit the limit, and the same verdict; no content holds the delimiter.

#include "app/services/file_server/web_multipart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "web_multipart_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

// The reader gives up on a preamble or a part head longer than this; where that happens depends
// on how the body was cut, so longer bodies are only read, not compared.
constexpr qsizetype kComparableBody = 16 * 1024;

struct Body {
    QByteArray bytes;
    qsizetype at = 0;
    qsizetype piece = 1;
};

// Every piece is there at once: the reader's tasks finish without waiting on anything.
Task<std::optional<QByteArray>> nextPiece(std::shared_ptr<Body> body, qsizetype maxBytes) {
    if (body->at >= body->bytes.size())
        co_return std::nullopt;
    const qsizetype length = std::min({body->piece, maxBytes, body->bytes.size() - body->at});
    const QByteArray piece = body->bytes.mid(body->at, length);
    body->at += length;
    co_return piece;
}

struct ReadPart {
    WebFormPart head;
    std::optional<QByteArray> content;
};

struct Reading {
    std::vector<ReadPart> parts;
    bool malformed = false;
};

enum class Way { pieces, whole };

Task<void> readBody(WebMultipartReader* reader, Way way, qsizetype limit, Reading* out) {
    try {
        while (const std::optional<WebFormPart> head = co_await reader->nextPart()) {
            ReadPart part{*head, QByteArray()};
            if (way == Way::whole) {
                part.content = co_await reader->readAll(limit);
            } else {
                while (const std::optional<QByteArray> piece = co_await reader->readPiece()) {
                    check(!piece->isEmpty());
                    *part.content += *piece;
                }
            }
            out->parts.push_back(part);
        }
    } catch (const MalformedMultipart&) {
        out->malformed = true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_multipart_fuzz: %s\n", error.what());
        std::abort();
    }
}

Reading read(const QByteArray& boundary, const QByteArray& bytes, qsizetype piece, Way way, qsizetype limit) {
    auto body = std::make_shared<Body>(Body{bytes, 0, piece});
    WebMultipartReader reader([body](qsizetype maxBytes) { return nextPiece(body, maxBytes); }, boundary);
    Reading reading;
    const QCoro::Task<void> task = readBody(&reader, way, limit, &reading);
    // A reader that waits for more than the body holds would hang a request.
    check(task.isReady());
    const QByteArray delimiter = "\r\n--" + boundary;
    for (const ReadPart& part : reading.parts)
        check(!part.content || !part.content->contains(delimiter));
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const qsizetype smallLimit = qsizetype(data[1]);
    const QByteArray input(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const qsizetype lineEnd = input.indexOf('\n');
    if (lineEnd < 0)
        return 0;
    const std::optional<QByteArray> boundary = WebMultipartReader::boundaryOf(input.left(lineEnd));
    if (!boundary)
        return 0;
    check(!boundary->isEmpty() && boundary->size() <= 70);
    const QByteArray body = input.mid(lineEnd + 1);

    const Reading pieces = read(*boundary, body, piece, Way::pieces, 0);
    const Reading whole = read(*boundary, body, 7, Way::whole, body.size());
    Reading limited = read(*boundary, body, piece, Way::whole, smallLimit);
    // A part cut short past the limit shows as too long there, and the cut is found only when the
    // reader skips the rest of it.
    if (limited.malformed && limited.parts.size() == pieces.parts.size() + 1 && !limited.parts.back().content)
        limited.parts.pop_back();
    if (body.size() > kComparableBody)
        return 0;
    for (const Reading* other : std::initializer_list<const Reading*>{&whole, &limited}) {
        check(other->malformed == pieces.malformed);
        check(other->parts.size() == pieces.parts.size());
        for (std::size_t i = 0; i < pieces.parts.size(); ++i) {
            const ReadPart& a = pieces.parts[i];
            const ReadPart& b = other->parts[i];
            check(a.head.name == b.head.name && a.head.fileName == b.head.fileName);
            if (b.content)
                check(*b.content == *a.content);
            else
                check(other == &limited && a.content->size() > smallLimit);
        }
    }
    return 0;
}
