/*
 * Checks the main window's calls in both directions against a fake host on the other end of a
 * messenger. Outgoing operations are listed in one table and run against hosts that answer, answer
 * oddly, fail or are not there. Incoming, the full-screen callback first gets the state asked for
 * when it is set and then the changes the host reports. The window functions are static, so the
 * callback is shared state that has to be cleared between tests.
 */
#include "app/platform/velk_window.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

const QString kChannel = QStringLiteral("parvolan/window");

using Call = std::pair<QString, QVariant>;

// Gives a task without a result the same type as a question, so both fit one table. The invalid
// value stands for "no answer".
QCoro::Task<QVariant> nothing(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return QVariant();
}

// Wraps a yes or no answer, so a question yields a valid Boolean even when the answer is false.
QCoro::Task<QVariant> flag(QCoro::Task<bool> task) {
    co_return QVariant(co_await std::move(task));
}

// Runs an operation to its end; a failure is caught inside a coroutine and rethrown here, since
// a task failing under a blocking wait would otherwise never end that wait.
QCoro::Task<std::pair<QVariant, std::exception_ptr>> settled(QCoro::Task<QVariant> task) {
    try {
        co_return {co_await std::move(task), nullptr};
    } catch (...) {
        co_return {QVariant(), std::current_exception()};
    }
}

// Waits for the pair from `settled`, which does not fail itself, and throws the stored exception
// again in the caller, where `EXPECT_NO_THROW` can see it.
QVariant outcomeOf(QCoro::Task<QVariant>&& task) {
    auto [value, failure] = await(settled(std::move(task)));
    if (failure)
        std::rethrow_exception(failure);
    return value;
}

// Every outgoing operation, what it must send, and whether it answers a flag.
struct Operation {
    const char* name;
    // A function rather than a task, because the same row is run again for each host or answer and
    // needs a fresh call every time.
    std::function<QCoro::Task<QVariant>()> run;
    // The method name on the channel can differ from the function's: `close` sends "performClose".
    Call sent;
    // Decides what a quiet failure looks like: false for a question, an invalid value for the
    // rest.
    bool question = false;
};

// Built on first use and shared by the two tests that loop over it, so an operation added here is
// checked against good and failing hosts alike.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"attention", [] { return nothing(VelkWindow::attention()); }, {"attention", {}}},
        {"close", [] { return nothing(VelkWindow::close()); }, {"performClose", {}}},
        {"titleBarDoubleClick", [] { return nothing(VelkWindow::titleBarDoubleClick()); },
         {"titleBarDoubleClick", {}}},
        {"startDrag", [] { return nothing(VelkWindow::startDrag()); }, {"startDrag", {}}},
        {"setTitle", [] { return nothing(VelkWindow::setTitle(QStringLiteral("Reports – Q3"))); },
         {"setTitle", QVariantMap{{"title", QStringLiteral("Reports – Q3")}}}},
        {"keyIsElsewhere", [] { return flag(VelkWindow::keyIsElsewhere()); }, {"keyIsElsewhere", {}}, true},
        {"nativeEdit", [] { return flag(VelkWindow::nativeEdit(QStringLiteral("paste"))); },
         {"nativeEdit", QVariantMap{{"action", "paste"}}}, true},
    };
    return all;
}

// Holds the fake host and the list of calls it received. Tests that need an answer install it
// themselves, since the answer is what varies.
class VelkWindowTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformChannels::install(&messenger.libraryEnd()); }
    // The callback lives outside the fixture and refers to a list local to a test, so it must not
    // stay set for the next one.
    void TearDown() override {
        VelkWindow::setOnFullScreen({});
        PlatformChannels::install(nullptr);
    }

    // A fake main window that records each call and answers it with `answer`.
    void hostAnswers(std::function<void(const toolkit::MethodCall&, toolkit::MethodResult)> answer) {
        // The call is noted before it is answered, so it is recorded whatever the answer is.
        // `answer` is captured by value because the handler outlives this function's parameter.
        host.setMethodCallHandler([this, answer](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            calls.append({call.method, call.arguments});
            answer(call, result);
        });
    }

    // What the library answers to a call from the host. Taken through the callback form, so that
    // an unanswered call is an outcome here, not an exception thrown out of a blocking wait.
    toolkit::MethodOutcome hostSends(const QString& method, const QVariant& argument) {
        std::optional<toolkit::MethodOutcome> outcome;
        host.invokeMethod(method, argument, [&](toolkit::MethodOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // The answer may arrive before everything the call set off has run, so the remaining
        // events are handled before a test looks at its reports.
        drainEvents();
        // A wait that ran out has already failed the test. This value just lets it go on.
        return outcome.value_or(toolkit::NotImplemented{});
    }

    // True for a successful answer without a value. An unimplemented method or an error holds
    // another type, so `get_if` gives null and the result is false.
    static bool answeredNothing(const toolkit::MethodOutcome& outcome) {
        const auto* value = std::get_if<QVariant>(&outcome);
        return value && !value->isValid();
    }

    // Sets a full-screen callback that collects what it hears.
    static void listen(QList<bool>& reports) {
        VelkWindow::setOnFullScreen([&reports](bool fullScreen) { reports.append(fullScreen); });
    }

    // Must come before `host`, which takes its end on construction.
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), kChannel};
    QList<Call> calls;
};

} // namespace

TEST_F(VelkWindowTest, SendsEachMethodAndAnswersOnlyAnExactTrue) {
    // Only a Boolean true counts as yes; a missing or odd answer is no.
    const QVariant answers[] = {true, false, QVariant(), 1, QStringLiteral("true")};
    for (const QVariant& answer : answers) {
        hostAnswers([answer](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(answer); });
        for (const Operation& op : operations()) {
            SCOPED_TRACE(std::string(op.name) + " answered " + answer.toString().toStdString());
            // Emptied for each operation, so the comparison below also proves that exactly one
            // call was sent.
            calls.clear();
            const QVariant result = outcomeOf(op.run());
            EXPECT_EQ(calls, QList<Call>{op.sent});
            if (op.question)
                EXPECT_EQ(result, QVariant(answer.typeId() == QMetaType::Bool && answer.toBool()));
            else
                EXPECT_FALSE(result.isValid());
        }
    }
}

TEST_F(VelkWindowTest, MissingOrFailingHostIsQuietAndAnswersFalse) {
    const struct {
        const char* name;
        toolkit::MethodCallHandler handler;
        bool installed;
    } hosts[] = {
        {"no host installed", {}, false},
        {"no handler", {}, true},
        {"not implemented", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.notImplemented(); }, true},
        {"host error", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.error("WINDOW_GONE", "No window"); },
         true},
    };
    for (const auto& h : hosts) {
        // Replaces what `SetUp` installed. The first row takes the whole channel away, while the
        // second keeps it but has nobody listening.
        PlatformChannels::install(h.installed ? &messenger.libraryEnd() : nullptr);
        host.setMethodCallHandler(h.handler);
        for (const Operation& op : operations()) {
            SCOPED_TRACE(std::string(h.name) + " / " + op.name);
            QVariant result;
            EXPECT_NO_THROW(result = outcomeOf(op.run()));
            // The two values are not interchangeable: `QVariant(false)` is valid, `QVariant()` is
            // not.
            EXPECT_EQ(result, op.question ? QVariant(false) : QVariant());
        }
    }
}

TEST_F(VelkWindowTest, NativeEditAnswersWhatTheHostDid) {
    // Like the real window: only the five known commands can be taken by a native view.
    const QStringList known = {"copy", "cut", "paste", "selectAll", "undo"};
    // The answer depends on the action received, so a name that was altered on the way would show
    // up as a wrong result.
    hostAnswers([known](const toolkit::MethodCall& call, toolkit::MethodResult r) {
        r.success(known.contains(call.argumentMap().value("action").toString()));
    });
    for (const QString& action : known)
        EXPECT_TRUE(await(VelkWindow::nativeEdit(action))) << action.toStdString();
    // "Paste" differs from a known command in case alone. It must reach the host as written, since
    // a library that lowered it would get true.
    for (const QString action : {"bold", "", "Paste"})
        EXPECT_FALSE(await(VelkWindow::nativeEdit(action))) << action.toStdString();
}

TEST_F(VelkWindowTest, FullScreenHearsTheCurrentStateThenEachChange) {
    hostAnswers([](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(true); });
    QList<bool> reports;
    listen(reports);
    // The first report comes from the answer to a question, so it arrives later and not inside
    // `listen`.
    ASSERT_TRUE(runUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports, QList<bool>{true});
    EXPECT_EQ(calls, (QList<Call>{{"isFullScreen", {}}}));

    const struct {
        const char* name;
        QString method;
        QVariant argument;
        // Empty means that the callback must not be called at all, which is different from hearing
        // false.
        std::optional<bool> heard;
    } incoming[] = {
        {"left", "fullScreen", false, false},
        {"entered", "fullScreen", true, true},
        {"missing argument", "fullScreen", {}, false},
        {"text argument", "fullScreen", QStringLiteral("true"), false},
        {"number argument", "fullScreen", 1, false},
        {"other method", "zoomed", true, std::nullopt},
    };
    for (const auto& in : incoming) {
        SCOPED_TRACE(in.name);
        // Leaves just what this call causes. The report of the row before would otherwise be
        // compared as well.
        reports.clear();
        // While a callback is set, even an unknown method such as "zoomed" gets an empty success
        // instead of "not implemented".
        EXPECT_TRUE(answeredNothing(hostSends(in.method, in.argument)));
        // Compared as standard vectors: Qt's comparison of two empty lists passes a null
        // pointer to memcmp, which the undefined-behaviour checker rightly refuses.
        const std::vector<bool> heard(reports.cbegin(), reports.cend());
        EXPECT_EQ(heard, in.heard ? std::vector<bool>{*in.heard} : std::vector<bool>{});
    }
    EXPECT_EQ(calls.size(), 1) << "the state is asked for once, when the callback is set";
}

// An answer without a value is still an answer and is heard as false. A missing handler or an
// error gives no state, so nothing is heard.
TEST_F(VelkWindowTest, FullScreenStateAnswerOrItsFailure) {
    const struct {
        const char* name;
        toolkit::MethodCallHandler handler;
        QList<bool> heard;
    } hosts[] = {
        {"full screen", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(true); }, {true}},
        {"windowed", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(false); }, {false}},
        {"null answer", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(); }, {false}},
        {"no handler", {}, {}},
        {"host error", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.error("WINDOW_GONE"); }, {}},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        host.setMethodCallHandler(h.handler);
        QList<bool> reports;
        listen(reports);
        // Waiting for a report would not work here, because two of the rows expect none.
        drainEvents();
        EXPECT_EQ(reports, h.heard);
        // A failed question does not stop the listening.
        EXPECT_TRUE(answeredNothing(hostSends("fullScreen", true)));
        // The host's later report is added to what the answer gave: the windowed row ends as
        // false, true.
        EXPECT_EQ(reports, h.heard + QList<bool>{true});
        // `reports` ends with this pass of the loop and the callback refers to it, so the callback
        // is removed first.
        VelkWindow::setOnFullScreen({});
    }
}

TEST_F(VelkWindowTest, SettingTheCallbackAgainReplacesIt) {
    hostAnswers([](const toolkit::MethodCall&, toolkit::MethodResult r) { r.success(true); });
    QList<bool> first;
    QList<bool> second;
    listen(first);
    listen(second); // before the first answer arrives
    ASSERT_TRUE(runUntil([&] { return !second.isEmpty(); }));
    // Gives the first question's answer time to arrive. Without this the empty `first` below would
    // prove little.
    drainEvents();
    // Each setting asks for the state again, even though the first answer is then ignored.
    EXPECT_EQ(calls.size(), 2);
    EXPECT_TRUE(first.isEmpty()) << "a replaced callback hears nothing, not even its own late answer";
    EXPECT_EQ(second, QList<bool>{true});

    EXPECT_TRUE(answeredNothing(hostSends("fullScreen", false)));
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, (QList<bool>{true, false}));

    // An empty callback stops listening and asks nothing.
    VelkWindow::setOnFullScreen({});
    // With no callback the library no longer handles the channel, so the host now gets "not
    // implemented" where it got an empty success before.
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(hostSends("fullScreen", true)));
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(second, (QList<bool>{true, false}));
}
