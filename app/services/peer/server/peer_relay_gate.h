#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/server/peer_relay.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// The owner's question about the browser `ask` names, open until `deadline`; unanswered by default.
OwnerQuestion relayQuestion(const PeerRelayAsk& ask, QDateTime deadline);
// What such a question asks about, and an answer in its words.
PeerRelayAsk relayAskOf(const OwnerQuestion& question);
QVariant relayAnswerWord(PeerRelayAnswer answer);

// Decides whether a browser may act through a paired device. The owner is asked once per
// browser and device; meanwhile and after a refusal the browser's requests are turned away
// without asking again, so a busy page cannot flood the owner with questions.
class PeerRelayGate {
public:
    // The name this device knows a paired device by, from the id it asks under; none: the name
    // the device gave.
    using KnownName = std::function<std::optional<QString>(const QString& device)>;

    static inline const QString kAlwaysKey = QStringLiteral("parvolan.peer.relay.always");
    static constexpr std::chrono::minutes kDeniedFor{5};
    // How long the owner's sheet stays up; it says no when it closes unanswered. The gate waits a
    // little longer, so that the sheet's no is what counts: a question that ends without any
    // answer is forgotten, and the browser's next request asks again.
    static constexpr std::chrono::seconds kOwnerWait{80};
    static constexpr std::chrono::seconds kOwnerGrace{5};

    // The owner is asked at `owner`, on whose clock refusals run out; null: nobody is asked.
    PeerRelayGate(SettingsStore& settings, std::shared_ptr<OwnerDesk> owner, KnownName knownName = {});

    // Nothing lets the request through; "waiting" or "denied" turn it away. A first request
    // of a browser starts the owner's question and is turned away while it is open.
    std::optional<QString> check(const PeerRelayAsk& ask);

    // Whether the owner is being asked about the browser `relayId` coming through `device`.
    bool isPending(const QString& device, const QString& relayId) const;

    static QString keyOf(const QString& device, const QString& relayId);

    // The devices this one still knows, by id. What browsers were allowed through any other
    // device goes, for this run and for good: a device forgotten and paired again asks again.
    void keepOnlyDevices(const QSet<QString>& known);

private:
    struct State;
    static Task<void> askOwner(std::shared_ptr<State> state, PeerRelayAsk question, QString key);
    static Task<void> saveAlways(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
