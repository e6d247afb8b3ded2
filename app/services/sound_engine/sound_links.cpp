#include "app/services/sound_engine/sound_links.h"

#include "app/core/async/detached.h"
#include "app/services/sound_engine/sound_peers.h"
#include "toolkit/completer.h"

#include <QSet>

#include <algorithm>

namespace parvolan {

struct SoundLinks::State {
    SoundPeers* peers = nullptr;
    Hooks hooks;
    Options options;
    // The links went: a coroutine that wakes after this touches nothing.
    bool gone = false;
    QHash<QString, LinkPtr> links;
    // Links whose hello has not come yet: held here so they live while they wait.
    QList<LinkPtr> pending;
    // One dial per key, shared by every caller.
    QHash<QString, toolkit::Completer<LinkPtr>> dialing;
    // Dials that wait for the device to dial back, completed by the link that arrives.
    QHash<QString, toolkit::Completer<LinkPtr>> waiters;
    QHash<QString, std::shared_ptr<DeadlineTimer>> redials;
};

namespace {

using LinkPtr = SoundLinks::LinkPtr;
using StatePtr = std::shared_ptr<SoundLinks::State>;

bool isLive(const LinkPtr& link) { return link && !link->isClosed(); }

Task<void> settleWhen(toolkit::Completer<void> event, toolkit::Completer<bool> race, bool value) {
    co_await event;
    race.complete(value);
}

// Whether the link's hello came within `limit`; false as soon as it closes.
Task<bool> readyWithin(LinkPtr link, std::chrono::milliseconds limit, DeadlineTimers timers) {
    toolkit::Completer<bool> race;
    const std::unique_ptr<DeadlineTimer> timer = deadlineTimer(timers);
    timer->start(limit, [race]() mutable { race.complete(false); });
    startDetached(settleWhen(link->ready(), race, true), QStringLiteral("Sound links"));
    startDetached(settleWhen(link->closed(), race, false), QStringLiteral("Sound links"));
    const bool ready = co_await race;
    co_return ready && !link->isClosed();
}

// Which of two links between the same two devices stays: the one the device with the smaller
// id dialed. The ids compared are the plain device ids whenever both are known, because the key
// this end uses may be a fingerprint or a session where the other end uses a plain id.
bool keepsNew(const QString& selfId, const QString& theirId, const QString& key, bool dialer) {
    const QString& other = !selfId.isEmpty() && !theirId.isEmpty() ? theirId : key;
    const bool mineFirst = selfId < other;
    return mineFirst == dialer;
}

void ended(const StatePtr& state, const LinkPtr& link) {
    const std::optional<QString>& key = link->key();
    if (!key || state->links.value(*key) != link)
        return;
    state->links.remove(*key);
    if (state->hooks.ended)
        state->hooks.ended(link);
}

void adopt(const StatePtr& state, const LinkPtr& link, const QString& key, const std::optional<QString>& name) {
    const QString theirId = link->key().value_or(QString());
    link->setKey(key);
    if (name)
        link->setName(name);
    const LinkPtr old = state->links.value(key);
    if (isLive(old) && old != link) {
        // A browser page takes no part in the rule, so the rule would keep or refuse its new
        // socket by how the ids happen to sort. It opens another only when it lost the old one
        // (reloaded, or its network came back before the old socket was seen to die): the
        // newest is the one the page talks on.
        const bool replaces = isBrowserKey(key) || keepsNew(state->hooks.selfId(), theirId, key, link->dialer());
        if (!replaces) {
            link->close();
            return;
        }
        // Taken out first, so the old link's end cannot take the new one out of the table; its
        // streams end as on any lost link.
        state->links.remove(key);
        old->close();
        if (state->gone)
            return;
        if (state->hooks.ended)
            state->hooks.ended(old);
        if (state->gone)
            return;
    }
    state->links.insert(key, link);
    if (state->hooks.adopted)
        state->hooks.adopted(link);
    if (state->gone)
        return;
    toolkit::Completer<LinkPtr> waiter = state->waiters.take(key);
    waiter.complete(link);
}

Task<void> follow(StatePtr state, LinkPtr link, QString key, std::optional<QString> name, std::chrono::milliseconds limit) {
    const bool ready = co_await readyWithin(link, limit, state->options.timers);
    state->pending.removeOne(link);
    if (state->gone)
        co_return;
    if (!ready || key.isEmpty()) {
        link->close();
        co_return;
    }
    adopt(state, link, key, name);
    if (link->isClosed() || state->gone)
        co_return;
    const toolkit::Completer<void> closed = link->closed();
    co_await closed;
    if (!state->gone)
        ended(state, link);
}

LinkPtr attachTo(const StatePtr& state, QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                 std::optional<QString> name) {
    const LinkPtr link = std::make_shared<AudioLink>(std::move(channel), dialer, state->options.link);
    const std::weak_ptr<SoundLinks::State> weakState = state;
    const std::weak_ptr<AudioLink> weakLink = link;
    link->setOnMessage([weakState, weakLink](const QJsonObject& message) {
        const StatePtr held = weakState.lock();
        const LinkPtr from = weakLink.lock();
        if (held && from && !held->gone && held->hooks.message)
            held->hooks.message(from, message);
    });
    link->setOnFrame([weakState, weakLink](const QByteArray& bytes, std::int64_t arrival) {
        const StatePtr held = weakState.lock();
        const LinkPtr from = weakLink.lock();
        if (held && from && !held->gone && held->hooks.frame)
            held->hooks.frame(from, bytes, arrival);
    });
    state->pending.append(link);
    link->start(state->hooks.has(), state->hooks.selfId(), state->hooks.selfName());
    startDetached(follow(state, link, std::move(key), std::move(name), SoundLinks::kHelloLimit),
                  QStringLiteral("Sound links"));
    return link;
}

Task<LinkPtr> dial(StatePtr state, QString key) {
    toolkit::Completer<LinkPtr> waiter = state->waiters.value(key);
    state->waiters.insert(key, waiter);
    LinkPtr result;
    try {
        std::shared_ptr<MessageChannel> channel = co_await state->peers->open(key);
        if (state->gone)
            co_return LinkPtr();
        if (channel) {
            const LinkPtr link = attachTo(state, key, std::move(channel), true, std::nullopt);
            const bool ready = co_await readyWithin(link, SoundLinks::kDialHelloLimit, state->options.timers);
            if (ready && !link->isClosed())
                result = link;
        } else {
            Task<LinkPtr> dialedBack = withDeadline(waiter, SoundLinks::kDialBackLimit, LinkPtr(), state->options.timers);
            LinkPtr back = co_await std::move(dialedBack);
            if (isLive(back))
                result = back;
        }
    } catch (const SoundPeerUnreachable& e) {
        LoggingService::debug(QStringLiteral("Could not dial: ") + QString::fromUtf8(e.what()), QStringLiteral("Sound links"));
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Dial failed"), QStringLiteral("Sound links"), e);
    }
    if (!state->gone && state->waiters.contains(key) && state->waiters.value(key).id() == waiter.id())
        state->waiters.remove(key);
    co_return result;
}

// Runs one dial for `key` and hands its outcome to every caller that shares it.
Task<void> dialFor(StatePtr state, QString key, toolkit::Completer<LinkPtr> shared) {
    LinkPtr link;
    try {
        link = co_await dial(state, key);
    } catch (...) {
        LoggingService::warning(QStringLiteral("Dial failed"), QStringLiteral("Sound links"), std::current_exception());
    }
    if (!state->gone && state->dialing.value(key).id() == shared.id())
        state->dialing.remove(key);
    shared.complete(link);
}

Task<LinkPtr> linkFor(StatePtr state, QString key) {
    if (const LinkPtr live = state->links.value(key); isLive(live))
        co_return live;
    // Held here: a dial that ends at once has left the table before this waits.
    toolkit::Completer<LinkPtr> shared = state->dialing.value(key);
    if (!state->dialing.contains(key)) {
        state->dialing.insert(key, shared);
        startDetached(dialFor(state, key, shared), QStringLiteral("Sound links"));
    }
    LinkPtr link = co_await shared;
    co_return link;
}

void redialAfter(const StatePtr& state, const QString& key, int attempt);

Task<void> tryAgain(StatePtr state, QString key, int attempt) {
    if (state->gone || !state->hooks.wanted || !state->hooks.wanted(key) || isLive(state->links.value(key)))
        co_return;
    const LinkPtr link = co_await linkFor(state, key);
    if (!state->gone && !link)
        redialAfter(state, key, attempt + 1);
}

void redialAfter(const StatePtr& state, const QString& key, int attempt) {
    using std::chrono::milliseconds;
    const milliseconds delay = attempt <= 0 ? milliseconds(0) : std::min(milliseconds(2'000 * attempt), SoundLinks::kRedialMost);
    const std::shared_ptr<DeadlineTimer> timer = deadlineTimer(state->options.timers);
    state->redials.insert(key, timer);
    const std::weak_ptr<SoundLinks::State> weak = state;
    timer->start(delay, [weak, key, attempt] {
        const StatePtr held = weak.lock();
        if (!held || held->gone)
            return;
        startDetached(tryAgain(held, key, attempt), QStringLiteral("Sound links"));
    });
}

} // namespace

SoundLinks::SoundLinks(SoundPeers& peers, Hooks hooks, Options options)
    : m_state(std::make_shared<State>()) {
    m_state->peers = &peers;
    m_state->hooks = std::move(hooks);
    m_state->options = std::move(options);
}

SoundLinks::~SoundLinks() {
    m_state->gone = true;
    m_state->redials.clear();
    const QList<LinkPtr> links = m_state->links.values() + m_state->pending;
    for (const LinkPtr& link : links)
        link->close();
    m_state->links.clear();
    m_state->pending.clear();
    for (toolkit::Completer<LinkPtr> waiter : m_state->waiters)
        waiter.complete(nullptr);
    m_state->waiters.clear();
}

LinkPtr SoundLinks::attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer, std::optional<QString> name) {
    return attachTo(m_state, std::move(key), std::move(channel), dialer, std::move(name));
}

Task<LinkPtr> SoundLinks::linkTo(QString key) {
    LinkPtr link = co_await linkFor(m_state, std::move(key));
    co_return link;
}

LinkPtr SoundLinks::live(const QString& key) const {
    const LinkPtr link = m_state->links.value(key);
    return isLive(link) ? link : nullptr;
}

QList<LinkPtr> SoundLinks::all() const {
    QList<LinkPtr> live;
    for (const LinkPtr& link : std::as_const(m_state->links))
        if (isLive(link))
            live.append(link);
    return live;
}

void SoundLinks::redial(const QString& key, int attempt) {
    redialAfter(m_state, key, attempt);
}

QList<AudioPeer> SoundLinks::devices() const {
    QList<AudioPeer> devices;
    QSet<QString> listed;
    for (AudioPeer peer : m_state->peers->list()) {
        if (listed.contains(peer.id))
            continue;
        listed.insert(peer.id);
        if (const LinkPtr link = m_state->links.value(peer.id))
            peer.has = link->has();
        devices.append(peer);
    }
    for (auto it = m_state->links.begin(); it != m_state->links.end(); ++it) {
        if (listed.contains(it.key()))
            continue;
        const QString name = it.value()->name().value_or(QString());
        devices.append({it.key(), name.isEmpty() ? QStringLiteral("Device") : name, QStringLiteral("browser"),
                        it.value()->has()});
    }
    std::stable_sort(devices.begin(), devices.end(), [](const AudioPeer& a, const AudioPeer& b) {
        return a.name.toLower() < b.name.toLower();
    });
    return devices;
}

QString SoundLinks::nameOf(const QString& key) const {
    for (const AudioPeer& peer : devices())
        if (peer.id == key)
            return peer.name;
    return QStringLiteral("the device");
}

} // namespace parvolan
