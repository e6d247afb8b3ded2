#pragma once

#include "app/services/peer/common/peer_links.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace parvolan {

// What the features that receive files (the inbox, and the taker of offers from devices this one
// joined) tell of them; the composition root connects it to the device links and the transfer
// list. Devices are named as the owner knows them.
class InboxReports : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Files another device delivered: its shown name and the saved paths, never none.
    void received(QString device, QStringList paths);
    // How a file another device sends here stands, while it arrives and when it ends.
    void arriving(parvolan::PeerArrival arrival);
};

} // namespace parvolan
