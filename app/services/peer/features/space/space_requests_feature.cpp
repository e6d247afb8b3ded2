/*
 * Describes the "space" family of requests and passes it, with the hook that answers them, to the
 * general request feature. Its failure translator gives a `PeerRequestException` its own status
 * and message.
 */
#include "app/services/peer/features/space/space_requests_feature.h"

#include "app/services/peer/common/peer_errors.h"

namespace parvolan {

PeerRequestFamily SpaceRequestsFeature::family() {
    return {QStringLiteral("space"), QStringLiteral("Not here"), true, QStringLiteral("Full access to the whole device"),
            [](std::exception_ptr failure) -> std::optional<std::pair<int, QString>> {
                // Rethrowing is how the type behind an `exception_ptr` is found; both handlers
                // stay inside, so nothing escapes the translator.
                try {
                    std::rethrow_exception(failure);
                } catch (const PeerRequestException& e) {
                    return std::pair<int, QString>{e.status(), e.message()};
                } catch (...) {
                    // Not the cleaner's: the server answers it as any other failure.
                }
                return std::nullopt;
            }};
}

SpaceRequestsFeature::SpaceRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook space)
    : PeerRequestFeature(std::move(server), family(), std::move(space)) {}

} // namespace parvolan
