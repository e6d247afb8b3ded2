/*
 * Keeps, per pair of device and browser, whether requests are let through, refused for a while or
 * waiting for the owner. check() answers at once from memory; for an undecided pair, if the owner
 * can be asked, it starts a detached askOwner(), whose result changes the shared state that the
 * next check() reads. Lasting approvals are read from the settings on first use and written back
 * through saveAlways(). The coroutines hold the state by shared pointer, so it outlasts the gate
 * while a question is open.
 */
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
const QString kRelayDeviceKey = QStringLiteral("device");
const QString kBrowserIdKey = QStringLiteral("browserId");
const QString kBrowserNameKey = QStringLiteral("browserName");
const QString kAlways = QStringLiteral("always");
const QString kOnce = QStringLiteral("once");
const QString kNo = QStringLiteral("no");

// A device known only by the name it gives itself: another device may give the same name.
bool keyedByName(const QString& device) {
    // Works on a bare device and on a whole key alike, since keyOf() puts the device first.
    return device.startsWith(QLatin1String("name:"));
}

} // namespace

OwnerQuestion relayQuestion(const PeerRelayAsk& ask, QDateTime deadline) {
    OwnerQuestion question;
    question.kind = OwnerQuestion::kRelay;
    question.device = ask.deviceName;
    question.what = {{kRelayDeviceKey, ask.device}, {kBrowserIdKey, ask.relay.id}, {kBrowserNameKey, ask.relay.name}};
    question.deadline = std::move(deadline);
    return question;
}

// Reads back what relayQuestion() stored; the device's name travels in the question's own field,
// not in the map.
PeerRelayAsk relayAskOf(const OwnerQuestion& question) {
    return {question.what.value(kRelayDeviceKey).toString(), question.device,
            PeerRelay{question.what.value(kBrowserIdKey).toString(), question.what.value(kBrowserNameKey).toString()}};
}

QVariant relayAnswerWord(PeerRelayAnswer answer) {
    switch (answer) {
    case PeerRelayAnswer::always:
        return kAlways;
    case PeerRelayAnswer::once:
        return kOnce;
    case PeerRelayAnswer::no:
        break;
    }
    return kNo;
}

struct PeerRelayGate::State {
    SettingsStore& settings;
    std::shared_ptr<OwnerDesk> owner;
    KnownName knownName;
    QSet<QString> allowed;
    // Kept in the order the owner said yes, so the stored list reads the same every time.
    std::optional<QStringList> always;
    QHash<QString, QDateTime> denied;
    QSet<QString> pending;

    // Reads the settings once and then serves the copy in memory, so code that changes `always`
    // must also call saveAlways().
    const QStringList& loadedAlways() {
        if (!always)
            always = settings.getStringList(kAlwaysKey).value_or(QStringList());
        return *always;
    }
    QDateTime current() const { return owner ? owner->now() : QDateTime::currentDateTime(); }
};

PeerRelayGate::PeerRelayGate(SettingsStore& settings, std::shared_ptr<OwnerDesk> owner, KnownName knownName)
    : m_state(std::make_shared<State>(State{settings, std::move(owner), std::move(knownName), {}, {}, {}, {}})) {}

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
    // With five minutes kept, a refusal at 12:00:00 still counts at 12:04:59 (299000 ms is under
    // 300000); at 12:05:00 it is dropped and the owner may be asked again.
    if (const auto refused = s.denied.constFind(key); refused != s.denied.cend()) {
        if (refused->msecsTo(s.current()) < std::chrono::milliseconds(kDeniedFor).count())
            return QStringLiteral("denied");
        s.denied.erase(refused);
    }
    if (!s.owner || !s.owner->shows(OwnerQuestion::kRelay))
        return QStringLiteral("denied");
    if (!s.pending.contains(key)) {
        // Marked before the coroutine starts, because askOwner() removes the mark when it ends;
        // until then further requests get "waiting" without a second question.
        s.pending.insert(key);
        startDetached(askOwner(m_state, ask, key), kRelayGateTag);
    }
    return QStringLiteral("waiting");
}

Task<void> PeerRelayGate::askOwner(std::shared_ptr<State> state, PeerRelayAsk question, QString key) {
    if (state->knownName)
        question.deviceName = state->knownName(question.device).value_or(question.deviceName);
    const std::shared_ptr<OwnerDesk> desk = state->owner;
    // 80 s for the sheet plus 5 s of grace: the deadline lies 85 s after the desk's own now.
    OwnerQuestion asked = relayQuestion(question, desk->now().addSecs((kOwnerWait + kOwnerGrace).count()));
    const QVariant word = co_await desk->ask(std::move(asked));
    if (word.isNull() || !word.isValid()) {
        // Not answered after all: the browser's next request asks again.
        state->pending.remove(key);
        co_return;
    }
    const QString said = word.toString();
    // A word that is neither "always" nor "once" counts as a refusal.
    const PeerRelayAnswer answer = said == kAlways ? PeerRelayAnswer::always
                                   : said == kOnce ? PeerRelayAnswer::once
                                                   : PeerRelayAnswer::no;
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
    // `always` is sure to hold a list here, since loadedAlways() ran in the condition above.
    state->always->append(key);
    co_await saveAlways(state);
}

Task<void> PeerRelayGate::saveAlways(std::shared_ptr<State> state) {
    // A copy, since the list may change while the write is awaited. If the write fails, the
    // approval still holds in memory for this run.
    const QStringList stored = state->loadedAlways();
    const bool saved = co_await state->settings.setStringList(kAlwaysKey, stored);
    if (!saved)
        LoggingService::warning(QStringLiteral("Could not keep the browsers allowed for good"), kRelayGateTag);
}

void PeerRelayGate::keepOnlyDevices(const QSet<QString>& known) {
    State& s = *m_state;
    const auto gone = [&known](const QString& key) {
        // For the key "d1|b7" this gives "d1". A name containing the separator is cut short but
        // keeps its "name:" prefix, so it is still spared.
        const QString device = key.section(QLatin1Char('|'), 0, 0);
        return !keyedByName(device) && !known.contains(device);
    };
    s.allowed.removeIf(gone);
    const QStringList& always = s.loadedAlways();
    QStringList kept;
    for (const QString& key : always) {
        if (!gone(key))
            kept.append(key);
    }
    // Entries are only dropped above, so an equal length means nothing changed and no write is
    // needed.
    if (kept.size() == always.size())
        return;
    s.always = kept;
    startDetached(saveAlways(m_state), kRelayGateTag);
}

} // namespace parvolan
