#include "app/services/peer/server/peer_relay_gate.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace parvolan {

namespace {

const QString kRelayGateTag = QStringLiteral("PeerRelay");

// A device known only by the name it gives itself: another device may give the same name.
bool keyedByName(const QString& device) {
    return device.startsWith(QLatin1String("name:"));
}

} // namespace

struct PeerRelayGate::State {
    SettingsStore& settings;
    Asker asker;
    std::function<QDateTime()> now;
    QSet<QString> allowed;
    // Kept in the order the owner said yes, so the stored list reads the same every time.
    std::optional<QStringList> always;
    QHash<QString, QDateTime> denied;
    QSet<QString> pending;

    const QStringList& loadedAlways() {
        if (!always)
            always = settings.getStringList(kAlwaysKey).value_or(QStringList());
        return *always;
    }
    QDateTime current() const { return now ? now() : QDateTime::currentDateTime(); }
};

PeerRelayGate::PeerRelayGate(SettingsStore& settings, Asker asker, std::function<QDateTime()> now)
    : m_state(std::make_shared<State>(State{settings, std::move(asker), std::move(now), {}, {}, {}, {}})) {}

QString PeerRelayGate::keyOf(const QString& device, const QString& relayId) {
    return device + QLatin1Char('|') + relayId;
}

bool PeerRelayGate::isPending(const QString& device, const QString& relayId) const {
    return m_state->pending.contains(keyOf(device, relayId));
}

std::optional<QString> PeerRelayGate::check(const PeerRelayAsk& ask) {
    State& s = *m_state;
    const QString key = keyOf(ask.device, ask.relay.id);
    if (s.allowed.contains(key) || s.loadedAlways().contains(key))
        return std::nullopt;
    if (const auto refused = s.denied.constFind(key); refused != s.denied.cend()) {
        if (refused->msecsTo(s.current()) < std::chrono::milliseconds(kDeniedFor).count())
            return QStringLiteral("denied");
        s.denied.erase(refused);
    }
    const Ask put = s.asker ? s.asker() : Ask();
    if (!put)
        return QStringLiteral("denied");
    if (!s.pending.contains(key)) {
        s.pending.insert(key);
        startDetached(askOwner(m_state, put, ask, key), kRelayGateTag);
    }
    return QStringLiteral("waiting");
}

Task<void> PeerRelayGate::askOwner(std::shared_ptr<State> state, Ask ask, PeerRelayAsk question, QString key) {
    PeerRelayAnswer answer = PeerRelayAnswer::no;
    try {
        answer = co_await ask(std::move(question));
    } catch (...) {
        // Not asked after all: the browser's next request asks again.
        LoggingService::warning(QStringLiteral("The question about a relayed browser failed"), kRelayGateTag,
                                std::current_exception());
        state->pending.remove(key);
        co_return;
    }
    state->pending.remove(key);
    switch (answer) {
    case PeerRelayAnswer::no:
        state->denied.insert(key, state->current());
        co_return;
    case PeerRelayAnswer::once:
        state->allowed.insert(key);
        co_return;
    case PeerRelayAnswer::always:
        state->allowed.insert(key);
        break;
    }
    // A device without an id is known only by the name it chose, which another device can
    // take too: its browsers are let through for this run, never for good.
    if (keyedByName(key) || state->loadedAlways().contains(key))
        co_return;
    state->always->append(key);
    const QStringList stored = *state->always;
    const bool saved = co_await state->settings.setStringList(kAlwaysKey, stored);
    if (!saved)
        LoggingService::warning(QStringLiteral("Could not keep a relayed browser allowed for good"), kRelayGateTag);
}

} // namespace parvolan
