#pragma once

// Request functions every route of the web file server shares: reading a small body, naming the
// browser and system behind a User-Agent, and telling whether a Host header names this device.

#include "app/core/async/task.h"
#include "app/services/files/disk_room.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace parvolan {

namespace http {
class Request;
}

// Body bytes that the charset named by the request cannot decode.
class WebBodyFormatError : public std::runtime_error {
public:
    WebBodyFormatError()
        : std::runtime_error("The request body is not valid text in its charset") {}
};

// The body as text, or nothing when it is larger than `maxBytes` (declared or as it arrives).
// Throws WebBodyFormatError for bytes that the named charset cannot decode.
Task<std::optional<QString>> readWebBody(http::Request& request, qsizetype maxBytes);

// Why a body is not the JSON object a route asked for.
enum class WebJsonFault {
    tooLarge,    // longer than the route takes
    unreadable,  // bytes that are not text in the charset the request names
    notAnObject, // not JSON, or JSON of another shape
};

// A body read as one JSON object: `object` when there is no `fault`; `detail` says what was
// wrong, for the routes that show it.
struct WebJsonRead {
    QJsonObject object;
    std::optional<WebJsonFault> fault;
    QString detail;
};

// The body as one JSON object of at most `characters` characters, or why it is not one. Every
// route that takes JSON reads it here, so that no route takes a broken body for an empty object.
Task<WebJsonRead> readWebJsonObject(http::Request& request, qsizetype characters);

// A file a request's body is streamed into: its open descriptor, its path and the sentence of
// a failed write, and, for a body of unknown length, the free-space watch (none: not watched).
struct WebBodyFile {
    int fd = -1;
    QString path;
    QString failure;
    std::optional<DiskRoomAsItComes> room;
};

// Streams the request's body into the file, gathering pieces into large batches that a worker
// writes. Throws http::BodyTimeout when the body stays silent for `silence`, NoDiskRoom before a
// stretch that would not fit, FileSystemException when a write fails.
Task<void> writeWebBody(http::Request& request, WebBodyFile& into, std::chrono::milliseconds silence);

// The decoding half of readWebBody, for a body already read.
QString decodeWebBody(const QByteArray& bytes, const QByteArray& contentType);

QString webBrowserName(const QString& userAgent);
QString webOsName(const QString& userAgent);

// Whether the Host header value (nothing: no header) names this device: no header, an address
// literal, "localhost", or one of `names`, each with an optional port.
bool webHostIsThisDevice(const std::optional<QString>& host, const QSet<QString>& names);

} // namespace parvolan
