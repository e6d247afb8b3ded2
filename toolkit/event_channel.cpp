/*
 * Carries a stream of events over a named channel, with the listen and cancel requests travelling
 * as method calls on the same name. A subscription installs its receiver and then asks for the
 * stream; the pushing side's handler gets a sink, whose messages reach receive() as envelopes and
 * leave as signals. An empty message marks the end of the stream. A registry of current receivers
 * decides which subscription may remove the channel's handler or send a cancel.
 */
#include "toolkit/event_channel.h"

#include <map>
#include <mutex>
#include <utility>

namespace parvolan::toolkit {

namespace {

// The subscription that receives each channel's events on each messenger. Listening again on a
// channel hands the channel to the newer subscription, and the usual way to do that
// (`subscription = channel.listen()`) creates the new one before the old one goes: the old one
// must then neither remove the new one's handler nor cancel the stream the new one just started.
struct Receivers {
    std::mutex mutex;
    // The key holds the messenger end as well as the name, so equal names on two ends do not
    // displace each other. The pointers are not owned: an entry is erased by release() or
    // overwritten by a newer subscription before its object goes away.
    std::map<std::pair<const BinaryMessenger*, QString>, EventSubscription*> owners;
};

Receivers& channelReceivers() {
    static Receivers instance;
    return instance;
}

} // namespace

struct EventSink::Shared {
    // Not owned, so the messenger must outlive the last sink copy that still sends.
    BinaryMessenger* messenger;
    QString channel;
    bool ended = false;
};

EventSink::EventSink(BinaryMessenger& messenger, QString channel)
    : m_shared(std::make_shared<Shared>(Shared{&messenger, std::move(channel)})) {}

void EventSink::send(const QByteArray& message) const {
    if (m_shared->ended)
        return;
    m_shared->messenger->send(m_shared->channel, message);
}

void EventSink::success(const QVariant& event) const {
    // Encoding finishes before anything is sent, so an event the codec refuses goes out as one
    // error event in its place.
    try {
        send(StandardMethodCodec::encodeSuccessEnvelope(event));
    } catch (const CodecError& e) {
        send(StandardMethodCodec::encodeErrorEnvelope({QStringLiteral("CODEC_ERROR"), e.what(), {}}));
    }
}

void EventSink::error(const QString& code, const QString& message, const QVariant& details) const {
    // Details the codec cannot carry must not turn an error event into a thrown one on the
    // pushing side; the listener still learns the code and the sentence.
    QByteArray envelope;
    try {
        envelope = StandardMethodCodec::encodeErrorEnvelope({code, message, details});
    } catch (const CodecError&) {
        envelope = StandardMethodCodec::encodeErrorEnvelope({code, message, {}});
    }
    send(envelope);
}

void EventSink::endOfStream() const {
    // The mark is set after the send, because send() drops everything once it is set. A second
    // call therefore sends nothing.
    send(QByteArray());
    m_shared->ended = true;
}

EventChannel::EventChannel(BinaryMessenger& messenger, QString name)
    : m_messenger(&messenger)
    , m_name(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) {
    MethodChannel methods(*m_messenger, m_name);
    if (!handler.onListen && !handler.onCancel) {
        methods.setMethodCallHandler({});
        return;
    }
    BinaryMessenger* messenger = m_messenger;
    const QString name = m_name;
    // Captures the messenger and the name rather than this, so the channel object may be gone when
    // a call arrives. If only one of the two functions is set, the other call is still answered
    // with success.
    methods.setMethodCallHandler([messenger, name, handler = std::move(handler)](const MethodCall& call,
                                                                                 MethodResult result) {
        std::optional<PlatformError> refusal;
        if (call.method == QLatin1String("listen")) {
            // Each listen gets a fresh sink with its own end mark. Events pushed inside onListen
            // are sent before the answer below, so they can reach the listener ahead of its listen
            // result.
            if (handler.onListen)
                refusal = handler.onListen(call.arguments, EventSink(*messenger, name));
        } else if (call.method == QLatin1String("cancel")) {
            if (handler.onCancel)
                refusal = handler.onCancel(call.arguments);
        } else {
            result.notImplemented();
            return;
        }
        if (refusal)
            result.error(refusal->code, refusal->message, refusal->details);
        else
            result.success();
    });
}

std::unique_ptr<EventSubscription> EventChannel::listen(const QVariant& arguments) {
    std::unique_ptr<EventSubscription> subscription(new EventSubscription(*m_messenger, m_name, arguments));
    subscription->start();
    return subscription;
}

EventSubscription::EventSubscription(BinaryMessenger& messenger, QString channel, QVariant arguments)
    : m_messenger(&messenger)
    , m_channel(std::move(channel))
    , m_arguments(std::move(arguments))
    , m_alive(std::make_shared<bool>(true)) {}

// Clears the mark first, so a late answer to listen no longer touches this object. An active
// subscription then also removes the handler that captured this.
EventSubscription::~EventSubscription() {
    *m_alive = false;
    cancel();
}

void EventSubscription::start() {
    m_active = true;
    {
        Receivers& all = channelReceivers();
        std::lock_guard lock(all.mutex);
        EventSubscription*& owner = all.owners[{m_messenger, m_channel}];
        if (owner && owner != this)
            owner->m_active = false; // superseded: it stops quietly and cancels nothing
        owner = this;
    }
    // Installed before listen is sent, so the first event finds its receiver. It also replaces the
    // handler of a superseded subscription.
    m_messenger->setMessageHandler(m_channel,
                                   [this](const QByteArray& message, BinaryReply) { receive(message); });
    std::weak_ptr<bool> alive = m_alive;
    MethodChannel(*m_messenger, m_channel)
        .invokeMethod(QStringLiteral("listen"), m_arguments, [this, alive](MethodOutcome outcome) {
            auto guard = alive.lock();
            if (!guard || !*guard || !m_active)
                return;
            // A refused listen is reported but leaves the subscription active with its handler in
            // place; a channel that nobody serves ends it.
            if (auto* refusal = std::get_if<PlatformError>(&outcome)) {
                emit error(*refusal);
            } else if (std::holds_alternative<NotImplemented>(outcome)) {
                m_active = false;
                release();
                emit error(PlatformError{QStringLiteral("NOT_IMPLEMENTED"),
                                         QStringLiteral("Nothing serves the stream ") + m_channel, {}});
                emit done();
            }
        });
}

void EventSubscription::receive(const QByteArray& message) {
    if (!m_active)
        return;
    // Envelopes start with a kind byte, so an empty message cannot be an event. Going inactive
    // before done() makes a cancel() called from a slot do nothing, and the finished stream gets
    // no cancel request.
    if (message.isEmpty()) {
        m_active = false;
        release();
        emit done();
        return;
    }
    try {
        auto envelope = StandardMethodCodec::decodeEnvelope(message);
        if (envelope.ok)
            emit event(envelope.result);
        else
            emit error(envelope.error);
    } catch (const CodecError& e) {
        emit error(PlatformError{QStringLiteral("CODEC_ERROR"), QString::fromUtf8(e.what()), {}});
    }
}

void EventSubscription::cancel() {
    if (!m_active)
        return;
    m_active = false;
    if (release())
        MethodChannel(*m_messenger, m_channel).invokeMethodDetached(QStringLiteral("cancel"), m_arguments);
}

bool EventSubscription::release() {
    {
        Receivers& all = channelReceivers();
        std::lock_guard lock(all.mutex);
        const auto it = all.owners.find({m_messenger, m_channel});
        if (it == all.owners.end() || it->second != this)
            return false;
        all.owners.erase(it);
    }
    m_messenger->setMessageHandler(m_channel, {});
    return true;
}

} // namespace parvolan::toolkit
