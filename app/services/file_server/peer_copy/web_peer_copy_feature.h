#pragma once

// The routes through which a browser with edit access copies this computer's files to a paired
// device: the devices, a device's folders, and a copy job to start, poll and stop.

#include "app/services/file_server/peer_copy/web_peer_copy.h"
#include "app/services/file_server/web_route.h"

#include <memory>

namespace parvolan {

class WebPeerCopyFeature : public WebFeature {
public:
    explicit WebPeerCopyFeature(std::shared_ptr<WebPeerCopy> copies);
    QList<WebRouteRow> routes() override;
    Task<void> serverStopped() override;
    void browserForgotten(const QString& id) override;

private:
    static Task<void> targets(std::shared_ptr<WebPeerCopy> copies, WebCall call);
    static Task<void> folders(std::shared_ptr<WebPeerCopy> copies, WebCall call);
    static Task<void> start(std::shared_ptr<WebPeerCopy> copies, WebCall call);
    static Task<void> status(std::shared_ptr<WebPeerCopy> copies, WebCall call);
    static Task<void> cancel(std::shared_ptr<WebPeerCopy> copies, WebCall call);

    std::shared_ptr<WebPeerCopy> m_copies;
};

} // namespace parvolan
