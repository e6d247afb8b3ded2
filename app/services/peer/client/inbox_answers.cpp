/*
 * Posts this device's state for one inbox request, with the saved count only when one is given;
 * the answer's content is ignored, but a failed post reaches the awaiting caller.
 */
#include "app/services/peer/client/inbox_answers.h"

#include "app/services/peer/client/secure_peer_client.h"

#include <QJsonObject>

#include <chrono>

namespace parvolan {

Task<void> acknowledgeInbox(std::shared_ptr<SecurePeerClient> client, QString requestId, QString state,
                            std::optional<int> saved) {
    QJsonObject body{{QStringLiteral("requestId"), requestId}, {QStringLiteral("state"), state}};
    if (saved)
        body.insert(QStringLiteral("saved"), *saved);
    const QJsonObject answer = co_await client->post(QStringLiteral("/inbox-ack"), body, std::chrono::seconds(15));
    Q_UNUSED(answer);
}

} // namespace parvolan
