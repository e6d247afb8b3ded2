#pragma once

#include "app/services/peer/server/peer_feature.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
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

// A family of requests under "/<word>/" that another part of the program (its hook) answers.
// Any method; the route checks who may call, hands the rest to the hook and answers
// {"data": <its result>}.
class HookRequestsFeature : public PeerFeature, public std::enable_shared_from_this<HookRequestsFeature> {
public:
    struct Family {
        QString word;
        QString absent;   // the 404 sentence while no hook is installed
        bool wholeDevice; // besides full access, the caller must not be limited to folders
        QString refusal;  // the 403 sentence for a caller who may not
        // The hook's own failures as a status and a sentence; any other goes to the server.
        std::function<std::optional<std::pair<int, QString>>(std::exception_ptr)> failure;
    };

    // "/phone/<op>": work for this device's phone link; its failures answer 404.
    static Family phone();
    // "/space/<op>": work for the storage cleaner, which reaches beyond any one folder; its
    // failures keep their own status.
    static Family space();
    // A device without a phone link of its own: every operation fails as the phone link does.
    static PeerRequestHook noPhone();

    // Without `hook` every request answers `family.absent`.
    HookRequestsFeature(std::weak_ptr<PeerServerState> server, Family family, PeerRequestHook hook);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override { return {m_family.word}; }

private:
    static Task<void> serve(std::shared_ptr<HookRequestsFeature> self, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    Family m_family;
    PeerRequestHook m_hook;
};

} // namespace parvolan
