#pragma once

#include "app/services/peer/common/peer_errors.h"

#include <QByteArray>
#include "app/core/async/task.h"
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

namespace parvolan {

// One answer of another device while it arrives: its status and headers are known, its body is
// read on demand. Owns the network reply; dropping the answer aborts what is left of it.
class PeerReply {
public:
    PeerReply(QNetworkReply* reply, QDeadlineTimer deadline);
    ~PeerReply();
    PeerReply(const PeerReply&) = delete;
    PeerReply& operator=(const PeerReply&) = delete;

    int status() const;
    // The value of an answer header, or nothing when the answer does not carry it.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The network reply, for callers that stream the body themselves.
    QNetworkReply* reply() const { return m_reply; }

    // The whole body. Throws PeerNetworkException when the road fails meanwhile or the
    // deadline of the call passes first.
    Task<QByteArray> readAll();

private:
    QPointer<QNetworkReply> m_reply;
    QDeadlineTimer m_deadline;
};

// Opens one request on a network reply that was just started and waits for its answer head.
// The connection must be made within `connectLimit` and the head must arrive before
// `deadline`; otherwise the request is aborted and the matching PeerNetworkException thrown.
Task<std::unique_ptr<PeerReply>> openPeerReply(QNetworkReply* reply, QDeadlineTimer deadline,
                                                       std::chrono::milliseconds connectLimit);

// Moves what `from` holds into the end of `into` until `into` holds `cap` bytes, and answers how
// many were moved. The caller keeps one buffer and empties it with resize(0): a fresh buffer of a
// MiB or more comes from new pages every time, and faulting those in costs more than the copy.
qint64 readAvailable(QIODevice& from, QByteArray& into, qsizetype cap);

} // namespace parvolan
