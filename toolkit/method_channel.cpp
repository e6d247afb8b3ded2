/*
 * Turns method calls and their answers into binary messages and back. invokeMethod() encodes a
 * call and sends it; the receiving end decodes it and gives the handler a MethodResult that wraps
 * the reply. The answer returns as an envelope, or as an empty array for "not implemented", and
 * becomes a MethodOutcome. call() awaits that outcome through a Completer and turns its failures
 * into exceptions.
 */
#include "toolkit/method_channel.h"

#include "toolkit/completer.h"

#include <QDebug>

#include <mutex>
#include <utility>

namespace parvolan::toolkit {

// The base class is initialised before m_error, so the text is built before the error is moved
// from. Code "IO" with message "disk full" reads "IO: disk full".
PlatformException::PlatformException(PlatformError error)
    : std::runtime_error((error.code + QStringLiteral(": ") + error.message).toStdString())
    , m_error(std::move(error)) {}

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : std::runtime_error(
          QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel).toStdString()) {}

// Handlers may answer from worker threads, and a timeout on one thread can race a late result
// on another: taking the reply is guarded so that exactly one answer leaves.
struct MethodResult::Shared {
    std::mutex mutex;
    BinaryReply reply;

    BinaryReply take() {
        std::lock_guard lock(mutex);
        // Leaves an empty function behind, which is how later answers see that they came too late.
        return std::exchange(reply, {});
    }
};

MethodResult::MethodResult(BinaryReply reply)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->reply = std::move(reply);
}

void MethodResult::success(const QVariant& result) const {
    // Taken before encoding, so a late answer costs no encoding, and a result that cannot be
    // encoded still goes out as an error through this same reply.
    const BinaryReply reply = m_shared->take();
    if (!reply)
        return;
    QByteArray envelope;
    try {
        envelope = StandardMethodCodec::encodeSuccessEnvelope(result);
    } catch (const CodecError& e) {
        envelope = StandardMethodCodec::encodeErrorEnvelope({QStringLiteral("CODEC_ERROR"), e.what(), {}});
    }
    reply(envelope);
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) const {
    const BinaryReply reply = m_shared->take();
    if (!reply)
        return;
    QByteArray envelope;
    try {
        envelope = StandardMethodCodec::encodeErrorEnvelope({code, message, details});
    } catch (const CodecError&) {
        // Strings can always be encoded, so dropping the details leaves an envelope that does not
        // fail again.
        envelope = StandardMethodCodec::encodeErrorEnvelope({code, message, {}});
    }
    reply(envelope);
}

void MethodResult::notImplemented() const {
    if (const BinaryReply reply = m_shared->take())
        reply(QByteArray());
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : m_messenger(&messenger)
    , m_name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    // The handler keeps its own copy of the name for the warning, so a temporary channel object
    // can install it.
    const QString name = m_name;
    m_messenger->setMessageHandler(
        m_name, [name, handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const CodecError& e) {
                qWarning().noquote() << "Malformed method call on" << name << ":" << e.what();
                // Answered as an error, so the caller can tell a malformed call from a method that
                // nobody implements.
                reply(StandardMethodCodec::encodeErrorEnvelope({QStringLiteral("CODEC_ERROR"), e.what(), {}}));
                return;
            }
            handler(call, MethodResult(std::move(reply)));
        });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 std::function<void(MethodOutcome)> done) const {
    QByteArray message;
    try {
        message = StandardMethodCodec::encodeMethodCall({method, arguments});
    } catch (const CodecError& e) {
        // Nothing was sent, so done runs right here, before invokeMethod() returns. In the other
        // cases it runs when the reply arrives.
        if (done)
            done(PlatformError{QStringLiteral("CODEC_ERROR"), QString::fromUtf8(e.what()), {}});
        return;
    }
    m_messenger->send(m_name, message, [done = std::move(done)](const QByteArray& reply) {
        if (!done)
            return;
        // Tested before decoding, because decodeEnvelope() throws on an empty message.
        if (reply.isEmpty()) {
            done(NotImplemented{});
            return;
        }
        try {
            auto envelope = StandardMethodCodec::decodeEnvelope(reply);
            if (envelope.ok)
                done(std::move(envelope.result));
            else
                done(std::move(envelope.error));
        } catch (const CodecError& e) {
            done(PlatformError{QStringLiteral("CODEC_ERROR"), QString::fromUtf8(e.what()), {}});
        }
    });
}

void MethodChannel::invokeMethodDetached(const QString& method, const QVariant& arguments) const {
    invokeMethod(method, arguments, {});
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
QCoro::Task<QVariant> MethodChannel::call(QString method, QVariant arguments) const {
    // The channel object may be gone by the time the answer arrives; keep what the error needs.
    const QString channel = m_name;
    Completer<MethodOutcome> answer;
    // The callback holds its own copy of the completer, so an answer that arrives after this
    // coroutine was destroyed still has valid state to land in. If encoding fails, the completer
    // is already done and the await below does not suspend.
    invokeMethod(method, arguments, [answer](MethodOutcome outcome) mutable { answer.complete(std::move(outcome)); });
    MethodOutcome outcome = co_await answer;
    if (auto* value = std::get_if<QVariant>(&outcome))
        co_return std::move(*value);
    if (auto* error = std::get_if<PlatformError>(&outcome))
        throw PlatformException(std::move(*error));
    // Only NotImplemented is left at this point.
    throw MissingPluginException(channel, method);
}

} // namespace parvolan::toolkit
