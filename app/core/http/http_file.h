#pragma once

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"
#include "app/core/http/http_range.h"

#include <QString>

#include <functional>

#include <optional>

namespace parvolan::http {

struct ServeFileOptions {
    // Whether a "Range" header is looked at; without, the whole file answers every request.
    bool ranges = true;
    // Above zero: an open range ("bytes=N-") is served in pieces of at most this many bytes, so
    // a media player fetches a long file piece by piece.
    qint64 openRangePiece = 0;
    // Told the length of every piece once the client's connection has taken it.
    std::function<void(qint64 bytes)> written;
};

// Streams a regular file as the answer: 200 with its length, 206 with "Content-Range" for a
// satisfiable range, 416 otherwise; "Accept-Ranges: bytes" always. The file is read in pieces
// as the client takes them, so memory stays small whatever its size. Throws ConnectionClosed
// when the client goes away; a file that cannot be opened answers 404.
Task<void> serveFile(Request& request, Response& response, QString path, QByteArray contentType,
                     ServeFileOptions options = {});
// The same for a range the caller has already read from the request by rules of its own; an
// unsatisfiable one is the caller's to answer.
Task<void> serveFile(Request& request, Response& response, QString path, QByteArray contentType,
                     RangeRequest wanted, std::function<void(qint64 bytes)> written = {});

} // namespace parvolan::http
