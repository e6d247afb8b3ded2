/*
 * Sends both relay routes to one shared WebRelayApi and has it stop a browser's reads once that
 * browser is forgotten.
 */
#include "app/services/file_server/relay/web_relay_feature.h"

#include "app/core/http/http_message.h"

namespace parvolan {

WebRelayFeature::WebRelayFeature(std::shared_ptr<WebRelayApi> api) : m_api(std::move(api)) {}

QList<WebRouteRow> WebRelayFeature::routes() {
    // The handler holds the api itself, not `this`, so it stays valid without the feature.
    const std::shared_ptr<WebRelayApi> api = m_api;
    const WebRoute relay = [api](WebCall call) -> Task<void> { return api->handle(call, call.request->path()); };
    return {
        {webRule(QStringLiteral("/peer-api/devices")), relay},
        {webRule(QStringLiteral("/peer-api/d/"), {}, true), relay},
    };
}

void WebRelayFeature::browserForgotten(const QString& id) {
    m_api->stopReadsOf(id);
}

} // namespace parvolan
