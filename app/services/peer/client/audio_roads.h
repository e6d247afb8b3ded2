#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/features/sound/bonded/bonded_channel.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace parvolan {

class SecurePeerClient;
struct SecurePeerClientState;

// Keeps a client's bonded sound channel on every road the client has: a road that appears is
// dialled, one that goes is dropped from the channel, and a socket that failed is dialled again
// on the next check. Lives as long as its channel.
class AudioRoads : public std::enable_shared_from_this<AudioRoads> {
public:
    static void start(SecurePeerClient& client, std::shared_ptr<SecurePeerClientState> state,
                      std::shared_ptr<BondedChannel> channel, QString bond, std::chrono::milliseconds period);

    AudioRoads(std::weak_ptr<SecurePeerClientState> state, std::weak_ptr<BondedChannel> channel, QString bond);

private:
    void sync();
    static Task<void> dial(std::shared_ptr<AudioRoads> self, std::shared_ptr<SecurePeerClientState> state, QUrl road);

    std::weak_ptr<SecurePeerClientState> m_state;
    std::weak_ptr<BondedChannel> m_channel;
    QString m_bond;
    // Roads being dialled now, so that two checks never dial one road twice.
    QSet<QString> m_opening;
    QTimer m_timer;
};

} // namespace parvolan
