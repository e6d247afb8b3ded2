#pragma once

// A multipart/form-data body read as it arrives: one part after another, each part's content
// in pieces, so a large file never has to fit in memory.

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

// The body does not follow the multipart form.
class MalformedMultipart : public std::runtime_error {
public:
    MalformedMultipart()
        : std::runtime_error("Malformed multipart body") {}
};

struct WebFormPart {
    QString name;
    std::optional<QString> fileName; // set for a file part (possibly empty)
};

// Where a body's bytes come from: its next piece of at most `maxBytes`, or nothing once it ended.
using WebBodyPieces = std::function<Task<std::optional<QByteArray>>(qsizetype maxBytes)>;

class WebMultipartReader {
public:
    // A client that sends nothing for this long has gone.
    static constexpr std::chrono::milliseconds kInactivity{60'000};

    // The boundary from a Content-Type value, or nothing when it names none.
    static std::optional<QByteArray> boundaryOf(const QByteArray& contentType);

    WebMultipartReader(http::Request& request, QByteArray boundary)
        : WebMultipartReader([&request](qsizetype maxBytes) { return request.readChunk(maxBytes, kInactivity); },
                             std::move(boundary)) {}
    WebMultipartReader(WebBodyPieces pieces, QByteArray boundary);

    // The next part's head, skipping what is left of the current part; nothing at the end.
    Task<std::optional<WebFormPart>> nextPart();
    // The next piece of the current part's content; nothing once the part has ended.
    Task<std::optional<QByteArray>> readPiece();
    // The current part's whole content; nothing when it is longer than `limit` (the rest of the
    // part is then left unread).
    Task<std::optional<QByteArray>> readAll(qsizetype limit);

    // The value of `key` in a Content-Disposition header value, quotes and escapes removed.
    static std::optional<QString> dispositionParameter(const QByteArray& header, const QByteArray& key);

private:
    Task<bool> fill();
    QByteArray takeFront(qsizetype length);

    WebBodyPieces m_pieces;
    QByteArray m_delimiter; // "\r\n--" + boundary
    QByteArray m_buffer;
    bool m_bodyEnded = false;
    bool m_started = false; // the first delimiter has been read
    bool m_inPart = false;
    bool m_finished = false;
};

} // namespace parvolan
