#pragma once

#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/server/peer_socket_feature.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>

namespace parvolan {

// How the bonded sound channels wait; tests shorten them.
struct SoundOptions {
    // A bonded sound channel waits this long for a road to come back after its last one went.
    std::chrono::milliseconds bondLinger{10'000};
    // The waits of bonded channels; empty: the event loop's timers.
    OneShotStarter startShot;
};

// The sound another device streams to this one ("/audio", word "audio"). A device with several
// roads opens a socket on each under one bond id, and they join one bonded channel, which is
// what the taker gets; a socket without a bond is handed as it is.
class SoundFeature final : public PeerSocketFeature {
public:
    using Options = SoundOptions;
    static inline const PeerSocketRow kRow{QStringLiteral("/audio"), QStringLiteral("audio"),
                                           QStringLiteral("No sound here")};

    explicit SoundFeature(Deps deps, Options options = {});

    // Asks the device of the session under `token` to open its sound socket back to this one
    // (see `PeerSocketFeature::queueDialBack`).
    bool queueDial(const QString& token) { return queueDialBack(token); }
    // How many bonded sound channels are open.
    int bonds() const { return int(m_bonds.size()); }

    void stop() override;

private:
    void take(PeerSocket socket) override;
    void closeAll(const QString& token) override;

    const std::chrono::milliseconds m_bondLinger;
    const OneShotStarter m_startShot;
    // "<token>:<bond id>" -> the open bonded channel of that bond.
    QHash<QString, std::shared_ptr<BondedChannel>> m_bonds;
};

} // namespace parvolan
