#pragma once

#include "app/services/peer/server/peer_feature.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace parvolan {

class PeerServerState;

// One request for a hook: who asks, the operation (everything after the family's "/<word>/",
// slashes included, never escaped: a hook looks it up, it never joins it to a path), the
// address's query, and the JSON body of a POST (empty otherwise).
struct PeerHookRequest {
    PeerSession session;
    QString operation;
    QMap<QString, QString> query;
    QJsonObject body;
    bool post = false;
};

using PeerRequestHook = std::function<Task<QJsonValue>(PeerHookRequest request)>;

// The phone link's own failure: the device has no phone, or the phone did not answer.
class PhoneLinkException : public std::runtime_error {
public:
    explicit PhoneLinkException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// "/phone/<op>": work for this device's phone link. Any method; the caller needs full access.
class PhoneRequestsFeature : public PeerFeature, public std::enable_shared_from_this<PhoneRequestsFeature> {
public:
    static inline const QString kWord = QStringLiteral("phone");

    PhoneRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook onPhone);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override { return {kWord}; }

    // A device without a phone link of its own: every operation fails as the phone link does.
    static PeerRequestHook noPhone();

private:
    static Task<void> serve(std::shared_ptr<PhoneRequestsFeature> self, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    PeerRequestHook m_onPhone;
};

// "/space/<op>": work for this device's storage cleaner. Any method; the caller needs full
// access to the whole device, as cleaning reaches beyond any one folder.
class SpaceRequestsFeature : public PeerFeature, public std::enable_shared_from_this<SpaceRequestsFeature> {
public:
    static inline const QString kWord = QStringLiteral("space");

    // Without `onSpace` every operation answers that there is nothing here.
    SpaceRequestsFeature(std::weak_ptr<PeerServerState> server, PeerRequestHook onSpace);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override { return {kWord}; }

private:
    static Task<void> serve(std::shared_ptr<SpaceRequestsFeature> self, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    PeerRequestHook m_onSpace;
};

} // namespace parvolan
