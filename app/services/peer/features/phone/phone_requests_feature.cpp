/*
 * Gives phone link failures a 404 with their own sentence and leaves other failures to the server.
 * The constructor joins that rule to the hook that does the work.
 */
#include "app/services/peer/features/phone/phone_requests_feature.h"

namespace parvolan {

PeerRequestFamily PhoneRequestsFeature::family() {
    return {QStringLiteral("phone"), QStringLiteral("No phone here"), false, QStringLiteral("Full access required"),
            [](std::exception_ptr failure) -> std::optional<std::pair<int, QString>> {
                try {
                    // Rethrowing is how the type held by the exception pointer is found.
                    std::rethrow_exception(failure);
                } catch (const PhoneLinkException& e) {
                    return std::pair<int, QString>{404, e.message()};
                } catch (...) {
                    // Not the phone link's: the server answers it as any other failure.
                }
                return std::nullopt;
            }};
}

PeerRequestHook PhoneRequestsFeature::noPhone() {
    return [](PeerHookRequest) -> Task<QJsonValue> {
        throw PhoneLinkException(QStringLiteral("No phone here"));
        // Never reached, but it makes the lambda a coroutine, so the failure travels through the
        // task and not out of the call.
        co_return QJsonValue();
    };
}

PhoneRequestsFeature::PhoneRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook phone)
    : PeerRequestFeature(std::move(server), family(), std::move(phone)) {}

} // namespace parvolan
