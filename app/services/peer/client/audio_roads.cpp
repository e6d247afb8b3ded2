/*
 * Compares the client's current roads with those of a bonded sound channel, dropping channel roads
 * that went and dialling an audio socket for each one missing. The comparison runs at start, when
 * the client's roads change, when the channel loses a road, and on each tick of a timer, so a
 * failed dial is tried again later. Each dial runs detached and looks at channel, state and road
 * again after its wait, because they may have gone meanwhile. A road's key is its URL text, used
 * both by the channel and by the set of dials under way.
 */
#include "app/services/peer/client/audio_roads.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/client/secure_peer_client_state.h"

namespace parvolan {

namespace {
const QString kAudioPath = QStringLiteral("/audio");
QString keyOf(const QUrl& road) { return road.toString(); }
} // namespace

void AudioRoads::start(SecurePeerClient& client, std::shared_ptr<SecurePeerClientState> state,
                       std::shared_ptr<BondedChannel> channel, QString bond, std::chrono::milliseconds period) {
    auto self = std::make_shared<AudioRoads>(state, channel, std::move(bond));
    BondedChannel* const context = channel.get();
    // The channel holds the roads' keeper through its callback; the keeper holds the channel
    // only weakly, so the user's hold on the channel decides how long both live.
    channel->setOnRoadLost([self] { self->sync(); });
    QObject::connect(&client, &SecurePeerClient::roadChanges, context, [weak = self->weak_from_this()] {
        if (const std::shared_ptr<AudioRoads> held = weak.lock())
            held->sync();
    });
    QObject::connect(&client, &SecurePeerClient::closing, context, [context] { context->close(); });
    // A client dropped by its owner says nothing more; its channel ends with it all the same.
    QObject::connect(&client, &QObject::destroyed, context, [context] { context->close(); });
    // The raw pointer is enough here: the timer is a member of the object it points to, so no
    // timeout can come after that object is gone.
    QObject::connect(&self->m_timer, &QTimer::timeout, context, [raw = self.get()] { raw->sync(); });
    QObject::connect(context, &MessageChannel::ended, context, [raw = self.get()] { raw->m_timer.stop(); });
    self->m_timer.start(period);
    self->sync();
}

AudioRoads::AudioRoads(std::weak_ptr<SecurePeerClientState> state, std::weak_ptr<BondedChannel> channel, QString bond)
    : m_state(std::move(state))
    , m_channel(std::move(channel))
    , m_bond(std::move(bond)) {}

void AudioRoads::sync() {
    const std::shared_ptr<BondedChannel> channel = m_channel.lock();
    const std::shared_ptr<SecurePeerClientState> state = m_state.lock();
    if (!channel || channel->isClosed() || !state || state->closed || state->dropped)
        return;
    const QList<QUrl> roads = state->roads();
    QSet<QString> current;
    for (const QUrl& road : roads)
        current.insert(keyOf(road));
    for (const QString& key : channel->roads()) {
        if (!current.contains(key))
            channel->loseRoad(key);
    }
    for (const QUrl& road : roads) {
        const QString key = keyOf(road);
        if (channel->isClosed() || channel->hasRoad(key) || m_opening.contains(key))
            continue;
        // The mark goes in before the dial starts: a dial that ended at once would otherwise
        // remove it first and leave the road marked for good.
        m_opening.insert(key);
        startDetached(dial(shared_from_this(), state, road), QStringLiteral("AudioRoads"));
    }
}

Task<void> AudioRoads::dial(std::shared_ptr<AudioRoads> self, std::shared_ptr<SecurePeerClientState> state, QUrl road) {
    const QString key = keyOf(road);
    std::shared_ptr<MessageChannel> socket;
    try {
        socket = co_await SecurePeerClientState::socket(state, road, kAudioPath, self->m_bond);
    } catch (...) {
        // The next check dials the road again while it is still there.
        LoggingService::debug(QStringLiteral("A sound road did not open: ") + LogError(std::current_exception()).text,
                              QStringLiteral("AudioRoads"));
    }
    // Removed after success and failure alike; a key left behind would keep sync() from dialling
    // this road again.
    self->m_opening.remove(key);
    if (!socket)
        co_return;
    const std::shared_ptr<BondedChannel> channel = self->m_channel.lock();
    // A socket that opened too late is closed here instead of joining a channel that no longer
    // wants its road.
    if (!channel || channel->isClosed() || state->closed || !state->roads().contains(road)) {
        socket->close();
        co_return;
    }
    channel->addRoad(socket, key);
}

} // namespace parvolan
