#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace parvolan::toolkit {

// The answer to one binary message. An empty answer means that nobody handled the message.
// It may be called from any thread, at most once; the sender's callback always runs on the
// messenger's thread.
using BinaryReply = std::function<void(const QByteArray& reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// One side of the link between the host and the application library.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Delivers `message` to the other side's handler for `channel`, later, in the order of
    // the calls. `reply` (optional) receives the answer, or an empty array when the other
    // side has no handler or its handler dropped the answer without giving one.
    virtual void send(const QString& channel, const QByteArray& message, BinaryReply reply = {}) = 0;

    // Installs the handler for messages that the other side sends on `channel`; an empty
    // handler removes it.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// Connects the host and the library inside one process. Both ends deliver on the thread the
// messenger lives on (the interface thread), always through the event loop, so a handler never
// runs inside the sender's call and messages keep their order.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;

    BinaryMessenger& hostEnd();
    BinaryMessenger& libraryEnd();

private:
    class End;
    std::unique_ptr<End> m_host;
    std::unique_ptr<End> m_library;
};

} // namespace parvolan::toolkit
