#include "app/services/peer/server/peer_request_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QUrlQuery>

namespace parvolan {

namespace {

QJsonObject requestError(const QString& text) {
    return QJsonObject{{QStringLiteral("error"), text}};
}

} // namespace

PeerRequestFeature::PeerRequestFeature(std::weak_ptr<PeerServerState> server, PeerRequestFamily family,
                                       PeerRequestHook hook)
    : m_server(std::move(server)), m_family(std::move(family)), m_hook(std::move(hook)) {}

QList<PeerRouteRow> PeerRequestFeature::routes() {
    const std::weak_ptr<PeerRequestFeature> weak = weak_from_this();
    PeerRouteRule rule;
    // Any method: the caller decides whether it sends a body.
    rule.path = QLatin1Char('/') + m_family.word + QLatin1Char('/');
    rule.prefix = true;
    // Who may call is checked by the route itself, after it knows whether anything answers here.
    rule.access = PeerAccess::session;
    rule.feature = m_family.word;
    return {{rule, [weak](PeerCall call) { return serve(weak.lock(), call); }}};
}

Task<void> PeerRequestFeature::serve(std::shared_ptr<PeerRequestFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    const PeerRequestFamily& family = self->m_family;
    if (!self->m_hook)
        co_return co_await state->json(call, 404, requestError(family.absent));
    const PeerSession& caller = call.session();
    if (caller.permission != PeerPermission::edit || (family.wholeDevice && caller.scope))
        co_return co_await state->json(call, 403, requestError(family.refusal));

    PeerHookRequest request;
    request.session = caller;
    request.operation = call.request->path().mid(family.word.size() + 2);
    for (const auto& [key, value] : call.request->query().queryItems(QUrl::FullyDecoded))
        request.query.insert(key, value);
    request.post = call.request->method() == "POST";
    if (request.post)
        request.body = co_await state->body(call);

    const PeerRequestHook hook = self->m_hook;
    int status = 200;
    QJsonObject answer;
    std::exception_ptr failure;
    try {
        const QJsonValue result = co_await hook(std::move(request));
        answer.insert(QStringLiteral("data"), result);
    } catch (...) {
        // Not logged here: the family's own failures are answers, and any other is handed on
        // to the server, which logs it with the request.
        failure = std::current_exception();
    }
    if (failure) {
        const std::optional<std::pair<int, QString>> own = family.failure(failure);
        if (!own)
            std::rethrow_exception(failure);
        status = own->first;
        answer = requestError(own->second);
    }
    co_await state->json(call, status, answer);
}

} // namespace parvolan
