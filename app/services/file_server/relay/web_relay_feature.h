#pragma once

// The device relay as a feature of the web file server: "/peer-api/devices" and every path below
// "/peer-api/d/". It joins the route chain before this computer's own "/peer-api/" routes.

#include "app/services/file_server/relay/web_relay_api.h"
#include "app/services/file_server/web_route.h"

#include <memory>

namespace parvolan {

class WebRelayFeature : public WebFeature {
public:
    explicit WebRelayFeature(std::shared_ptr<WebRelayApi> api);
    QList<WebRouteRow> routes() override;
    void browserForgotten(const QString& id) override;

private:
    std::shared_ptr<WebRelayApi> m_api;
};

} // namespace parvolan
