#pragma once

// "/api/discovered-devices": the other computers this one found on the local network, and its
// own entry, for the pages' device tabs. While the server runs, this computer is announced and
// the others are looked for.

#include "app/services/file_server/device_discovery_service.h"
#include "app/services/file_server/web_route.h"

#include <memory>

namespace parvolan {

class FileServerService;

class WebDiscoveryFeature : public WebFeature {
public:
    // `server` owns the feature and so outlives it.
    WebDiscoveryFeature(const FileServerService& server, std::unique_ptr<MdnsFacility> facility,
                        DeviceDiscoveryOptions options = {});

    QList<WebRouteRow> routes() override;
    void serverStarted() override;
    Task<void> serverStopped() override;

    DeviceDiscoveryService& discovery() { return *m_discovery; }

private:
    Task<void> listDevices(WebCall call);

    const FileServerService& m_server;
    std::function<QDateTime()> m_now;
    std::unique_ptr<DeviceDiscoveryService> m_discovery;
};

} // namespace parvolan
