#pragma once

#include "app/services/peer/server/peer_socket_feature.h"

#include <QString>

#include <memory>

namespace parvolan {

// The notices another device mirrors to this one ("/notify", word "notify"),
// handed as they come to whoever takes them.
class NoticesFeature final : public PeerSocketFeature {
public:
    static inline const PeerSocketRow kRow{QStringLiteral("/notify"), QStringLiteral("notify"),
                                           QStringLiteral("No notices here")};

    explicit NoticesFeature(PeerSocketDeps deps);

    // Asks the device of the session under `token` to open its notice socket here
    // (see `PeerSocketFeature::queueDialBack`).
    bool queueDial(const QString& token) { return queueDialBack(token); }
};

// How the phone link asks a device that joined this computer, and that this computer cannot
// dial, to open its notice socket here: through the notices feature of the server the hub made
// last, whichever that is when it asks.
class NoticeDialBacks {
public:
    void serve(const std::shared_ptr<NoticesFeature>& feature) { m_feature = feature; }
    // False when no server runs or the device cannot be asked (see `queueDial`).
    bool ask(const QString& token) const {
        const std::shared_ptr<NoticesFeature> feature = m_feature.lock();
        return feature && feature->queueDial(token);
    }

private:
    std::weak_ptr<NoticesFeature> m_feature;
};

} // namespace parvolan
