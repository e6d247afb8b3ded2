/*
 * Builds and ties together what one run needs for disk space: the local service, the services of
 * connected devices, the low-storage watch and the page requests. The local service is made on
 * demand, reads its storage through the shared figures and is updated by their change signal.
 * reach() fills the two lookups by fingerprint and publishes them with the local service as a
 * context, which points into this object.
 */
#include "app/main/space_parts.h"

#include "app/main/space_wiring.h"
#include "app/presentation/context/space_page_requests.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/space/space_remote.h"
#include "app/services/space/space_service.h"
#include "app/services/space/space_watch.h"
#include "app/services/files/storage_figures.h"

#include <QPointer>

namespace parvolan {

namespace {

Task<std::optional<SpaceStorage>> storageFrom(StorageFigures* figures) {
    const std::optional<QVariantMap> map = co_await figures->read();
    co_return map ? SpaceService::storageOf(*map) : std::nullopt;
}

} // namespace

SpaceParts::SpaceParts(SettingsStore& settings, StorageFigures& figures)
    : m_figures(figures)
    , m_kept(std::make_unique<SpaceRemotes>())
    , m_watch(std::make_unique<SpaceWatch>([this] { return local().refreshStorage(); }, settings))
    , m_requests(std::make_unique<SpacePageRequests>()) {
    // A tap on the low-storage warning opens the space page in the window's shell.
    const QPointer<SpacePageRequests> requests = m_requests.get();
    m_watch->setOpener([requests] {
        if (requests)
            requests->open();
    });
}

// The context holds the addresses of the local service and of m_remotes, so it is dropped while
// both still exist.
SpaceParts::~SpaceParts() {
    m_context.reset();
}

// Whichever caller comes first builds the service, be it reach(), the watch's refresh or an
// outside call; later calls return the same one.
SpaceService& SpaceParts::local() {
    if (m_local)
        return *m_local;
    SpaceServiceOptions options;
    StorageFigures* const figures = &m_figures;
    options.storage = [figures] { return storageFrom(figures); };
    m_local = std::make_unique<SpaceService>(std::move(options));
    // What the sidebar or a file page read meanwhile is this page's figure too.
    QObject::connect(figures, &StorageFigures::changed, m_local.get(), [figures, service = m_local.get()] {
        // The figures may have no latest reading when they change; nothing is passed on then.
        if (figures->latest())
            service->showStorage(SpaceService::storageOf(*figures->latest()));
    });
    return *m_local;
}

std::shared_ptr<SpaceService> SpaceParts::remote(const std::shared_ptr<SecurePeerClient>& client, const QString& name) {
    return m_kept->of(client, name, spaceAskOver(client));
}

void SpaceParts::reach(DeviceHub& hub,
                       std::function<std::shared_ptr<SecurePeerClient>(const QString& fingerprint)> clientOf) {
    DeviceHub* const links = &hub;
    // A fingerprint without a connected client yields null, so callers must test the result.
    m_remotes.of = [this, links, clientOf](const QString& fingerprint) -> std::shared_ptr<SpaceService> {
        const std::shared_ptr<SecurePeerClient> client = clientOf(fingerprint);
        if (!client)
            return nullptr;
        return remote(client, links->nameOf(client.get()).value_or(QStringLiteral("Device")));
    };
    m_remotes.canClean = [links, clientOf](const QString& fingerprint) {
        const std::shared_ptr<SecurePeerClient> client = clientOf(fingerprint);
        return client && SpaceRemote::canClean(links->featuresOf(*client), client->permission());
    };
    // Calling local() here makes the service now if nothing has yet.
    m_context = std::make_unique<SpaceContextScope>(SpaceContext{.space = &local(), .remoteSpaces = &m_remotes});
}

void SpaceParts::scheduleWatch(NotificationTaps& taps) {
    scheduleSpaceWatch(*m_watch, taps);
}

} // namespace parvolan
