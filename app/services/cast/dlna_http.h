#pragma once

#include "app/services/cast/cast_target.h"
#include "app/services/cast/dlna_documents.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace parvolan {

// The most a renderer's description or answer may hold; real ones are a few KiB.
inline constexpr qint64 kDlnaBodyLimit = 1024 * 1024;
// What the network layer may hold of an answer before it is taken in; bounds the memory of a
// read that goes over the limit.
inline constexpr qint64 kDlnaReadChunk = 64 * 1024;

// A client for renderers: direct (no proxy), no redirects followed.
std::unique_ptr<QNetworkAccessManager> makeDlnaClient();

struct DlnaAnswer {
    int status = 0;
    QByteArray body;
};

// One request with a time limit for the head and another for the body, refusing a body over
// the limit as soon as it is declared or read (it is never held whole). Nothing when it failed,
// timed out or was too large.
Task<std::optional<DlnaAnswer>> dlnaFetch(QNetworkAccessManager* client, QUrl url, QByteArray method,
                                          QByteArray contentType, QByteArray soapAction, QByteArray body,
                                          Millis headLimit, Millis bodyLimit);

// One SOAP action on a control address: the answer's values by name. A refusal (or no
// answer) raises CastFailed with the renderer's own description or "The TV refused <action>".
Task<QMap<QString, QString>> dlnaAction(QNetworkAccessManager* client, QUrl control, QString serviceType,
                                        QString action, DlnaArguments arguments);

} // namespace parvolan
