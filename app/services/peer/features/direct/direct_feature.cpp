/*
 * Answers POST "/direct" by passing the token, session and JSON body to a hook and returning the
 * hook's object with status 200. The route holds the feature weakly and the feature holds the
 * server state weakly, so neither is kept alive by a route; a call that finds either gone returns
 * without an answer.
 */
#include "app/services/peer/features/direct/direct_feature.h"

#include "app/services/peer/server/peer_server_state.h"

namespace parvolan {

DirectFeature::DirectFeature(std::weak_ptr<PeerServerState> server, Hook onDirect)
    : m_server(std::move(server)), m_onDirect(std::move(onDirect)) {}

QList<PeerRouteRow> DirectFeature::routes() {
    const std::weak_ptr<DirectFeature> weak = weak_from_this();
    PeerRouteRule rule;
    rule.method = "POST";
    rule.path = QStringLiteral("/direct");
    rule.access = PeerAccess::session;
    rule.feature = QStringLiteral("direct");
    return {{rule, [weak](PeerCall call) { return serve(weak.lock(), call); }}};
}

Task<void> DirectFeature::serve(std::shared_ptr<DirectFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    // An empty hook is answered with 404 before the body is read.
    if (!self->m_onDirect) {
        const QJsonObject absent{{QStringLiteral("error"), kAbsent}};
        co_return co_await state->json(call, 404, absent);
    }
    QJsonObject body = co_await state->body(call);
    const Hook hook = self->m_onDirect;
    const QJsonObject answer = co_await hook(call.token(), call.session(), std::move(body));
    co_await state->json(call, 200, answer);
}

} // namespace parvolan
