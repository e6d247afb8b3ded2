#pragma once

// How the answers of another device's file routes are read. Each answer is outside input: a
// field may be missing or of any type, and an answer of the wrong shape fails with
// PeerFormatException where it enters.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// One file or folder of another device, its path relative to that device's storage root.
struct RemoteEntry {
    QString path;
    bool directory = false;
    qint64 size = 0;
    QDateTime modified;
};

// How many items a folder of the other device holds and how much its tree weighs; `partial`
// when its walk stopped early, so both are lower bounds.
struct RemoteFolderMetrics {
    qint64 itemCount = 0;
    qint64 totalBytes = 0;
    bool partial = false;
};

// One found file of the other device, its path a wire path of that device.
struct RemoteSearchHit {
    QString path;
    int kind = 0;   // any, photo, video, audio, pdf, document, code, archive
    qint64 size = 0;
    QDateTime modified;
    int source = 0; // name, text, page, ocr, label, speech
    QString snippet;
    std::optional<qint64> at;
    std::optional<int> page;
};

struct RemoteSearchResults {
    QList<RemoteSearchHit> names;  // files whose names match, newest first
    QList<RemoteSearchHit> inside; // files whose content matches, best first
};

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
