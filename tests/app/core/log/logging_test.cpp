/*
 * Checks what a log call hands to the sink, and how a trace travels over a messenger to the host's
 * "trace" handler. The first part replaces the sink with one that collects records in the fixture.
 * The second installs a messenger, traces with and without a listener, and lets events run so that
 * the calls arrive. The sink and the messenger are set through static calls and outlive a single
 * test, so each test puts them back.
 */
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/core/log/velk_trace.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;

namespace {

class LoggingTest : public ::testing::Test {
protected:
    std::vector<LogRecord> records;
    // The sink holds a pointer to this fixture, so TearDown must replace it before the fixture is
    // destroyed, or a later log call would write into a dead vector.
    void SetUp() override {
        LoggingService::setSink([this](const LogRecord& record) { records.push_back(record); });
    }
    void TearDown() override { LoggingService::setSink({}); }
};

TEST_F(LoggingTest, LinesCarryLevelNumbersAndTheErrorOnlyWhenGiven) {
    const std::runtime_error failure("disk full");
    // Six calls are made and five records expected: the debug line must not reach the sink.
    LoggingService::debug(QStringLiteral("never written"), QStringLiteral("Tag"));
    LoggingService::info(QStringLiteral("started"), QStringLiteral("Boot"));
    LoggingService::warning(QStringLiteral("slow"), QStringLiteral("Peer"));
    LoggingService::warning(QStringLiteral("slow"), QStringLiteral("Peer"), failure);
    LoggingService::error(QStringLiteral("failed"), QStringLiteral("Peer"), QStringLiteral("timeout"));
    LoggingService::error(QStringLiteral("failed"), QStringLiteral("Peer"));

    struct Expected {
        int level;
        const char* line;
        // Filled only for an error call that was given one; a warning's exception appears in the
        // line text alone.
        std::optional<QString> error;
    };
    const std::vector<Expected> expected = {
        {800, "[Parvolan] [Boot] started", std::nullopt},
        {900, "[Parvolan] [Peer] slow", std::nullopt},
        {900, "[Parvolan] [Peer] slow | Error: disk full", std::nullopt},
        {1000, "[Parvolan] [Peer] failed | Error: timeout", QStringLiteral("timeout")},
        {1000, "[Parvolan] [Peer] failed", std::nullopt},
    };
    // Must stop the test on a mismatch, since the loop indexes records by the size of expected.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].name, QStringLiteral("Parvolan"));
        EXPECT_EQ(records[i].level, expected[i].level);
        EXPECT_EQ(records[i].line, QString::fromUtf8(expected[i].line));
        EXPECT_EQ(records[i].error, expected[i].error);
    }
}

TEST(TraceTest, ReachesTheHostInOrderAndIsHarmlessWithoutIt) {
    toolkit::Messenger messenger;
    PlatformChannels::install(&messenger.libraryEnd());
    // Sent before a handler exists. Were it held back and delivered later, it would be the first
    // entry of received below instead of "stripe 0".
    velkTrace(QStringLiteral("lanes"), QStringLiteral("nobody listens yet"));
    test::drainEvents();

    QStringList received;
    toolkit::MethodChannel audio(messenger.hostEnd(), QStringLiteral("parvolan/audio"));
    audio.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("trace"))
            received << call.arguments.toString();
        result.success();
    });
    for (int i = 0; i < 5; ++i)
        velkTrace(QStringLiteral("lanes"), QStringLiteral("stripe %1").arg(i));
    EXPECT_TRUE(test::runUntil([&] { return received.size() == 5; }));
    EXPECT_EQ(received.first(), QStringLiteral("[lanes] stripe 0"));
    EXPECT_EQ(received.last(), QStringLiteral("[lanes] stripe 4"));

    // A host that fails the call is ignored too.
    audio.setMethodCallHandler(
        [](const toolkit::MethodCall&, toolkit::MethodResult result) { result.error(QStringLiteral("bad_args")); });
    velkTrace(QStringLiteral("host"), QStringLiteral("x"));
    test::drainEvents();
    // The messenger is a local of this test, so it is uninstalled before it goes out of scope. The
    // last trace then has to return quietly with none installed.
    PlatformChannels::install(nullptr);
    velkTrace(QStringLiteral("host"), QStringLiteral("no messenger at all"));
}

} // namespace
