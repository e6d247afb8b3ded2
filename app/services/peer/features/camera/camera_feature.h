#pragma once

#include "app/services/peer/server/peer_socket_feature.h"

namespace parvolan {

// The pictures another device's camera sends to this one ("/camera", word "camera"),
// handed as they come to whoever takes them.
class CameraFeature final : public PeerSocketFeature {
public:
    static inline const PeerSocketRow kRow{QStringLiteral("/camera"), QStringLiteral("camera"),
                                           QStringLiteral("No camera here")};

    explicit CameraFeature(PeerSocketDeps deps);

    // Asks the device of the session under `token` to open its camera socket back to this one
    // (see `PeerSocketFeature::queueDialBack`).
    bool queueDial(const QString& token) { return queueDialBack(token); }
};

} // namespace parvolan
