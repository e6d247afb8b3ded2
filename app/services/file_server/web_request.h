#pragma once

// Request functions every route of the web file server shares: reading a small body, naming the
// browser and system behind a User-Agent, and telling whether a Host header names this device.

#include "app/core/async/task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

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

// A body that must be one JSON object of at most `characters` characters (the browser
// application's changes); nothing for a longer body or any other text.
Task<std::optional<QJsonObject>> readWebJsonObject(http::Request& request, qsizetype characters);

// The decoding half of readWebBody, for a body already read.
QString decodeWebBody(const QByteArray& bytes, const QByteArray& contentType);

QString webBrowserName(const QString& userAgent);
QString webOsName(const QString& userAgent);

// Whether the Host header value (nothing: no header) names this device: no header, an address
// literal, "localhost", or one of `names`, each with an optional port.
bool webHostIsThisDevice(const std::optional<QString>& host, const QSet<QString>& names);

} // namespace parvolan
