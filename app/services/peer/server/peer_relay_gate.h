#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/server/peer_relay.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// Decides whether a browser may act through a paired device. The owner is asked once per
// browser and device; meanwhile and after a refusal the browser's requests are turned away
// without asking again, so a busy page cannot flood the owner with questions.
class PeerRelayGate {
public:
    using Ask = std::function<Task<PeerRelayAnswer>(PeerRelayAsk)>;
    // The owner's question as it can be put now; empty while nobody can answer.
    using Asker = std::function<Ask()>;

    static inline const QString kAlwaysKey = QStringLiteral("parvolan.peer.relay.always");
    static constexpr std::chrono::minutes kDeniedFor{5};

    // `now` is the wall clock unless given.
    PeerRelayGate(SettingsStore& settings, Asker asker, std::function<QDateTime()> now = {});

    // Nothing lets the request through; "waiting" or "denied" turn it away. A first request
    // of a browser starts the owner's question and is turned away while it is open.
    std::optional<QString> check(const PeerRelayAsk& ask);

    // Whether the owner is being asked about the browser `relayId` coming through `device`.
    bool isPending(const QString& device, const QString& relayId) const;

    static QString keyOf(const QString& device, const QString& relayId);

private:
    struct State;
    static Task<void> askOwner(std::shared_ptr<State> state, Ask ask, PeerRelayAsk question, QString key);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
