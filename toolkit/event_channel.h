#pragma once

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/standard_message_codec.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::toolkit {

// The pushing side's handle to one listener: events, error events and the end of the stream.
// Copies share one stream; after the end nothing more is sent.
class EventSink {
public:
    EventSink(BinaryMessenger& messenger, QString channel);

    void success(const QVariant& event) const;
    void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
    void endOfStream() const;

private:
    void send(const QByteArray& message) const;

    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The pushing side's handler: `onListen` starts a stream, `onCancel` ends it. Either may
// refuse with an error, which the listener receives as the answer to its listen or cancel.
struct StreamHandler {
    std::function<std::optional<PlatformError>(const QVariant& arguments, EventSink sink)> onListen;
    std::function<std::optional<PlatformError>(const QVariant& arguments)> onCancel;
};

// One listening stream on the receiving side. Events arrive as signals in the order they were
// sent; after `cancel` (or destruction) nothing more arrives.
class EventSubscription : public QObject {
    Q_OBJECT
public:
    ~EventSubscription() override;

    void cancel();
    bool isActive() const { return m_active; }

signals:
    void event(const QVariant& event);
    void error(const parvolan::toolkit::PlatformError& error);
    void done();

private:
    friend class EventChannel;
    EventSubscription(BinaryMessenger& messenger, QString channel, QVariant arguments);
    void start();
    void receive(const QByteArray& message);
    // Gives up the channel's receiving end if this subscription still holds it; answers whether it did.
    bool release();

    BinaryMessenger* m_messenger;
    QString m_channel;
    QVariant m_arguments;
    bool m_active = false;
    std::shared_ptr<bool> m_alive;
};

// A named stream of events from one side (usually the host) to the other.
class EventChannel {
public:
    EventChannel(BinaryMessenger& messenger, QString name);

    const QString& name() const { return m_name; }

    // The pushing side: serve "listen" and "cancel" on this channel.
    void setStreamHandler(StreamHandler handler);

    // The receiving side: start listening. A failed listen arrives as an error event. Listening
    // again on the same channel hands the stream to the new subscription; the earlier one goes
    // quiet without cancelling it.
    std::unique_ptr<EventSubscription> listen(const QVariant& arguments = {});

private:
    BinaryMessenger* m_messenger;
    QString m_name;
};

} // namespace parvolan::toolkit

Q_DECLARE_METATYPE(parvolan::toolkit::PlatformError)
