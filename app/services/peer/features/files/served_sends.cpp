#include "app/services/peer/features/files/served_sends.h"

#include "app/core/fs/file_system_exception.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace parvolan {

namespace {

// The owner stopped the send (or its sender or session ended it) while a read of it ran.
class SendStopped : public FileSystemException {
public:
    SendStopped()
        : FileSystemException(QStringLiteral("Sending stopped")) {}
};

struct Sending {
    PeerSendPtr send;
    bool ended = false;   // its end was published
    bool stopped = false; // ended before its last byte: its reads end at their next piece
    bool listed = true;   // published among the sends
    QElapsedTimer shown;
};
using SendingPtr = std::shared_ptr<Sending>;

struct Stripe {
    SendingPtr sending;
    qint64 total = 0;
    qint64 moved = 0;
    int open = 0;
    std::unique_ptr<QTimer> timer;
};
using StripePtr = std::shared_ptr<Stripe>;

struct Hold {
    SendingPtr sending;
    std::unique_ptr<QTimer> timer;
};
using HoldPtr = std::shared_ptr<Hold>;

// A one-shot wait owned by the entry it belongs to: the entry going cancels it.
std::unique_ptr<QTimer> after(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, std::move(fire));
    timer->start(delay);
    return timer;
}

// A timer that fired goes once its signal has returned.
void letGoOf(std::unique_ptr<QTimer>& timer) {
    if (timer)
        timer.release()->deleteLater();
}

} // namespace

struct ServedSends::State : std::enable_shared_from_this<ServedSends::State> {
    // Reads outlive the list they publish in: a read whose connection was cut by this device
    // going away ends (and a held one times out) after the list is gone, and must then find
    // nothing to publish in rather than the memory the list had.
    QPointer<PeerSends> sends;
    std::function<bool(const QString&)> gone;
    Options options;
    QHash<QString, StripePtr> stripes;
    QHash<QString, HoldPtr> holds;
    // The read running under a part key and its send, which a resumed read or a stripe of
    // that id takes over.
    struct Running {
        SendingPtr sending;
        const void* read = nullptr;
    };
    QHash<QString, Running> keySends;
    // Part keys whose send went out whole, and since when: a device that lost the end of it on
    // its way reads the rest under the same key, which is no new send.
    QHash<QString, QElapsedTimer> doneKeys;

    void noteDone(const QString& key) {
        doneKeys.removeIf([this](const auto& entry) { return entry.value().elapsed() >= options.hold.count(); });
        QElapsedTimer since;
        since.start();
        doneKeys.insert(key, since);
    }
    bool wentWhole(const QString& key) const {
        const auto found = doneKeys.constFind(key);
        return found != doneKeys.constEnd() && found->elapsed() < options.hold.count();
    }

    SendingPtr make(const QString& device, const QString& name, qint64 total) {
        auto sending = std::make_shared<Sending>();
        sending->send = std::make_shared<PeerSend>();
        sending->send->device = device;
        sending->send->name = name;
        sending->send->total = total;
        const std::weak_ptr<State> weakState = weak_from_this();
        const std::weak_ptr<Sending> weakSending = sending;
        sending->send->stop = [weakState, weakSending] {
            const std::shared_ptr<State> state = weakState.lock();
            const SendingPtr held = weakSending.lock();
            if (state && held)
                state->stopByOwner(held);
        };
        return sending;
    }

    void show(const SendingPtr& sending, bool now = false) {
        if (!sends || sending->ended || !sending->listed)
            return;
        if (!now && sending->shown.isValid() && sending->shown.elapsed() < options.publishGap.count())
            return;
        sending->shown.start();
        sends->show(sending->send);
    }

    void finish(const SendingPtr& sending, PeerSendState how) {
        if (sending->ended)
            return;
        sending->ended = true;
        sending->stopped = how == PeerSendState::stopped;
        sending->send->state = how;
        if (sends && sending->listed)
            sends->finish(sending->send);
    }

    // The owner's stop: the send ends now; its running reads end at their next piece.
    void stopByOwner(const SendingPtr& sending) {
        if (sending->ended)
            return;
        finish(sending, PeerSendState::stopped);
        for (auto it = holds.begin(); it != holds.end();)
            it = it.value()->sending == sending ? holds.erase(it) : std::next(it);
        for (auto it = stripes.begin(); it != stripes.end();) {
            if (it.value()->sending != sending) {
                ++it;
                continue;
            }
            it.value()->timer.reset();
            it = it.value()->open <= 0 ? stripes.erase(it) : std::next(it);
        }
    }

    void hold(const QString& key, const SendingPtr& sending) {
        const HoldPtr earlier = holds.take(key);
        if (earlier && earlier->sending != sending)
            finish(earlier->sending, PeerSendState::stopped);
        if (gone && gone(key)) {
            finish(sending, PeerSendState::stopped);
            return;
        }
        auto held = std::make_shared<Hold>();
        held->sending = sending;
        const std::weak_ptr<State> weakState = weak_from_this();
        const Hold* which = held.get();
        held->timer = after(options.hold, [weakState, key, which] {
            const std::shared_ptr<State> state = weakState.lock();
            if (!state)
                return;
            const HoldPtr found = state->holds.value(key);
            if (found.get() != which)
                return;
            letGoOf(found->timer);
            state->holds.remove(key);
            state->finish(found->sending, PeerSendState::stopped);
        });
        holds.insert(key, held);
    }

    void forget(const QString& key, const Stripe* which) {
        const auto found = stripes.constFind(key);
        if (found != stripes.constEnd() && found->get() == which)
            stripes.erase(found);
    }

    // Waits `delay` for another read of the stripe; then stops it (unless `stopAfter` is false)
    // and lets it go.
    void wait(const QString& key, const StripePtr& stripe, std::chrono::milliseconds delay, bool stopAfter) {
        const std::weak_ptr<State> weakState = weak_from_this();
        const Stripe* which = stripe.get();
        stripe->timer = after(delay, [weakState, key, which, stopAfter] {
            const std::shared_ptr<State> state = weakState.lock();
            if (!state)
                return;
            const StripePtr held = state->stripes.value(key);
            if (held.get() != which)
                return;
            letGoOf(held->timer);
            if (stopAfter)
                state->finish(held->sending, PeerSendState::stopped);
            state->forget(key, which);
        });
    }

    void end(const QString& key) {
        if (const HoldPtr held = holds.take(key))
            finish(held->sending, PeerSendState::stopped);
        if (const StripePtr stripe = stripes.take(key)) {
            stripe->timer.reset();
            finish(stripe->sending, PeerSendState::stopped);
        }
    }
};

namespace {

using State = ServedSends::State;

class PlainRead : public ServedSends::Read {
public:
    PlainRead(std::shared_ptr<State> state, std::optional<QString> key, SendingPtr sending, qint64 start)
        : m_state(std::move(state))
        , m_key(std::move(key))
        , m_sending(std::move(sending))
        , m_start(start) {}

    void moved(qint64 bytes) override {
        if (m_sending->stopped)
            throw SendStopped();
        m_delivered += bytes;
        m_sending->send->sent = std::min(m_start + m_delivered, m_sending->send->total);
        m_state->show(m_sending);
    }

    void closed(bool whole, bool cutOff) override {
        if (m_key) {
            const auto running = m_state->keySends.constFind(*m_key);
            if (running != m_state->keySends.constEnd() && running->sending == m_sending) {
                // A resume that came before this read noticed its break carries the send on.
                if (running->read != this)
                    return;
                m_state->keySends.erase(running);
            }
        }
        if (m_sending->ended)
            return;
        // A stripe of the same id took the send over: it is the stripe's to end.
        const StripePtr stripe = m_key ? m_state->stripes.value(*m_key) : nullptr;
        if (stripe && stripe->sending == m_sending)
            return;
        if (whole) {
            m_state->finish(m_sending, PeerSendState::done);
            if (m_key)
                m_state->noteDone(*m_key);
            return;
        }
        if (m_key && !cutOff) {
            m_state->hold(*m_key, m_sending);
            return;
        }
        m_state->finish(m_sending, PeerSendState::stopped);
    }

    bool stopped() const override { return m_sending->stopped; }

private:
    std::shared_ptr<State> m_state;
    std::optional<QString> m_key;
    SendingPtr m_sending;
    qint64 m_start = 0;
    qint64 m_delivered = 0;
};

class StripeRead : public ServedSends::Read {
public:
    StripeRead(std::shared_ptr<State> state, QString key, StripePtr stripe)
        : m_state(std::move(state))
        , m_key(std::move(key))
        , m_stripe(std::move(stripe)) {}

    void moved(qint64 bytes) override {
        if (m_stripe->sending->stopped)
            throw SendStopped();
        m_stripe->moved += bytes;
        m_stripe->sending->send->sent = std::min(m_stripe->moved, m_stripe->total);
        m_state->show(m_stripe->sending);
    }

    void closed(bool /*whole*/, bool cutOff) override {
        --m_stripe->open;
        const SendingPtr& sending = m_stripe->sending;
        if (sending->ended) {
            // A done stripe stays a while, so that a lane fetching a piece again after a break
            // finds it ended and starts no second send.
            if (m_stripe->open <= 0 && sending->stopped)
                m_state->forget(m_key, m_stripe.get());
            else if (m_stripe->open <= 0 && !m_stripe->timer)
                m_state->wait(m_key, m_stripe, m_state->options.grace, false);
            return;
        }
        if (cutOff) {
            m_stripe->timer.reset();
            m_state->finish(sending, PeerSendState::stopped);
            m_state->forget(m_key, m_stripe.get());
            return;
        }
        if (m_stripe->open > 0)
            return;
        if (m_stripe->moved >= m_stripe->total) {
            m_state->finish(sending, PeerSendState::done);
            // A late read of the same stripe still finds it ended and starts no second send.
            m_state->wait(m_key, m_stripe, m_state->options.grace, false);
            return;
        }
        // The other device may come back for the rest (a lane that broke goes on from where it was).
        m_state->wait(m_key, m_stripe, m_state->options.grace, true);
    }

    bool stopped() const override { return m_stripe->sending->stopped; }

private:
    std::shared_ptr<State> m_state;
    QString m_key;
    StripePtr m_stripe;
};

} // namespace

ServedSends::ServedSends(PeerSends* sends, std::function<bool(const QString& key)> partGone, Options options)
    : m_state(std::make_shared<State>()) {
    m_state->sends = sends;
    m_state->gone = std::move(partGone);
    m_state->options = options;
}

ServedSends::~ServedSends() = default;

std::shared_ptr<ServedSends::Read> ServedSends::plain(std::optional<QString> key, const QString& device,
                                                      const QString& name, qint64 total, qint64 start) {
    SendingPtr sending;
    if (key) {
        // The device resumes a read that broke off (whether or not this end has noticed the
        // break yet): the same send goes on.
        const HoldPtr held = m_state->holds.take(*key);
        if (held)
            sending = held->sending;
        else
            sending = m_state->keySends.value(*key).sending;
        if (sending && sending->ended)
            sending = nullptr;
    }
    if (!sending) {
        sending = m_state->make(device, name, total);
        sending->listed = !(key && m_state->wentWhole(*key));
    }
    sending->send->sent = std::min(start, total);
    m_state->show(sending, true);
    auto read = std::make_shared<PlainRead>(m_state, key, sending, start);
    if (key)
        m_state->keySends.insert(*key, State::Running{sending, read.get()});
    return read;
}

std::shared_ptr<ServedSends::Read> ServedSends::striped(const QString& key, const QString& device, const QString& name,
                                                        qint64 total) {
    StripePtr stripe = m_state->stripes.value(key);
    if (!stripe) {
        SendingPtr sending;
        if (const HoldPtr held = m_state->holds.take(key))
            sending = held->sending;
        else
            sending = m_state->keySends.value(key).sending;
        if (sending && sending->ended)
            sending = nullptr;
        if (!sending) {
            sending = m_state->make(device, name, total);
            sending->listed = !m_state->wentWhole(key);
        }
        stripe = std::make_shared<Stripe>();
        stripe->sending = sending;
        stripe->total = total;
        stripe->moved = sending->send->sent;
        m_state->stripes.insert(key, stripe);
    }
    ++stripe->open;
    stripe->timer.reset();
    m_state->show(stripe->sending, true);
    return std::make_shared<StripeRead>(m_state, key, stripe);
}

bool ServedSends::holds(const QString& key) const {
    return m_state->holds.contains(key) || m_state->stripes.contains(key);
}

void ServedSends::end(const QString& key) {
    m_state->end(key);
}

void ServedSends::sessionEnded(const QString& token) {
    const QString prefix = token + QLatin1Char(':');
    QStringList keys;
    for (auto it = m_state->holds.cbegin(); it != m_state->holds.cend(); ++it)
        if (it.key().startsWith(prefix))
            keys.append(it.key());
    for (auto it = m_state->stripes.cbegin(); it != m_state->stripes.cend(); ++it)
        if (it.key().startsWith(prefix))
            keys.append(it.key());
    for (const QString& key : keys)
        m_state->end(key);
}

void ServedSends::stopAll() {
    QStringList keys = m_state->holds.keys();
    keys += m_state->stripes.keys();
    for (const QString& key : keys)
        m_state->end(key);
}

int ServedSends::count() const {
    return int(m_state->holds.size() + m_state->stripes.size());
}

} // namespace parvolan
