/*
 * Mirrors the files moving between devices into the transfer list. A change among the sends runs a
 * pass over their whole list, a progress report updates the record of one arriving file, and a
 * delivery report gives finished records to the files that were not seen arriving. Two maps carry
 * this between calls: one from a send to its record and job, one from a path to its record. Work
 * that can outlive the observer holds its alive flag weakly and checks it before touching the
 * objects it was given. Until start() is called, nothing is shown.
 */
#include "app/services/device_links/transfer_observer.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/peer/common/inbox_reports.h"
#include "app/services/transfers/transfer_center.h"

#include <QFileInfo>

namespace parvolan {

namespace {

const QString kTransferObserverTag = QStringLiteral("TransferObserver");

VelkTransferState stateOf(PeerSendState state) {
    switch (state) {
    case PeerSendState::sending:
        return VelkTransferState::moving;
    case PeerSendState::done:
        return VelkTransferState::done;
    case PeerSendState::stopped:
        return VelkTransferState::stopped;
    }
    return VelkTransferState::stopped;
}

} // namespace

TransferObserver::TransferObserver(TransferCenter& transfers, InboxReports& reports, DeviceSends& sending,
                                   PeerSends& sends, QObject* parent)
    : QObject(parent)
    , m_transfers(transfers)
    , m_reports(reports)
    , m_sending(sending)
    , m_sends(sends) {}

// The flag is lowered before the members go, so a stop action that holds a lock on it at that
// moment still reads that the observer is gone.
TransferObserver::~TransferObserver() {
    *m_alive = false;
}

void TransferObserver::start() {
    if (m_started)
        return;
    m_started = true;
    startDetached(m_transfers.load(), kTransferObserverTag);
    connect(&m_sends, &PeerSends::changed, this, &TransferObserver::sendPass);
    connect(&m_reports, &InboxReports::arriving, this, &TransferObserver::arrivalPass);
    // If a and b are delivered and only a was seen arriving, a just leaves the map, as it already
    // has its record, and b goes on to receivePass.
    connect(&m_reports, &InboxReports::received, this, [this](QString device, QStringList paths) {
        QStringList unseen;
        for (const QString& path : paths)
            if (!m_arriving.remove(path))
                unseen.append(path);
        if (!unseen.isEmpty())
            startDetached(receivePass(m_alive, &m_transfers, device, unseen), kTransferObserverTag);
    });
    // Sends that were listed before the connection was made raise no signal for it, so they are
    // picked up here.
    sendPass();
}

void TransferObserver::sendPass() {
    const QList<PeerSendPtr> sends = m_sends.list();
    for (const PeerSendPtr& send : sends) {
        // The key compares by ownership, not by address, so an entry can still be found and erased
        // after its send is gone. A send met for the first time gets empty ids here, which the
        // checks below take as nothing begun yet.
        Ids& ids = m_ids[send];
        const VelkTransferState state = stateOf(send->state);
        if (ids.record.isEmpty())
            ids.record = m_transfers.begin(send->name, send->device, VelkTransferDirection::sent, send->total);
        m_transfers.update(ids.record, send->sent, send->total, state);
        if (ids.job.isEmpty()) {
            std::function<void()> stop;
            // Asked once, when the job starts; a send that cannot be stopped then has a job with
            // an empty stop action.
            if (m_sending.canStopSend(*send)) {
                // The transfer list may keep the stop action after this observer and the sends
                // it stops are gone: it then does nothing.
                DeviceSends* const sending = &m_sending;
                const std::weak_ptr<bool> alive = m_alive;
                // A strong pointer here would keep the send alive for as long as the list keeps
                // the action.
                const std::weak_ptr<PeerSend> weak = send;
                stop = [sending, alive, weak] {
                    const std::shared_ptr<bool> observing = alive.lock();
                    const PeerSendPtr held = weak.lock();
                    if (observing && *observing && held)
                        sending->stopSend(*held);
                };
            }
            ids.job = m_transfers.startJob(VelkTransferDirection::sent, QStringLiteral("Sending to ") + send->device,
                                           send->name, stop, send->total);
        }
        // A send that ended but is still listed comes through here on every pass, so endJob can be
        // called again for the same job.
        if (state == VelkTransferState::moving)
            m_transfers.moveJob(ids.job, send->sent, send->total);
        else if (state == VelkTransferState::done)
            m_transfers.endJob(ids.job, VelkTransferState::done, QStringLiteral("Sent to ") + send->device);
        else
            m_transfers.endJob(ids.job, VelkTransferState::stopped, QStringLiteral("Stopped"));
    }
    // Sends that left the list are forgotten.
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        // The lock is null once nobody owns the send. erase() returns the next entry, which is why
        // the loop header does not advance.
        const PeerSendPtr held = it->first.lock();
        it = held && sends.contains(held) ? std::next(it) : m_ids.erase(it);
    }
}

void TransferObserver::arrivalPass(const PeerArrival& arrival) {
    const auto known = m_arriving.constFind(arrival.file);
    if (known == m_arriving.constEnd() && arrival.state != PeerArrival::State::moving)
        return; // a part of an earlier run given up, or an end told twice
    // Copied out of the map because the insert below may invalidate the iterator.
    QString id = known == m_arriving.constEnd() ? QString() : *known;
    if (id.isEmpty()) {
        id = m_transfers.begin(QFileInfo(arrival.file).fileName(), arrival.device, VelkTransferDirection::received,
                               arrival.total);
        m_arriving.insert(arrival.file, id);
    }
    const VelkTransferState state = arrival.state == PeerArrival::State::moving ? VelkTransferState::moving
                                    : arrival.state == PeerArrival::State::done ? VelkTransferState::done
                                                                                : VelkTransferState::stopped;
    m_transfers.update(id, arrival.received, arrival.total, state);
    // Only a stopped file leaves the map here: a later arrival under the same path then begins a
    // new record. A done one has to stay for the delivery handler in start().
    if (arrival.state == PeerArrival::State::stopped)
        m_arriving.remove(arrival.file);
}

// Static and given everything by value, since the observer may be destroyed while this waits; the
// transfers pointer is used only after the check that follows each wait.
Task<void> TransferObserver::receivePass(std::weak_ptr<bool> alive, TransferCenter* transfers, QString device,
                                         QStringList paths) {
    for (const QString& path : paths) {
        auto sizeOf = [path] {
            const QFileInfo info(path);
            // A file already moved away or deleted is still listed, with size 0.
            return info.exists() ? info.size() : qint64(0);
        };
        const qint64 size = co_await inWorker(std::move(sizeOf));
        if (alive.expired())
            co_return;
        const QString id = transfers->begin(QFileInfo(path).fileName(), device, VelkTransferDirection::received, size);
        transfers->update(id, size, size, VelkTransferState::done);
    }
}

} // namespace parvolan
