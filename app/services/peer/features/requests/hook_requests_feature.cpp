/*
 * Passes requests under a family's word to an installed hook and wraps the result as JSON. `serve`
 * answers 404 without a hook and 403 without enough access, then builds the request, awaits the
 * hook and sends its result under "data". A failure goes through the family's own translator; what
 * that does not recognise is thrown on to the server. `phone` and `space` supply the words, the
 * access rule and the translator.
 */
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

} // namespace

HookRequestsFeature::Family HookRequestsFeature::phone() {
    return {QStringLiteral("phone"), QStringLiteral("No phone here"), false, QStringLiteral("Full access required"),
            [](std::exception_ptr failure) -> std::optional<std::pair<int, QString>> {
                // Rethrowing is how the type inside an exception_ptr is found. Other types end in
                // the empty catch and give nullopt, which makes `serve` throw the original on.
                try {
                    std::rethrow_exception(failure);
                } catch (const PhoneLinkException& e) {
                    return std::pair<int, QString>{404, e.message()};
                } catch (...) {
                }
                return std::nullopt;
            }};
}

HookRequestsFeature::Family HookRequestsFeature::space() {
    return {QStringLiteral("space"), QStringLiteral("Not here"), true, QStringLiteral("Full access to the whole device"),
            [](std::exception_ptr failure) -> std::optional<std::pair<int, QString>> {
                try {
                    std::rethrow_exception(failure);
                } catch (const PeerRequestException& e) {
                    return std::pair<int, QString>{e.status(), e.message()};
                } catch (...) {
                }
                return std::nullopt;
            }};
}

PeerRequestHook HookRequestsFeature::noPhone() {
    return [](PeerHookRequest) -> Task<QJsonValue> {
        // The co_return below is never reached, but it makes this lambda a coroutine, so the throw
        // happens inside the task's body.
        throw PhoneLinkException(QStringLiteral("No phone here"));
        co_return QJsonValue();
    };
}

HookRequestsFeature::HookRequestsFeature(std::weak_ptr<PeerServerState> server, Family family, PeerRequestHook hook)
    : m_server(std::move(server)), m_family(std::move(family)), m_hook(std::move(hook)) {}

QList<PeerRouteRow> HookRequestsFeature::routes() {
    const std::weak_ptr<HookRequestsFeature> weak = weak_from_this();
    PeerRouteRule rule;
    // Any method: the caller decides whether it sends a body.
    rule.path = QLatin1Char('/') + m_family.word + QLatin1Char('/');
    rule.prefix = true;
    // Who may call is checked by the route itself, after it knows whether anything answers here.
    rule.access = PeerAccess::session;
    rule.feature = m_family.word;
    return {{rule, [weak](PeerCall call) { return serve(weak.lock(), call); }}};
}

Task<void> HookRequestsFeature::serve(std::shared_ptr<HookRequestsFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    const Family& family = self->m_family;
    if (!self->m_hook)
        co_return co_await state->json(call, 404, error(family.absent));
    const PeerSession& caller = call.session();
    // Edit permission is needed for both families; a caller with a scope is also refused where the
    // whole device is required.
    if (caller.permission != PeerPermission::edit || (family.wholeDevice && caller.scope))
        co_return co_await state->json(call, 403, error(family.refusal));

    PeerHookRequest request;
    // The session is copied, so the hook still knows who asked if that session ends while it
    // works.
    request.session = caller;
    // The 2 stands for the slashes around the word: for "phone", "/phone/a/b" is cut after 7
    // characters and leaves "a/b".
    request.operation = call.request->path().mid(family.word.size() + 2);
    // A repeated key keeps its last value: "?a=1&a=2" gives a = 2.
    for (const auto& [key, value] : call.request->query().queryItems(QUrl::FullyDecoded))
        request.query.insert(key, value);
    request.post = call.request->method() == "POST";
    if (request.post)
        request.body = co_await state->body(call);

    // This copy lives in the coroutine's frame, so a hook that is itself a lambda coroutine keeps
    // its captures while it is suspended.
    const PeerRequestHook hook = self->m_hook;
    int status = 200;
    QJsonObject answer;
    std::exception_ptr failure;
    try {
        const QJsonValue result = co_await hook(std::move(request));
        answer.insert(QStringLiteral("data"), result);
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch, where awaiting the answer is allowed. The error object replaces
    // `answer` whole, so "data" and "error" are never sent together.
    if (failure) {
        const std::optional<std::pair<int, QString>> own = family.failure(failure);
        if (!own)
            std::rethrow_exception(failure);
        status = own->first;
        answer = error(own->second);
    }
    co_await state->json(call, status, answer);
}

} // namespace parvolan
