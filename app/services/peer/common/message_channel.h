#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

class QThread;

#include <functional>
#include <stdexcept>

namespace parvolan {

// A two-way stream of whole messages, text or bytes, between this device and another: one web
// socket, or several bonded into one. Owned through a shared pointer by whoever uses it.
class MessageChannel : public QObject {
    Q_OBJECT
public:
    static inline const QString kOnlyTextAndBytes = QStringLiteral("Only text and bytes go on a socket");

    using QObject::QObject;
    ~MessageChannel() override = default;

    // False when the message could not be handed to the channel (it has ended).
    virtual bool sendText(const QString& text) = 0;
    virtual bool sendBytes(const QByteArray& bytes) = 0;
    // Ends the channel from this side; `ended` follows once.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    // Bytes handed over but not yet sent on the network: what a stalled path piles up.
    virtual qint64 backlog() const { return 0; }
    // Moves the network work (reading, writing) onto `thread`'s event loop, so that a busy event
    // loop here delays none of it; the channel itself stays where it is. Called on the channel's
    // own thread. Where that is not built, the work stays here and `sendsFromAnyThread` is false.
    virtual void moveNetworkTo(QThread* thread) { (void)thread; }
    // Whether `sendBytes` (and `isClosed`, `backlog`) may be called on any thread: the message
    // then goes out in the order of the calls as the network thread receives them.
    virtual bool sendsFromAnyThread() const { return false; }
    // Sees every binary message first, on the thread the network works on, as it comes off the
    // network: a reader that must not wait for this thread's event loop. A message the tap takes
    // (it returns true) goes nowhere else; the rest come on `bytesReceived` in their order. The tap
    // must return at once and never call back into the channel. Where that is not built, every
    // message comes on `bytesReceived` and the tap is never called.
    using BytesTap = std::function<bool(const QByteArray& bytes)>;
    virtual void setBytesTap(BytesTap tap) { (void)tap; }

    // Sends a message of a type only known at run time (from the interface or a channel of
    // the toolkit): a string goes as text, a byte array as bytes; anything else is refused.
    bool add(const QVariant& message) {
        if (message.typeId() == QMetaType::QString)
            return sendText(message.toString());
        if (message.typeId() == QMetaType::QByteArray)
            return sendBytes(message.toByteArray());
        throw std::invalid_argument(kOnlyTextAndBytes.toStdString());
    }

signals:
    void textReceived(const QString& text);
    void bytesReceived(const QByteArray& bytes);
    // Once, when the channel ends from either side or fails.
    void ended();
};

} // namespace parvolan
