// Sending files to a device that joined this device's peer server and cannot be called: the
// registered feature that offers files does, for the device to fetch them.

#include "app/services/hub/hub_send.h"
#include "app/services/hub/hub_steps.h"

#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/server/peer_file_offers.h"
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan::hub {

namespace {

// Runs a send through the first registered feature that is a PeerFileOffers, addressing the device
// by its session key. The session must list "inbox" before the record joins the state's sendings,
// and the record leaves again however the offer ends.
std::shared_ptr<PeerFileOffers> offersOf(const HubState& s) {
    for (const std::shared_ptr<PeerFeature>& feature : features(s))
        if (auto offers = std::dynamic_pointer_cast<PeerFileOffers>(feature))
            return offers;
    return nullptr;
}

} // namespace

Task<void> sendAsOffer(Ptr s, ConnectedDevice device, QStringList paths, std::shared_ptr<HubSending> sending,
                       std::function<bool()> stopped, std::function<void(qint64, qint64)> onProgress) {
    const PeerSession* session =
        device.sessionKey && s->serverRunning() ? s->server->sessions().find(*device.sessionKey) : nullptr;
    // The row's own copy stands in when the server no longer holds the session. The pointer is not
    // used after the co_await below.
    if (!session && device.session && device.sessionKey)
        session = &*device.session;
    if (!session || !session->features.contains(QStringLiteral("inbox")))
        throw SendNeedsUpdate();
    sending->label = session->name;
    const QString token = *device.sessionKey;
    s->sendings.append(sending);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PeerFileOffers> offers = s->serverRunning() ? offersOf(*s) : nullptr;
        if (!offers)
            throw SendNotConnected();
        // Adds the names the offer reports to the base names set by send(), so sendingOf() matches
        // either.
        const std::function<void(QStringList)> offering = [sending](QStringList names) {
            for (const QString& name : names)
                sending->names.insert(name);
        };
        const PeerFileOffers::Sent sent = co_await offers->offerFiles(token, paths, stopped, onProgress, offering);
        // Inside the try, so a shortfall also passes the stop check: 2 of 5 saved after a stop
        // ends as SendStopped, not SendPartial.
        allWent(sent.saved, sent.offered);
    } catch (...) {
        failure = std::current_exception();
    }
    s->sendings.removeOne(sending);
    if (!failure)
        co_return;
    if (stopped())
        throw SendStopped();
    try {
        std::rethrow_exception(failure);
    } catch (const InboxUnanswered&) {
        throw SendUnanswered();
    }
}

} // namespace parvolan::hub
