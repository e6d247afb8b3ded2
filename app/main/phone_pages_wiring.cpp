/*
 * Makes the callables through which the phone pages and the device trays find connected devices
 * and talk to them. Each lookup walks the device hub's list when it is called and keeps no result,
 * and `phoneLiveLinks` is put together from the other two. The lookups hold the hub by plain
 * pointer, so it must outlive them; clients are held weakly.
 */
#include "app/main/phone_pages_wiring.h"

#include "app/presentation/phone/phone_page_requests.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"

#include <QPointer>

namespace parvolan {

PhoneRemote::Ask phoneAskOver(std::weak_ptr<SecurePeerClient> client) {
    return [client = std::move(client)](QString op, std::optional<QJsonObject> body, QUrlQuery query) -> Task<QJsonValue> {
        // `held` lives in the coroutine's frame, so the client cannot be destroyed while its
        // answer is awaited.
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

PhoneLiveFeature::Links phoneLiveLinks(const DeviceHub& hub, PhonePageRequests& pages) {
    const auto linkOf = phoneLinksOf(hub);
    const PhoneRemoteLookup remotes = phoneRemotesOf(hub);
    const QPointer<PhonePageRequests> requests(&pages);
    PhoneLiveFeature::Links links;
    links.keyOf = [linkOf](const QString& fingerprint) -> std::optional<QString> {
        if (const std::optional<PhoneLinkOf> link = linkOf(fingerprint))
            return link->key;
        return std::nullopt;
    };
    // True only for the moment of the call: the client may close before the page asks it anything.
    links.reachable = [remotes](const QString& key) { return remotes(key).has_value(); };
    links.open = [requests](DeviceAbility page, const QString& key, const QString& name) {
        if (!requests)
            return;
        // Any ability other than Notices and Messages opens the calls page, so a new kind of page
        // needs its own case here.
        const QString named = page == DeviceAbility::Notices ? QStringLiteral("notices")
                            : page == DeviceAbility::Messages ? QStringLiteral("messages")
                                                              : QStringLiteral("calls");
        requests->show(named, key, name);
    };
    return links;
}

} // namespace parvolan
