// Files other devices send here: the inbox joins the peer server, the owner is asked through
// the approval queue's hook, and saved files are told to whoever listens to the hub.

#include "app/services/hub/hub_steps.h"

#include "app/services/connect/device_uses.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan::hub {

namespace {

Task<std::optional<InboxDecision>> askOwner(std::weak_ptr<HubState> weak, PeerSession session,
                                            QList<InboxItem> items) {
    const Ptr s = weak.lock();
    if (!s || s->dropped)
        co_return InboxDecision::decline;
    // A device whose files are always taken is not asked about.
    if (s->uses.takesFiles(session.deviceId))
        co_return InboxDecision::accept;
    const auto ask = s->hooks.askFiles;
    if (!ask)
        co_return InboxDecision::decline; // nobody to ask: never accepted by default
    const QString name = shownName(*s, session);
    // The inbox gives the owner `ownerWait` from now; the question is told the same moment.
    const QDateTime deadline = s->now().addMSecs(s->options.inbox.ownerWait.count());
    s->askDeadline = deadline;
    InboxDecision decision = InboxDecision::decline;
    try {
        decision = co_await ask(name, std::move(items));
    } catch (...) {
        if (s->askDeadline == deadline)
            s->askDeadline.reset();
        throw;
    }
    if (s->askDeadline == deadline)
        s->askDeadline.reset();
    co_return decision;
}

} // namespace

QString shownName(const HubState& s, const PeerSession& session) {
    for (const ConnectedDevice& row : devices(s)) {
        if (row.session && row.session->name == session.name && row.session->address == session.address &&
            row.session->deviceId == session.deviceId)
            return row.name;
    }
    return session.name;
}

void joinInbox(Ptr s, SecurePeerService& server) {
    s->inbox = InboxFeature::joining(server, s->options.inbox);
    const std::weak_ptr<HubState> weak = s;
    s->inbox->askInbox = [weak](PeerSession session, QList<InboxItem> items) {
        return askOwner(weak, std::move(session), std::move(items));
    };
    s->inbox->onReceived = [weak](PeerSession session, QStringList paths) {
        const Ptr state = weak.lock();
        if (!state || state->dropped || paths.isEmpty() || !state->onReceived)
            return;
        state->onReceived(shownName(*state, session), paths);
    };
    const DiskRoom::StorageReader storage = [weak]() -> Task<std::optional<QVariantMap>> {
        const Ptr state = weak.lock();
        if (!state || state->dropped || !state->hooks.storageInfo)
            co_return std::nullopt;
        const auto read = state->hooks.storageInfo;
        std::optional<QVariantMap> facts = co_await read();
        co_return facts;
    };
    s->inbox->storage = storage;
    // A paired device's own reach into this device's files, and its uploads, which share the
    // inbox's receive parts so that one "/part" answers for both.
    s->remoteFiles = RemoteFilesFeature::joining(server);
    s->remoteFiles->storage = storage;
    s->uploads = UploadFeature::joining(server, s->inbox->receiveParts());
    s->uploads->storage = storage;
    // Devices that joined here cannot be called: files go to them as offers they fetch.
    if (s->viewer)
        s->offers = HostedOffers::joining(server, s->viewer, *s->remoteFiles, s->options.offers);
}

} // namespace parvolan::hub
