#include "app/main/phone_pages_wiring.h"

#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"

namespace parvolan {

PhoneRemote::Ask phoneAskOver(std::weak_ptr<SecurePeerClient> client) {
    return [client = std::move(client)](QString op, std::optional<QJsonObject> body, QUrlQuery query) -> Task<QJsonValue> {
        const std::shared_ptr<SecurePeerClient> held = client.lock();
        if (!held)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        QJsonValue data = co_await held->phone(std::move(op), std::move(body), std::move(query));
        co_return data;
    };
}

PhoneRemoteLookup phoneRemotesOf(const DeviceHub& hub) {
    const DeviceHub* const devices = &hub;
    return [devices](const QString& linkKey) -> std::optional<PhoneRemote> {
        for (const ConnectedDevice& device : devices->devices())
            if (device.key == linkKey && device.client && !device.client->closed())
                return PhoneRemote(phoneAskOver(device.client));
        return std::nullopt;
    };
}

std::function<std::optional<PhoneLinkOf>(const QString& fingerprint)> phoneLinksOf(const DeviceHub& hub) {
    const DeviceHub* const devices = &hub;
    return [devices](const QString& fingerprint) -> std::optional<PhoneLinkOf> {
        for (const ConnectedDevice& device : devices->devices())
            if (device.client && !device.key.isEmpty() &&
                device.client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0)
                return PhoneLinkOf{.key = device.key, .computer = device.isComputer()};
        return std::nullopt;
    };
}

} // namespace parvolan
