#pragma once

#include "app/services/peer/server/peer_request_feature.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace parvolan {

// The phone link's own failure: the device has no phone, or the phone did not answer.
class PhoneLinkException : public std::runtime_error {
public:
    explicit PhoneLinkException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// "/phone/<op>" (word "phone"): work for this device's phone link, for a caller with full
// access; the phone link's failures answer 404 with their sentence.
class PhoneRequestsFeature final : public PeerRequestFeature {
public:
    static PeerRequestFamily family();
    // A device without a phone link of its own: every operation fails as the phone link does.
    static PeerRequestHook noPhone();

    // Without `phone` every request answers "No phone here".
    PhoneRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook phone);
};

} // namespace parvolan
