#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/common/peer_links.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace parvolan {

class DeviceSends;
class InboxReports;
class TransferCenter;

// Shows files moving between devices in the one transfer list: each file this device sends
// becomes a record and a job (with a stop action while its send can be stopped); each file
// another device sends here is a record that moves while it arrives, and one delivered without
// being seen arriving becomes a finished record.
class TransferObserver : public QObject {
    Q_OBJECT
public:
    TransferObserver(TransferCenter& transfers, InboxReports& reports, DeviceSends& sending,
                     PeerSends& sends, QObject* parent = nullptr);
    ~TransferObserver() override;

    // Loads the history and starts listening; a second call does nothing.
    void start();

private:
    struct Ids {
        QString record;
        QString job;
    };
    void sendPass();
    void arrivalPass(const PeerArrival& arrival);
    static Task<void> receivePass(std::weak_ptr<bool> alive, TransferCenter* transfers, QString device,
                                  QStringList paths);

    TransferCenter& m_transfers;
    InboxReports& m_reports;
    DeviceSends& m_sending;
    PeerSends& m_sends;
    bool m_started = false;
    // By the send's identity; an entry goes when its send has left the list.
    std::map<std::weak_ptr<PeerSend>, Ids, std::owner_less<std::weak_ptr<PeerSend>>> m_ids;
    // The record of each file seen arriving, by the path it is saved under; a saved one stays
    // until its delivery is told, which then makes no second record.
    QHash<QString, QString> m_arriving;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
