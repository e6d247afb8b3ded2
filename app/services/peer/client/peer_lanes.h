#pragma once

// Lanes: extra listening ports that a phone opens so that one large file moves over several
// connections at once. An upload asks for a ticket, opens the main request without a body and
// PUTs the file's pieces to the lane ports; a striped download fetches its pieces from them.
// This program hands out no lanes itself; it uses them where the other device offers them.

#include "app/core/async/task.h"
#include "app/services/peer/client/peer_reply.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

class SecurePeerClient;

// How lanes cut and pace their work; tests make the pieces small and the waits short.
struct LaneOptions {
    qint64 piece = qint64(4) << 20;     // bytes of one upload piece
    qint64 smallest = qint64(32) << 20; // a rest below this goes in one request
    std::chrono::milliseconds ticketLimit{15'000};
    std::chrono::milliseconds stopCheck{200};
    std::chrono::milliseconds notYetPause{100};  // after a 425: the receiver is not ready for the piece
    std::chrono::milliseconds failurePause{300}; // after any other failed piece
    std::chrono::milliseconds quiet{15'000};     // a piece moving no byte this long is cut
    std::chrono::milliseconds pieceAnswer{30'000};
    std::chrono::milliseconds laneAnswer{15'000}; // the head of a download lane's answer
};

// The lanes failed on their own; the file goes on another way. `rerouted`: the receiver holds
// part of it, so the sender asks how much and resumes; otherwise it goes again in one request.
class LanesFailed : public std::runtime_error {
public:
    LanesFailed(const QString& why, bool rerouted)
        : std::runtime_error(why.toStdString())
        , m_rerouted(rerouted) {}
    bool rerouted() const { return m_rerouted; }

private:
    bool m_rerouted;
};

// A download lane's port answered that its lanes are gone: the piece goes on by ranged reads.
class LanesGone : public std::runtime_error {
public:
    LanesGone()
        : std::runtime_error("lanes gone") {}
};

// The road lanes take beside `road`: the cable road itself, else the direct road, else none.
std::optional<QUrl> laneVia(const SecurePeerClient& client, const QUrl& road);

// Whether `bytes` still to send on `road` go through upload lanes.
bool upLanesFit(const SecurePeerClient& client, const QUrl& road, qint64 bytes, const LaneOptions& options = {});

// Sends bytes `offset` … `size` − 1 of `file` through upload lanes: the main POST to `path` on
// `road` carries the ticket, the pieces go to the lane ports. Answers the main request's answer
// (a success status); `progress` is told the file position reached. A stop raises
// FileSystemException `stopFailure`; the lanes' own failures raise LanesFailed.
Task<std::unique_ptr<PeerReply>> sendFileLanes(std::shared_ptr<SecurePeerClient> client, QUrl road, QString path,
                                               QUrlQuery query, QString file, qint64 offset, qint64 size,
                                               std::function<void(qint64)> progress, std::function<bool()> stopped,
                                               QString stopFailure, std::optional<QByteArray> contentType,
                                               std::optional<std::chrono::milliseconds> answerLimit,
                                               LaneOptions options = {});

// PUTs bytes `start` … `end` − 1 of `file` to the lane `port` on `laneRoad`; answers the HTTP
// status, or 0 when `quit` ended it. `moved` is told the bytes of the piece sent so far.
Task<int> putRange(std::shared_ptr<SecurePeerClient> client, QUrl laneRoad, int port, QString ticket, QString file,
                   qint64 start, qint64 end, std::function<void(qint64)> moved, std::function<bool()> quit,
                   LaneOptions options = {});

// What a download lane ticket grants.
struct DownLanes {
    QString ticket;
    QList<int> ports;
};

// The download lanes of `remotePath` for the stripe `stripeId`, or nothing: the other device does
// not offer them, or its answer was not usable (a ticket for a file of another size, say).
Task<std::optional<DownLanes>> downLaneTicket(std::shared_ptr<SecurePeerClient> client, QString remotePath,
                                              QString stripeId, qint64 size, LaneOptions options = {});

// Opens the read of bytes `from` … `to` (inclusive) from the lane port the lane `number` uses on
// `road`; answers the open 200 answer of exactly that many bytes. Throws LanesGone when the port
// says its lanes are gone, and PeerStoppedSending for any
// other answer.
Task<std::unique_ptr<PeerReply>> openLane(std::shared_ptr<SecurePeerClient> client, QUrl road, DownLanes lanes,
                                          int number, qint64 from, qint64 to, LaneOptions options = {});

} // namespace parvolan
