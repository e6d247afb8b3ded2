/*
 * Lets the dispatcher's wait for a peer invitation end when a pairing sheet closes. The installed
 * handler files each invitation under a fresh token, emits `asked` and suspends; the window calls
 * `begin` with that token to start a model, then `settle` to resume the wait with the result. The
 * pending invitations live in a shared state that the handler reaches weakly, so a handler
 * outliving the object cancels instead of touching it.
 */
#include "app/presentation/pairing/velk_invite_pairing.h"

#include "app/presentation/pairing/pairing_context.h"
#include "app/presentation/pairing/velk_pairing_model.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QPointer>

#include <utility>

namespace parvolan {

struct VelkInvitePairing::State {
    struct Pending {
        PeerInviteCode invite;
        toolkit::Completer<bool> closed;
    };
    // Becomes null once the object is destroyed, while a waiting coroutine may still hold this
    // state.
    QPointer<VelkInvitePairing> owner;
    QHash<int, Pending> pending;
    int nextToken = 1;
};

namespace {

// Waits for the sheet of `token`. The sheet already told how the pairing ended, so a toast
// would only repeat it: a connection ends done without a message.
Task<VelkConnectOutcome> waitForSheet(std::weak_ptr<VelkInvitePairing::State> weak, PeerInviteCode invite) {
    const std::shared_ptr<VelkInvitePairing::State> state = weak.lock();
    if (!state || !state->owner)
        co_return VelkConnectOutcome::cancelled();
    const int token = state->nextToken++;
    toolkit::Completer<bool> closed;
    // Filed before the signal goes out, because a listener may call `begin` or `settle` while
    // `asked` is still being emitted. The stored completer and the local one share a single
    // completion, so completing the stored copy resumes the wait below.
    state->pending.insert(token, {std::move(invite), closed});
    emit state->owner->asked(token);
    auto waiting = closed.future();
    const bool connected = co_await std::move(waiting);
    co_return connected ? VelkConnectOutcome::done() : VelkConnectOutcome::cancelled();
}

// Whose pairing each dispatcher holds now.
QHash<const VelkConnectDispatcher*, const VelkInvitePairing::State*>& installed() {
    static QHash<const VelkConnectDispatcher*, const VelkInvitePairing::State*> owners;
    return owners;
}

} // namespace

VelkInvitePairing::VelkInvitePairing(QObject* parent)
    : VelkInvitePairing(PairingContext::current().connectDispatcher, parent) {}

VelkInvitePairing::VelkInvitePairing(VelkConnectDispatcher* dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_state(std::make_shared<State>()) {
    m_state->owner = this;
    const std::weak_ptr<State> weak = m_state;
    m_dispatcher->setPeerHandler(
        [weak](QObject*, PeerInviteCode code) { return waitForSheet(weak, std::move(code)); });
    installed().insert(m_dispatcher, m_state.get());
}

VelkInvitePairing::~VelkInvitePairing() {
    // A later window may have put its own in place; only this one's is taken out.
    if (installed().value(m_dispatcher) == m_state.get()) {
        m_dispatcher->setPeerHandler({});
        installed().remove(m_dispatcher);
    }
    // The map is emptied first, so code resumed by a completion cannot change it during the loop.
    // Each open wait then ends as cancelled rather than hanging.
    auto pending = std::exchange(m_state->pending, {});
    for (State::Pending& entry : pending)
        entry.closed.complete(false);
}

bool VelkInvitePairing::begin(int token, VelkPairingModel* model) {
    const auto found = m_state->pending.constFind(token);
    if (found == m_state->pending.constEnd() || !model)
        return false;
    // The token stays pending here; it takes `settle` to remove it.
    model->beginInvite(found->invite);
    return true;
}

void VelkInvitePairing::settle(int token, bool connected) {
    const auto found = m_state->pending.find(token);
    if (found == m_state->pending.end())
        return;
    // The completer is copied out because erasing invalidates `found`. Erasing before completing
    // also makes a second `settle` for the same token do nothing.
    toolkit::Completer<bool> closed = found->closed;
    m_state->pending.erase(found);
    closed.complete(connected);
}

} // namespace parvolan
