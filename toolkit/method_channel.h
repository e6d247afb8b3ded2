#pragma once

#include "toolkit/messenger.h"
#include "toolkit/standard_message_codec.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>

namespace parvolan::toolkit {

// The other side answered with an error: a code, a sentence and optional details.
class PlatformException : public std::runtime_error {
public:
    explicit PlatformException(PlatformError error);
    const PlatformError& error() const { return m_error; }
    const QString& code() const { return m_error.code; }
    const QString& message() const { return m_error.message; }
    const QVariant& details() const { return m_error.details; }

private:
    PlatformError m_error;
};

// Nobody on the other side handles this channel or this method.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& channel, const QString& method);
};

// The handler's way to answer one call, exactly once. Copies share the answer; an answer
// after the first is ignored, and a call left unanswered when the last copy goes away reaches
// the caller as "not implemented".
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);

    void success(const QVariant& result = {}) const;
    void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
    void notImplemented() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;

// What a call came back with, for callers that take answers through a callback.
struct NotImplemented {};
using MethodOutcome = std::variant<QVariant, PlatformError, NotImplemented>;

// A named request-and-answer channel with the standard method codec. The host installs a
// handler; the library calls methods (and the reverse where the library answers the host).
class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, QString name);

    const QString& name() const { return m_name; }

    // Replaces the handler; an empty handler removes it (calls then answer "not implemented").
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls `method` and hands the outcome to `done` on the messenger's thread.
    void invokeMethod(const QString& method, const QVariant& arguments,
                      std::function<void(MethodOutcome)> done) const;

    // Calls `method` without waiting; the answer, whatever it is, is dropped.
    void invokeMethodDetached(const QString& method, const QVariant& arguments = {}) const;

    // Calls `method` and answers its result; throws PlatformException or MissingPluginException.
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {}) const;

private:
    BinaryMessenger* m_messenger;
    QString m_name;
};

} // namespace parvolan::toolkit
