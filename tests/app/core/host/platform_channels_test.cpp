/*
 * Checks that a call to the host gives the host's answer when there is one and the caller's
 * fallback in every other case tried here, without an exception getting out. Each test sets a
 * handler on the host end of an in-process messenger, sends a call through the library end and
 * compares what comes back. The fixture installs that library end before each test and removes it
 * afterwards, because the installed pointer is shared by the process.
 */
#include "app/core/host/platform_channels.h"

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

const QString kChannel = QStringLiteral("parvolan/test");

class PlatformChannelsTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformChannels::install(&messenger.libraryEnd()); }
    void TearDown() override { PlatformChannels::install(nullptr); }

    toolkit::Messenger messenger;
    // Built from the messenger's host end, so it has to stay declared after messenger; it is then
    // also destroyed first.
    toolkit::MethodChannel host{messenger.hostEnd(), kChannel};
};

// Runs callOrUnavailable to its end. A failure escaping it is caught in a coroutine and reported:
// a task that fails while a blocking wait runs it would otherwise never end that wait.
QCoro::Task<QVariant> failureAsText(QCoro::Task<QVariant> task) {
    try {
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        co_return QStringLiteral("escaped: ") + QString::fromUtf8(e.what());
    }
}

// Blocks until the call is answered. An exception that escaped would come back as text starting
// with "escaped: ", which then fails the caller's comparison.
QVariant call(const QString& method, const QVariant& arguments, const QVariant& fallback) {
    return await(failureAsText(callOrUnavailable(kChannel, method, arguments, fallback)));
}

// The fallbacks services pass: "nothing", "no" and "none".
const QVariant kFallbacks[] = {QVariant(), false, QVariantList{}};

} // namespace

TEST_F(PlatformChannelsTest, AnswersTheHostsValue) {
    host.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        result.success(QVariantMap{{"method", call.method}, {"echo", call.arguments}});
    });
    const QVariant answer = call("getVolume", QVariantMap{{"device", 2}}, false);
    EXPECT_EQ(answer, (QVariantMap{{"method", "getVolume"}, {"echo", QVariantMap{{"device", 2}}}}));

    // A host answering "nothing" is an answer too, not the fallback.
    host.setMethodCallHandler([](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(); });
    // The fallback is a non-empty list, so an invalid variant can only have come from the host.
    EXPECT_FALSE(call("clear", {}, QVariantList{"fallback"}).isValid());
}

TEST_F(PlatformChannelsTest, MissingHandlerOrHostErrorAnswersTheFallback) {
    const struct {
        const char* name;
        toolkit::MethodCallHandler handler;
    } hosts[] = {
        {"no handler", {}},
        {"not implemented", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.notImplemented(); }},
        {"error", [](const toolkit::MethodCall&, toolkit::MethodResult r) { r.error("UNAVAILABLE", "No device"); }},
    };
    for (const auto& h : hosts) {
        host.setMethodCallHandler(h.handler);
        for (const QVariant& fallback : kFallbacks) {
            SCOPED_TRACE(std::string(h.name) + " / " + (fallback.isValid() ? fallback.typeName() : "null"));
            const QVariant answer = call("probe", {}, fallback);
            // The type is compared on its own because QVariant compares numbers of different types
            // by value: a false that came back as the integer 0 would still be equal.
            EXPECT_EQ(answer.metaType(), fallback.metaType());
            EXPECT_EQ(answer, fallback);
        }
    }
}

TEST_F(PlatformChannelsTest, WithoutAHostEveryCallAnswersTheFallback) {
    bool reached = false;
    // This handler stays set on the host end, so a call that still got through would answer 1 and
    // set the flag.
    host.setMethodCallHandler([&](const toolkit::MethodCall&, toolkit::MethodResult r) {
        reached = true;
        r.success(1);
    });
    PlatformChannels::install(nullptr);
    EXPECT_EQ(PlatformChannels::messenger(), nullptr);
    for (const QVariant& fallback : kFallbacks) {
        const QVariant answer = call("probe", {}, fallback);
        EXPECT_EQ(answer.metaType(), fallback.metaType());
        EXPECT_EQ(answer, fallback);
    }
    // A message that was queued rather than dropped would be delivered here, so the flag is read
    // only afterwards.
    parvolan::test::drainEvents();
    EXPECT_FALSE(reached);
}
