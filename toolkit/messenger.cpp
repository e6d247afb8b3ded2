/*
 * Links two ends in one process by turning each send into a queued call on the messenger's thread.
 * When that call runs, it looks up the handler on the opposite end and passes it a reply function
 * backed by a shared ReplyState. The answer makes a second queued trip back to the sender's
 * callback.
 */
#include "toolkit/messenger.h"

#include <QMetaObject>
#include <QPointer>

namespace parvolan::toolkit {

namespace {

// Carries one answer back to the sender exactly once. When every copy of the handler's
// reply function is gone without an answer, the sender still hears back (an empty answer,
// meaning "not handled"), so no caller waits forever on a handler that forgot to answer.
class ReplyState {
public:
    ReplyState(QPointer<QObject> context, BinaryReply reply)
        : m_context(std::move(context))
        , m_reply(std::move(reply)) {}

    // Does nothing if an answer was already given, since answer() lets only the first one through.
    ~ReplyState() { answer({}); }

    void answer(const QByteArray& bytes) {
        std::function<void(const QByteArray&)> reply;
        {
            std::lock_guard lock(m_mutex);
            if (m_answered)
                return;
            m_answered = true;
            reply = std::move(m_reply);
        }
        // The sender may have passed no callback, or the messenger may be gone; the answer is then
        // dropped.
        if (!reply || !m_context)
            return;
        // Queued even when the answer is given on the messenger's own thread, so the callback
        // never runs inside the handler.
        QMetaObject::invokeMethod(
            m_context.data(), [reply = std::move(reply), bytes] { reply(bytes); }, Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    bool m_answered = false;
    QPointer<QObject> m_context;
    BinaryReply m_reply;
};

} // namespace

class Messenger::End : public BinaryMessenger {
public:
    explicit End(Messenger* owner)
        : m_owner(owner) {}

    void connectTo(End* other) { m_other = other; }

    void send(const QString& channel, const QByteArray& message, BinaryReply reply) override {
        auto state = std::make_shared<ReplyState>(QPointer<QObject>(m_owner), std::move(reply));
        End* target = m_other;
        QMetaObject::invokeMethod(
            m_owner,
            [target, channel, message, state]() mutable {
                // Looked up on delivery, so a handler installed after the send but before this
                // point still gets the message. It is a copy, called outside the lock, so it may
                // replace or remove itself.
                BinaryMessageHandler handler = target->handlerFor(channel);
                if (!handler) {
                    state->answer({});
                    return;
                }
                handler(message, [state](const QByteArray& bytes) { state->answer(bytes); });
            },
            Qt::QueuedConnection);
    }

    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override {
        std::lock_guard lock(m_mutex);
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }

    BinaryMessageHandler handlerFor(const QString& channel) const {
        std::lock_guard lock(m_mutex);
        return m_handlers.value(channel);
    }

private:
    Messenger* m_owner;
    End* m_other = nullptr;
    mutable std::mutex m_mutex;
    QHash<QString, BinaryMessageHandler> m_handlers;
};

Messenger::Messenger(QObject* parent)
    : QObject(parent)
    , m_host(std::make_unique<End>(this))
    , m_library(std::make_unique<End>(this)) {
    m_host->connectTo(m_library.get());
    m_library->connectTo(m_host.get());
}

// Defined here because the unique_ptr members need the complete End type to destroy it.
Messenger::~Messenger() = default;

BinaryMessenger& Messenger::hostEnd() {
    return *m_host;
}

BinaryMessenger& Messenger::libraryEnd() {
    return *m_library;
}

} // namespace parvolan::toolkit
