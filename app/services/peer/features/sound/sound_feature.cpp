/*
 * Sorts incoming sound sockets by bond: one without a valid bond id goes the base class's way, the
 * first of a bond opens a channel that is handed on, and later ones join it as roads. `m_bonds`
 * holds each open channel until it ends by itself or `closeAll` or `stop` closes it.
 */
#include "app/services/peer/features/sound/sound_feature.h"

#include "app/services/peer/features/sound/bonded/bonded_frames.h"

#include <QUrl>

namespace parvolan {

SoundFeature::SoundFeature(Deps deps, Options options)
    : PeerSocketFeature(kRow, std::move(deps))
    , m_bondLinger(options.bondLinger)
    , m_startShot(std::move(options.startShot)) {}

void SoundFeature::take(PeerSocket socket) {
    const QString bondText = socket.query.queryItemValue(QStringLiteral("bond"), QUrl::FullyDecoded);
    if (!bonded_frames::isBondId(bondText)) {
        PeerSocketFeature::take(std::move(socket));
        return;
    }
    // With the token in the key, equal bond ids under two tokens stay apart, and `closeAll` can
    // find a token's bonds by prefix.
    const QString key = socket.token + QLatin1Char(':') + bondText;
    const std::shared_ptr<BondedChannel> open = m_bonds.value(key);
    if (open && !open->isClosed()) {
        // A further road of a bond that already runs: the taker has its channel.
        open->addRoad(socket.channel);
        return;
    }
    BondedChannel::Options bondOptions;
    bondOptions.linger = m_bondLinger;
    if (m_startShot)
        bondOptions.startShot = m_startShot;
    auto channel = std::make_shared<BondedChannel>(bondOptions);
    channel->addRoad(socket.channel);
    m_bonds.insert(key, channel);
    const std::weak_ptr<SoundFeature> weak = std::static_pointer_cast<SoundFeature>(shared_from_this());
    // Used only for comparison: if a newer channel already stands under the key, the old one's end
    // must not remove it.
    const BondedChannel* raw = channel.get();
    QObject::connect(channel.get(), &MessageChannel::ended, channel.get(), [weak, key, raw] {
        const std::shared_ptr<SoundFeature> feature = weak.lock();
        if (feature && feature->m_bonds.value(key).get() == raw)
            feature->m_bonds.remove(key);
    });
    hand(socket.token, socket.session, std::move(channel));
}

void SoundFeature::closeAll(const QString& token) {
    PeerSocketFeature::closeAll(token);
    const QString prefix = token + QLatin1Char(':');
    for (auto bond = m_bonds.begin(); bond != m_bonds.end();) {
        if (bond.key().startsWith(prefix)) {
            // The entry goes first, because `close` emits `ended` and its handler would otherwise
            // remove from the hash during this walk.
            const std::shared_ptr<BondedChannel> channel = bond.value();
            bond = m_bonds.erase(bond);
            channel->close();
        } else {
            ++bond;
        }
    }
}

void SoundFeature::stop() {
    PeerSocketFeature::stop();
    // Emptied before closing for the same reason: the `ended` handlers then find nothing to
    // remove.
    const auto bonds = std::exchange(m_bonds, {});
    for (const std::shared_ptr<BondedChannel>& channel : bonds)
        channel->close();
}

} // namespace parvolan
