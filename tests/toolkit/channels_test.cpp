/*
 * Tests that method, event and byte channels with the same name at the two ends of one Messenger
 * understand each other. A test installs a handler at one end, calls, sends or listens from the
 * other, then runs the event loop until the answer it waits for has come. Nothing arrives without
 * the event loop, so state set up between a send and the next wait is in place in time. Calls are
 * checked both as awaited tasks, where a failure is thrown, and through callbacks, where it is a
 * value of the outcome. Handlers and callbacks write to locals of the test by reference, so those
 * locals must outlive the waits.
 */
#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <QDate>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

using namespace parvolan::toolkit;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

// One name can serve nearly all tests because each test has a messenger of its own; a test that
// needs several channels at once adds other names.
const QString kChannel = QStringLiteral("parvolan/test");

// Awaits a call and rethrows its failure. The failure is caught inside a coroutine first: a
// task that fails while a blocking wait runs it would otherwise never end that wait.
QCoro::Task<std::pair<QVariant, std::exception_ptr>> settled(QCoro::Task<QVariant> task) {
    // The pair holds either a value and a null failure, or an empty value and the failure, so the
    // task itself finishes normally in both cases.
    try {
        co_return {co_await std::move(task), nullptr};
    } catch (...) {
        co_return {QVariant(), std::current_exception()};
    }
}

// Takes the task over and hands it to settled(), then throws what was caught there only once the
// wait is over. A channel made as a temporary in the argument lives until the full expression
// ends, so it is still there during the wait.
QVariant awaitCall(QCoro::Task<QVariant>&& task) {
    auto [value, failure] = await(settled(std::move(task)));
    if (failure)
        std::rethrow_exception(failure);
    return value;
}

// GoogleTest makes a new fixture for each test, so handlers left installed never meet the next
// test's calls. The messenger is a member and outlives the test body, while many handlers point at
// locals of that body; a TearDown that ran the event loop could call them after those locals are
// gone.
class Channels : public ::testing::Test {
protected:
    // Calls through the callback form and answers what came back, checking it came exactly once.
    MethodOutcome outcomeOf(const MethodChannel& channel, const QString& method, const QVariant& arguments = {}) {
        // Optional, so that a call still waiting differs from one that was answered with an empty
        // value.
        std::optional<MethodOutcome> outcome;
        int answers = 0;
        channel.invokeMethod(method, arguments, [&](MethodOutcome o) {
            outcome = std::move(o);
            ++answers;
        });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // The wait above ends at the first answer. Running what is still queued gives a second one
        // the chance to show in the count.
        drainEvents();
        EXPECT_EQ(answers, 1);
        // The fallback only keeps the function from reading an empty optional; when no answer
        // came, the expectations above have already failed the test.
        return outcome.value_or(NotImplemented{});
    }

    // Must stay the first member: the two references below are initialised from it, in the order
    // of declaration.
    Messenger messenger;
    BinaryMessenger& host = messenger.hostEnd();
    BinaryMessenger& library = messenger.libraryEnd();
};

// Everything a subscription reports, in the order it reported it.
struct Recorder {
    // The lambdas hold this recorder's address and the connections have no receiver object to end
    // them, so they last as long as the subscription. A recorder must not be copied or moved into
    // use elsewhere, and the subscription must not report after the recorder is gone.
    explicit Recorder(EventSubscription& subscription) {
        QObject::connect(&subscription, &EventSubscription::event, [this](const QVariant& e) {
            events.append(e);
            log.append(QStringLiteral("event"));
        });
        QObject::connect(&subscription, &EventSubscription::error, [this](const PlatformError& e) {
            errors.append(e);
            log.append(QStringLiteral("error"));
        });
        QObject::connect(&subscription, &EventSubscription::done, [this] { log.append(QStringLiteral("done")); });
    }
    // Counts in the log instead of keeping a flag, so a stream that ended twice would show as 2.
    int doneCount() const { return int(log.count(QStringLiteral("done"))); }

    QVariantList events;
    QList<PlatformError> errors;
    QStringList log;
};

} // namespace

TEST_F(Channels, CallIsAnsweredWithTheHandlersValue) {
    MethodChannel served(host, kChannel);
    served.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        result.success(QVariantMap{{"method", call.method}, {"id", call.argumentMap().value("id")}});
    });
    const QVariant answer = awaitCall(MethodChannel(library, kChannel).call("describe", QVariantMap{{"id", 7}}));
    EXPECT_EQ(answer, (QVariantMap{{"method", "describe"}, {"id", 7}}));

    // The library serves the host the same way.
    MethodChannel(library, QStringLiteral("parvolan/reverse"))
        .setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(qlonglong(1) << 40); });
    // The channel object that installed the handler was a temporary and is already gone, yet the
    // call is answered: the handler stays with the messenger's end. The value, 1 << 40 or
    // 1099511627776, does not fit 32 bits, so it also shows that wide integers keep their width.
    EXPECT_EQ(awaitCall(MethodChannel(host, QStringLiteral("parvolan/reverse")).call("size")), QVariant(qlonglong(1) << 40));
}

TEST_F(Channels, ErrorsReachTheCallerWithCodeMessageAndDetails) {
    MethodChannel served(host, kChannel);
    // Three ways to fail, chosen by method name: a proper error, an error whose details are a
    // QDate, and, for names other than these two, a success whose value is a QDate. The codec has
    // no form for a QDate.
    served.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        if (call.method == "busy")
            result.error("BUSY", "Device is busy", QVariantMap{{"retryAfter", 3}});
        else if (call.method == "badDetails")
            result.error("BROKEN", "Details cannot travel", QDate(2024, 1, 1));
        else
            result.success(QDate(2024, 1, 1));
    });
    const MethodChannel caller(library, kChannel);
    // Caught by hand because EXPECT_THROW would check the type alone, and the code, message and
    // details matter here.
    try {
        awaitCall(caller.call("busy"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "BUSY");
        EXPECT_EQ(e.message(), "Device is busy");
        EXPECT_EQ(e.details(), (QVariantMap{{"retryAfter", 3}}));
    }

    // Values the codec cannot carry still produce an answer instead of leaving the caller waiting.
    const auto badDetails = std::get<PlatformError>(outcomeOf(caller, "badDetails"));
    // Code and message survive when only the details cannot be encoded; a success value that
    // cannot be encoded has nothing left to keep, so it turns into CODEC_ERROR below.
    EXPECT_EQ(badDetails.code, "BROKEN");
    EXPECT_EQ(badDetails.message, "Details cannot travel");
    EXPECT_FALSE(badDetails.details.isValid());
    EXPECT_EQ(std::get<PlatformError>(outcomeOf(caller, "badValue")).code, "CODEC_ERROR");
}

TEST_F(Channels, UnansweredCallsAreNotImplemented) {
    // With install false the name never has a handler; with install true the case's handler, which
    // may be empty, replaces a working one.
    const struct {
        const char* name;
        bool install;
        MethodCallHandler handler;
    } cases[] = {
        {"no handler", false, {}},
        {"handler removed", true, {}},
        {"handler says not implemented", true, [](const MethodCall&, MethodResult r) { r.notImplemented(); }},
        {"handler drops the result", true, [](const MethodCall&, MethodResult) {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives parvolan/test0 to parvolan/test3, so that a handler from one case cannot answer
        // for the next.
        const QString name = kChannel + QString::number(n++);
        MethodChannel served(host, name);
        if (c.install) {
            // This handler would answer 1, so a replacement or removal that did not take effect
            // would make the checks below fail.
            served.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(1); });
            served.setMethodCallHandler(c.handler);
        }
        const MethodChannel caller(library, name);
        // The same result in both forms: the awaited call throws, the callback form hands over
        // NotImplemented.
        EXPECT_THROW(awaitCall(caller.call("anything")), MissingPluginException);
        EXPECT_TRUE(std::holds_alternative<NotImplemented>(outcomeOf(caller, "anything")));
    }
}

TEST_F(Channels, ResultKeptAndThenDroppedAnswersNotImplementedOnlyThen) {
    std::optional<MethodResult> kept;
    MethodChannel served(host, kChannel);
    // The copy outlives the handler's own parameter, so the call stays open after the handler
    // returns.
    served.setMethodCallHandler([&](const MethodCall&, MethodResult result) { kept = result; });
    bool answered = false;
    MethodOutcome outcome;
    MethodChannel(library, kChannel).invokeMethod("later", {}, [&](MethodOutcome o) {
        outcome = std::move(o);
        answered = true;
    });
    ASSERT_TRUE(runUntil([&] { return kept.has_value(); }));
    // Gives a premature answer time to arrive; without it the next check would pass even if
    // returning from the handler had answered the call.
    drainEvents();
    EXPECT_FALSE(answered);
    // Destroys the last copy of the result, which is what sends the answer.
    kept.reset();
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(outcome));
}

TEST_F(Channels, AnswerFromAWorkerThreadArrivesOnTheMessengerThread) {
    std::thread worker;
    MethodChannel served(host, kChannel);
    served.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
        // The result is captured by value, because the handler's parameter is gone while the
        // thread may still be running.
        worker = std::thread([result] { result.success(42); });
    });
    QThread* answeredOn = nullptr;
    QVariant value;
    MethodChannel(library, kChannel).invokeMethod("work", {}, [&](MethodOutcome o) {
        answeredOn = QThread::currentThread();
        value = std::get<QVariant>(o);
    });
    // Not ASSERT_TRUE: that would return before the join, and destroying a thread that is still
    // joinable terminates the whole test program.
    EXPECT_TRUE(runUntil([&] { return answeredOn != nullptr; }));
    worker.join();
    EXPECT_EQ(answeredOn, messenger.thread());
    EXPECT_EQ(value, 42);
}

TEST_F(Channels, OnlyTheFirstAnswerCounts) {
    MethodChannel served(host, kChannel);
    served.setMethodCallHandler([](const MethodCall&, MethodResult result) {
        // Copies share one answer. After success(1), neither the original nor this copy can add
        // another, so the caller sees 1 and outcomeOf counts a single callback.
        const MethodResult copy = result;
        result.success(1);
        result.error("LATE");
        copy.success(2);
        copy.notImplemented();
    });
    const MethodOutcome outcome = outcomeOf(MethodChannel(library, kChannel), "once");
    EXPECT_EQ(std::get<QVariant>(outcome), 1);
}

TEST_F(Channels, MessagesArriveInOrderAndNeverInsideTheSend) {
    QStringList received;
    QList<int> answers;
    MethodChannel methods(host, kChannel);
    methods.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
        received.append("call " + call.arguments.toString());
        result.success(call.arguments);
    });
    ByteChannel raw(host, QStringLiteral("parvolan/raw"));
    raw.setHandler([&](const QByteArray& message, BinaryReply) { received.append("raw " + QString::fromLatin1(message)); });

    const MethodChannel caller(library, kChannel);
    const ByteChannel rawSender(library, QStringLiteral("parvolan/raw"));
    QStringList expected;
    // Two channels take turns so that order is checked across channels, not just within one. The
    // expected list begins call 0, raw 0, call 1, raw 1 and has 100 entries.
    for (int i = 0; i < 50; ++i) {
        caller.invokeMethod("n", i, [&](MethodOutcome o) { answers.append(std::get<QVariant>(o).toInt()); });
        rawSender.send(QByteArray::number(i));
        expected << "call " + QString::number(i) << "raw " + QString::number(i);
    }
    bool unhandledAnswered = false;
    MethodChannel(library, QStringLiteral("parvolan/nobody")).invokeMethod("x", {}, [&](MethodOutcome) {
        unhandledAnswered = true;
    });
    // The event loop has not run since the first send, so a handler or callback that ran inside a
    // send would already have left its mark here, even for the channel nobody serves.
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(unhandledAnswered);

    ASSERT_TRUE(runUntil([&] { return answers.size() == 50 && unhandledAnswered; }));
    EXPECT_EQ(received, expected);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(answers[i], i);
}

TEST_F(Channels, MalformedTrafficBecomesCodecErrors) {
    bool handlerRan = false;
    MethodChannel served(host, kChannel);
    served.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
        handlerRan = true;
        r.success();
    });
    QByteArray reply;
    // Raw bytes sent under the name of a method channel reach its decoder. The length 9 is two
    // escaped bytes and the seven letters after them.
    ByteChannel(library, kChannel).send(QByteArray("\x06\x09garbage", 9), [&](const QByteArray& r) { reply = r; });
    ASSERT_TRUE(runUntil([&] { return !reply.isEmpty(); }));
    EXPECT_FALSE(handlerRan);
    const auto envelope = StandardMethodCodec::decodeEnvelope(reply);
    EXPECT_FALSE(envelope.ok);
    EXPECT_EQ(envelope.error.code, "CODEC_ERROR");

    ByteChannel(host, QStringLiteral("parvolan/liar")).setHandler([](const QByteArray&, BinaryReply r) {
        // The length is given because the first byte is zero; without it the array would end there
        // and be empty.
        r(QByteArray("\x00\x0c\x05", 3));
    });
    // Here the request is sound and the reply is not, so the error arises where the caller decodes
    // the answer.
    EXPECT_EQ(std::get<PlatformError>(outcomeOf(MethodChannel(library, QStringLiteral("parvolan/liar")), "m")).code,
              "CODEC_ERROR");
}

TEST_F(Channels, EventStreamDeliversEventsErrorsAndItsEnd) {
    std::optional<EventSink> sink;
    QVariant listenArguments;
    int cancels = 0;
    EventChannel(host, kChannel)
        .setStreamHandler({[&](const QVariant& arguments, EventSink s) -> std::optional<PlatformError> {
                               listenArguments = arguments;
                               // These two events leave before the listen handler has returned,
                               // and the listener must still get both, in order.
                               s.success(1);
                               s.success("two");
                               // The sink stays usable after the handler returns, so the test can
                               // go on sending from outside it.
                               sink = s;
                               return std::nullopt;
                           },
                           [&](const QVariant&) -> std::optional<PlatformError> {
                               ++cancels;
                               return std::nullopt;
                           }});

    auto subscription = EventChannel(library, kChannel).listen(QVariantMap{{"from", 5}});
    Recorder seen(*subscription);
    ASSERT_TRUE(runUntil([&] { return seen.events.size() == 2; }));
    EXPECT_EQ(listenArguments, (QVariantMap{{"from", 5}}));

    sink->success(QVariantList{3});
    sink->error("LOST", "Signal lost", 9);
    sink->error("BROKEN", "Odd details", QDate(2024, 1, 1)); // still arrives, without the details
    sink->success(4);
    sink->endOfStream();
    sink->success(5);
    ASSERT_TRUE(runUntil([&] { return seen.doneCount() == 1; }));
    // Event 5 was sent after the end. Running the queue dry first means its absence below shows
    // that it was dropped and not merely late.
    drainEvents();

    EXPECT_EQ(seen.events, (QVariantList{1, "two", QVariantList{3}, 4}));
    EXPECT_EQ(seen.log, (QStringList{"event", "event", "event", "error", "error", "event", "done"}));
    ASSERT_EQ(seen.errors.size(), 2);
    EXPECT_EQ(seen.errors[0].code, "LOST");
    EXPECT_EQ(seen.errors[0].message, "Signal lost");
    EXPECT_EQ(seen.errors[0].details, 9);
    EXPECT_EQ(seen.errors[1].code, "BROKEN");
    EXPECT_FALSE(seen.errors[1].details.isValid());
    EXPECT_FALSE(subscription->isActive());

    // A stream that ended by itself has nothing left to cancel.
    subscription.reset();
    drainEvents();
    EXPECT_EQ(cancels, 0);
}

TEST_F(Channels, CancelStopsTheStreamAndTellsTheHost) {
    std::optional<EventSink> sink;
    QVariantList cancelArguments;
    EventChannel(host, kChannel)
        .setStreamHandler({[&](const QVariant&, EventSink s) -> std::optional<PlatformError> {
                               sink = s;
                               s.success(1);
                               return std::nullopt;
                           },
                           [&](const QVariant& arguments) -> std::optional<PlatformError> {
                               cancelArguments.append(arguments);
                               return std::nullopt;
                           }});
    EventChannel receiver(library, kChannel);

    auto subscription = receiver.listen("first");
    Recorder seen(*subscription);
    ASSERT_TRUE(runUntil([&] { return seen.events.size() == 1; }));
    sink->success(2); // already on its way when the listener cancels
    // No event loop runs between the sends of 2 and 3, so both meet a cancelled subscription: 2
    // was sent before the cancel, 3 before the host could hear of it. The listener keeps only 1.
    subscription->cancel();
    sink->success(3);
    ASSERT_TRUE(runUntil([&] { return cancelArguments.size() == 1; }));
    drainEvents();
    EXPECT_EQ(seen.events, QVariantList{1});
    // Cancelling is the listener's own act, so it is not reported as done; that signal is for a
    // stream the host ends or one that could not start.
    EXPECT_EQ(seen.doneCount(), 0);
    EXPECT_FALSE(subscription->isActive());
    // The cancel handler receives the arguments the stream was opened with, which tells the host
    // which listen has ended.
    EXPECT_EQ(cancelArguments, QVariantList{"first"});

    // Letting go of a live subscription cancels it too.
    auto second = receiver.listen("second");
    ASSERT_TRUE(runUntil([&] { return second->isActive() && sink.has_value(); }));
    // The sink is still set from the first listen, so the wait above may pass at once; this lets
    // the second listen reach the host before its subscription goes.
    drainEvents();
    second.reset();
    ASSERT_TRUE(runUntil([&] { return cancelArguments.size() == 2; }));
    EXPECT_EQ(cancelArguments.last(), "second");
}

TEST_F(Channels, ListeningAgainHandsTheStreamToTheNewSubscription) {
    std::optional<EventSink> sink;
    int listens = 0;
    int cancels = 0;
    EventChannel(host, kChannel)
        .setStreamHandler({[&](const QVariant&, EventSink s) -> std::optional<PlatformError> {
                               sink = s;
                               ++listens;
                               return std::nullopt;
                           },
                           [&](const QVariant&) -> std::optional<PlatformError> {
                               ++cancels;
                               return std::nullopt;
                           }});
    EventChannel receiver(library, kChannel);
    auto subscription = receiver.listen();
    ASSERT_TRUE(runUntil([&] { return listens == 1; }));

    // The usual way to listen again: the new subscription exists before the old one goes.
    subscription = receiver.listen();
    // Attached to the new subscription before the event loop runs again, so nothing it reports can
    // be missed.
    Recorder seen(*subscription);
    ASSERT_TRUE(runUntil([&] { return listens == 2; }));
    sink->success("fresh");
    ASSERT_TRUE(runUntil([&] { return !seen.events.isEmpty(); }));
    EXPECT_EQ(seen.events, QVariantList{"fresh"});
    // The old subscription was destroyed after the new one had taken the stream over. Had it still
    // cancelled, it would have stopped its successor's stream.
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(subscription->isActive());

    subscription.reset();
    ASSERT_TRUE(runUntil([&] { return cancels == 1; }));
}

TEST_F(Channels, ListenThatNobodyServesOrThatIsRefusedIsAnError) {
    auto unserved = EventChannel(library, QStringLiteral("parvolan/nobody")).listen();
    Recorder unservedSeen(*unserved);
    ASSERT_TRUE(runUntil([&] { return unservedSeen.doneCount() == 1; }));
    // A listen without a handler reports an error and then ends, so a listener waiting for done is
    // not left hanging.
    EXPECT_EQ(unservedSeen.log, (QStringList{"error", "done"}));
    EXPECT_FALSE(unserved->isActive());

    // An error returned from the listen handler refuses the stream, and its code and message reach
    // the listener through the error signal.
    EventChannel(host, kChannel).setStreamHandler({[](const QVariant&, EventSink) -> std::optional<PlatformError> {
                                                       return PlatformError{"DENIED", "No access", {}};
                                                   },
                                                   {}});
    auto refused = EventChannel(library, kChannel).listen();
    Recorder refusedSeen(*refused);
    ASSERT_TRUE(runUntil([&] { return !refusedSeen.errors.isEmpty(); }));
    EXPECT_EQ(refusedSeen.errors[0].code, "DENIED");
    EXPECT_EQ(refusedSeen.errors[0].message, "No access");
}

TEST_F(Channels, ByteChannelCarriesRawBytesBothWays) {
    // Starts with a zero byte, hence the explicit length, and holds bytes that are not valid text.
    // With the 70000 letters it is 70004 bytes long, more than a 16-bit length can express.
    QByteArray payload("\x00\xff\x01\x80", 4);
    payload += QByteArray(70000, 'f');

    ByteChannel(host, kChannel).setHandler([](const QByteArray& message, BinaryReply reply) {
        QByteArray reversed = message;
        std::reverse(reversed.begin(), reversed.end());
        reply(reversed);
    });
    // Optional because an empty answer is valid, as the end of this test shows; an empty array
    // alone could not be told from no answer yet.
    std::optional<QByteArray> answer;
    ByteChannel(library, kChannel).send(payload, [&](const QByteArray& r) { answer = r; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    QByteArray expected = payload;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(*answer, expected);

    QByteArray atLibrary;
    ByteChannel(library, QStringLiteral("parvolan/frames")).setHandler([&](const QByteArray& m, BinaryReply) {
        atLibrary = m;
    });
    ByteChannel(host, QStringLiteral("parvolan/frames")).send(payload);
    ASSERT_TRUE(runUntil([&] { return !atLibrary.isEmpty(); }));
    EXPECT_EQ(atLibrary, payload);

    // Nobody listening, or a handler that lets the reply go: an empty answer.
    std::optional<QByteArray> unhandled;
    ByteChannel(library, QStringLiteral("parvolan/nobody")).send(payload, [&](const QByteArray& r) { unhandled = r; });
    ASSERT_TRUE(runUntil([&] { return unhandled.has_value(); }));
    EXPECT_TRUE(unhandled->isEmpty());
    std::optional<QByteArray> dropped;
    // The handler installed above for parvolan/frames takes the message but never uses its reply,
    // so the reply is dropped when the handler returns and the sender gets empty bytes.
    ByteChannel(library, QStringLiteral("parvolan/frames")).send(payload, [&](const QByteArray& r) { dropped = r; });
    ASSERT_TRUE(runUntil([&] { return dropped.has_value(); }));
    EXPECT_TRUE(dropped->isEmpty());
}
