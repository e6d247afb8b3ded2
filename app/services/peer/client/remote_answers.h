#pragma once

// How the answers of another device's file routes are read. Each answer is outside input: a
// field may be missing or of any type, and an answer of the wrong shape fails with
// PeerFormatException where it enters.

#include "app/services/peer/client/remote_reads.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace parvolan {

// An answer's body as the JSON object every route answers with. Throws PeerFormatException for
// a body that is not JSON, std::runtime_error for JSON that is not an object.
QJsonObject peerAnswerObject(const QByteArray& body);

// One item of a listing; missing or mistyped fields take their empty values.
RemoteEntry remoteEntryOf(const QJsonValue& value);
// The items of a "/list" answer; fails without an "entries" array.
QList<RemoteEntry> remoteListingOf(const QJsonObject& answer);
// The items of an "/index" answer's body, read as leniently as a listing: a body that is not a
// JSON object has no "entries" either.
QList<RemoteEntry> remoteIndexOf(const QByteArray& body);

// A "/folder-metrics" answer: whole, non-negative counts and a flag, or it fails.
RemoteFolderMetrics remoteFolderMetricsOf(const QJsonObject& answer);

// Reads the shared search form; a hit of the wrong shape fails the whole answer.
RemoteSearchResults searchResultsOf(const QJsonObject& shared);

} // namespace parvolan
