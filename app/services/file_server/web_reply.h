#pragma once

// The answers every route of the web file server writes: JSON, plain text, and the headers of
// an answer that serves a user's file.

#include "app/core/async/task.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace parvolan {

namespace http {
class Response;
}

using WebHeaders = QList<QPair<QByteArray, QByteArray>>;

Task<void> sendWebJson(http::Response& response, int status, QJsonValue body, WebHeaders headers = {});
// Plain text with no Content-Type of its own, as the browser pages expect.
Task<void> sendWebText(http::Response& response, int status, QByteArray text);

// No sniffing of a served file, and no scripts for the kinds a browser would run.
WebHeaders userFileHeaders(const QByteArray& contentType);
// "<type>; filename=\"<ascii>\"; filename*=UTF-8''<encoded>".
QByteArray contentDisposition(const QByteArray& type, const QString& name);

extern const WebHeaders kNoCacheHeaders;

} // namespace parvolan
