#include "app/services/peer/features/requests/hook_requests_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QUrlQuery>

namespace parvolan {

namespace {

QJsonObject error(const QString& text) {
    return QJsonObject{{QStringLiteral("error"), text}};
}

QJsonObject data(const QJsonValue& value) {
    return QJsonObject{{QStringLiteral("data"), value}};
}

PeerRouteRow rowOf(const QString& word, PeerRoute route) {
    PeerRouteRule rule;
    // Any method: the caller decides whether it sends a body.
    rule.path = QLatin1Char('/') + word + QLatin1Char('/');
    rule.prefix = true;
    // Who may call is checked by the route itself, after it knows whether anything answers here.
    rule.access = PeerAccess::session;
    rule.feature = word;
    return {rule, std::move(route)};
}

// The request as a hook takes it; the body is read only for a POST.
Task<PeerHookRequest> requestOf(std::shared_ptr<PeerServerState> state, PeerCall call, qsizetype prefixLength) {
    PeerHookRequest request;
    request.session = call.session();
    request.operation = call.request->path().mid(prefixLength);
    for (const auto& [key, value] : call.request->query().queryItems(QUrl::FullyDecoded))
        request.query.insert(key, value);
    request.post = call.request->method() == "POST";
    if (request.post)
        request.body = co_await state->body(call);
    co_return request;
}

} // namespace

PhoneRequestsFeature::PhoneRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook onPhone)
    : m_server(std::move(server)), m_onPhone(std::move(onPhone)) {}

QList<PeerRouteRow> PhoneRequestsFeature::routes() {
    const std::weak_ptr<PhoneRequestsFeature> weak = weak_from_this();
    return {rowOf(kWord, [weak](PeerCall call) { return serve(weak.lock(), call); })};
}

PeerRequestHook PhoneRequestsFeature::noPhone() {
    return [](PeerHookRequest) -> Task<QJsonValue> {
        throw PhoneLinkException(QStringLiteral("No phone here"));
        co_return QJsonValue();
    };
}

Task<void> PhoneRequestsFeature::serve(std::shared_ptr<PhoneRequestsFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    if (!self->m_onPhone)
        co_return co_await state->json(call, 404, error(QStringLiteral("No phone here")));
    if (call.session().permission != PeerPermission::edit)
        co_return co_await state->json(call, 403, error(QStringLiteral("Full access required")));
    PeerHookRequest request = co_await requestOf(state, call, kWord.size() + 2);
    const PeerRequestHook hook = self->m_onPhone;
    int status = 200;
    QJsonObject answer;
    try {
        answer = data(co_await hook(std::move(request)));
    } catch (const PhoneLinkException& e) {
        status = 404;
        answer = error(e.message());
    }
    co_await state->json(call, status, answer);
}

SpaceRequestsFeature::SpaceRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook onSpace)
    : m_server(std::move(server)), m_onSpace(std::move(onSpace)) {}

QList<PeerRouteRow> SpaceRequestsFeature::routes() {
    const std::weak_ptr<SpaceRequestsFeature> weak = weak_from_this();
    return {rowOf(kWord, [weak](PeerCall call) { return serve(weak.lock(), call); })};
}

Task<void> SpaceRequestsFeature::serve(std::shared_ptr<SpaceRequestsFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    if (!self->m_onSpace)
        co_return co_await state->json(call, 404, error(QStringLiteral("Not here")));
    if (call.session().permission != PeerPermission::edit || call.session().scope)
        co_return co_await state->json(call, 403, error(QStringLiteral("Full access to the whole device")));
    PeerHookRequest request = co_await requestOf(state, call, kWord.size() + 2);
    const PeerRequestHook hook = self->m_onSpace;
    int status = 200;
    QJsonObject answer;
    try {
        answer = data(co_await hook(std::move(request)));
    } catch (const PeerRequestException& e) {
        status = e.status();
        answer = error(e.message());
    }
    co_await state->json(call, status, answer);
}

} // namespace parvolan
