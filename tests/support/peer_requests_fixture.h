#pragma once

// A peer server with one request family's feature, whose hook records what it was handed and
// answers with `answer` or fails with `failure`: the set-up of the request features' tests.

#include "app/services/peer/server/peer_request_feature.h"
#include "tests/support/peer_server_fixture.h"

#include <QJsonObject>
#include <QJsonValue>

#include <exception>
#include <memory>

namespace parvolan::test {

class PeerRequestsTest : public PeerServerTest {
protected:
    // The hook of the tests: records the request, then answers or fails.
    PeerRequestHook recorder() {
        return [this](PeerHookRequest request) -> Task<QJsonValue> {
            handed.append(request);
            if (failure)
                std::rethrow_exception(failure);
            // A copy: the task takes what it returns.
            QJsonValue given = answer;
            co_return given;
        };
    }

    // The server with the feature `Feature`, answered by `hook` (none: nothing answers here).
    template <typename Feature>
    void start(PeerRequestHook hook) {
        makeServer(loopbackOptions(), false);
        m_service->registerFeature(std::make_shared<Feature>(m_service->state(), std::move(hook)));
        await(m_service->start());
    }

    PeerAnswer send(const std::shared_ptr<SecurePeerClient>& client, QByteArray method, QByteArray path,
                    QByteArray body = {}) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(),
                       OutgoingPeerRequest{method, path, client->token(), {}, body});
    }

    QList<PeerHookRequest> handed;
    QJsonValue answer = QJsonObject{{QStringLiteral("free"), 12}};
    std::exception_ptr failure;
};

} // namespace parvolan::test
