/*
 * Checks the order in which the host starts up, and how an answer worked out on another thread
 * comes back over a method channel. The start tests give HostApplication a recording library entry
 * and a step callback that append to one shared list, so the list shows how the host's steps and
 * the library's start interleave. The last test joins both ends of a Messenger and asks for each
 * kind of outcome in turn, running events until the answer is there.
 */
#include "host/host_application.h"
#include "host/main_window.h"
#include "host/native_registry.h"
#include "host/velk_answer.h"
#include "tests/support/test_env.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// File-wide because the entry is a plain function and cannot capture; SetUp() clears it so that
// one test's steps do not leak into the next.
QStringList steps;
// Not owned: it points at the handle the host passed in, so it is read only while that host is
// still in scope.
const toolkit::EngineHandle* lastEngine = nullptr;

int recordingEntry(const toolkit::EngineHandle* engine) {
    lastEngine = engine;
    steps << QStringLiteral("library entry");
    return 0;
}

class HostStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        steps.clear();
        lastEngine = nullptr;
    }
};

TEST_F(HostStartupTest, MakesTheWindowThenFeaturesThenItsChannelThenTheLibrary) {
    HostApplication host({QStringLiteral("parvolan"), QStringLiteral("--extra")}, recordingEntry,
                         [](const QString& step) { steps << step; });
    ASSERT_EQ(host.start(), 0);

    QStringList expected{QStringLiteral("window")};
    // Built from the host's own feature table, so a new feature with a make function is expected
    // here without editing the test; entries without one report no step.
    for (const auto& feature : VelkNative::order()) {
        if (feature.make)
            expected << feature.name;
    }
    // "library entry" comes from recordingEntry and "library" from the host, so their order shows
    // that the host reports the library only after calling its entry.
    expected << QStringLiteral("parvolan/window") << QStringLiteral("native_video_thumbnail") << QStringLiteral("library entry") << QStringLiteral("library")
             << QStringLiteral("shown");
    EXPECT_EQ(steps, expected);
    ASSERT_NE(lastEngine, nullptr);
    EXPECT_EQ(lastEngine->view, &host.window());
    EXPECT_EQ(lastEngine->messenger, &host.messenger().libraryEnd());
    // The program name is dropped; the library gets what follows it.
    EXPECT_EQ(lastEngine->arguments, QStringList{QStringLiteral("--extra")});
    EXPECT_TRUE(host.window().isVisible());
}

TEST_F(HostStartupTest, AStartAtLoginKeepsTheWindowHiddenAndTheLibraryRunning) {
    HostApplication host({QStringLiteral("parvolan"), QString::fromUtf8(kStartedAtLoginArgument)}, recordingEntry,
                         [](const QString& step) { steps << step; });
    ASSERT_EQ(host.start(), 0);
    EXPECT_TRUE(host.startedAtLogin());
    EXPECT_TRUE(steps.contains(QStringLiteral("library entry")));
    EXPECT_EQ(steps.last(), QStringLiteral("hidden at login"));
    EXPECT_FALSE(host.window().isVisible());
    // The login argument is meant for the host and is taken out before the library sees the rest.
    EXPECT_FALSE(lastEngine->arguments.contains(QString::fromUtf8(kStartedAtLoginArgument)));
    // The window channel answers even while hidden.
    toolkit::MethodChannel window(host.messenger().libraryEnd(), QStringLiteral("parvolan/window"));
    EXPECT_EQ(test::await(window.call(QStringLiteral("isFullScreen"))), false);
}

TEST_F(HostStartupTest, ALibraryThatFailsToStartEndsTheProcessWithItsCode) {
    HostApplication host({QStringLiteral("parvolan")}, [](const toolkit::EngineHandle*) { return 3; });
    // The entry's non-zero result is passed through as the result of start(), and the window is
    // not shown.
    EXPECT_EQ(host.start(), 3);
    EXPECT_FALSE(host.window().isVisible());
}

TEST(VelkAnswerTest, WorksOffTheMainThreadAndAnswersOnIt) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/test"));
    QThread* workThread = nullptr;
    host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        // The method name is copied because `call` is only a reference and the work runs later on
        // another thread. workThread can be captured by reference: the test reads it after the
        // answer has arrived.
        velkAnswer(result, [&, method = call.method]() -> toolkit::MethodOutcome {
            workThread = QThread::currentThread();
            if (method == QLatin1String("value"))
                return QVariant(7);
            if (method == QLatin1String("nothing"))
                return QVariant();
            if (method == QLatin1String("error"))
                return toolkit::PlatformError{QStringLiteral("NOT_FOUND"), QStringLiteral("missing"), {}};
            if (method == QLatin1String("throws"))
                throw std::runtime_error("broken");
            return toolkit::NotImplemented{};
        });
    });
    toolkit::MethodChannel library(messenger.libraryEnd(), QStringLiteral("parvolan/test"));
    QThread* answerThread = nullptr;
    toolkit::MethodOutcome outcome;
    // Runs events until the answer is in, because the answer is delivered on this thread. The
    // callback writes to locals of this call, so waiting here also keeps them alive for it.
    const auto ask = [&](const QString& method) {
        bool done = false;
        library.invokeMethod(method, {}, [&](toolkit::MethodOutcome answer) {
            answerThread = QThread::currentThread();
            outcome = std::move(answer);
            done = true;
        });
        EXPECT_TRUE(test::runUntil([&] { return done; }));
    };
    ask(QStringLiteral("value"));
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(answerThread, QThread::currentThread());
    EXPECT_EQ(std::get<QVariant>(outcome), QVariant(7));
    ask(QStringLiteral("nothing"));
    // An invalid QVariant is still a success, one without a value, and stays distinct from
    // NotImplemented.
    EXPECT_FALSE(std::get<QVariant>(outcome).isValid());
    ask(QStringLiteral("error"));
    EXPECT_EQ(std::get<toolkit::PlatformError>(outcome).code, QStringLiteral("NOT_FOUND"));
    ask(QStringLiteral("throws"));
    // An exception thrown by the work becomes an error answer with this code, so the caller still
    // hears back.
    EXPECT_EQ(std::get<toolkit::PlatformError>(outcome).code, QStringLiteral("WORK_FAILED"));
    ask(QStringLiteral("other"));
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(outcome));
}

} // namespace
