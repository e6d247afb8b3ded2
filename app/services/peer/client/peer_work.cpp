// Work asked of the other device's phone link and storage cleaner.

#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

namespace {

// The phone answers in a phone's time; cleaning may walk a whole disk.
constexpr std::chrono::milliseconds kPhoneLimit{40'000};
constexpr std::chrono::milliseconds kSpaceLimit{180'000};

Task<QJsonValue> dataOf(Task<QJsonObject> call) {
    const QJsonObject answer = co_await std::move(call);
    co_return answer.value(QStringLiteral("data"));
}

} // namespace

Task<QJsonValue> SecurePeerClient::phone(QString operation, std::optional<QJsonObject> body, QUrlQuery query) {
    return dataOf(json(QStringLiteral("/phone/") + operation, std::move(body), std::move(query), kPhoneLimit));
}

Task<QJsonValue> SecurePeerClient::space(QString operation, std::optional<QJsonObject> body) {
    return dataOf(json(QStringLiteral("/space/") + operation, std::move(body), QUrlQuery(), kSpaceLimit));
}

} // namespace parvolan
