// A computer without a sound server is an ordinary one: the audio channel answers, says so,
// and nothing waits or spins.

#include "host/velk_audio.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

using namespace parvolan;

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(NoSoundServerTest, TheChannelSaysThereIsNoSoundAndEveryStartFailsAtOnce) {
    // A runtime folder with no server's socket in it.
    const QString empty = test::sandboxRoot() + QStringLiteral("/no-sound");
    QDir().mkpath(empty);
    const QByteArray kept = qgetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(empty));
    {
        toolkit::Messenger messenger;
        QStringList logged;
        VelkAudio::Options options;
        options.log = [&](const QString& line) { logged.append(line); };
        VelkAudio audio(messenger.hostEnd(), std::move(options));
        toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
        const auto failure = [&](const QString& method, const QVariantMap& arguments) {
            try {
                test::await(channel.call(method, arguments));
            } catch (const toolkit::PlatformException& e) {
                return std::make_pair(e.code(), e.message());
            }
            return std::make_pair(QString(), QString());
        };

        QElapsedTimer answered;
        answered.start();
        const QVariantMap status = test::await(channel.call(QStringLiteral("status"))).toMap();
        EXPECT_EQ(status.value(QStringLiteral("systemAudio")), QVariant(false));
        EXPECT_EQ(status.value(QStringLiteral("virtualMic")), QVariant(QStringLiteral("unsupported")));
        EXPECT_EQ(status.value(QStringLiteral("fastPlay")), QVariant(true));
        EXPECT_EQ(status.size(), 8);
        EXPECT_EQ(failure(QStringLiteral("openPlayer"), {{QStringLiteral("id"), QStringLiteral("a")}}),
                  std::make_pair(QStringLiteral("player_failed"), QStringLiteral("No sound server")));
        EXPECT_EQ(failure(QStringLiteral("startCapture"), {}),
                  std::make_pair(QStringLiteral("capture_failed"), QStringLiteral("No microphone")));
        EXPECT_EQ(failure(QStringLiteral("startCapture"), {{QStringLiteral("source"), QStringLiteral("system")}}).first,
                  QStringLiteral("capture_failed"));
        EXPECT_EQ(test::await(channel.call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 1}, {QStringLiteral("peer"), QStringLiteral("P")}})),
                  QVariant(false));
        EXPECT_LT(answered.elapsed(), 2000); // a liveness bound: nothing waited for a server
        // Said once, not once per try.
        EXPECT_EQ(logged.count(QStringLiteral("VelkAudio: no sound server here")), 1);

        // Idle, the program costs nothing: no thread retries or polls.
        const double before = processCpuSeconds();
        test::runUntil([] { return false; }, 500);
        EXPECT_LT(processCpuSeconds() - before, 0.05);
        // A method outside the table is not implemented.
        EXPECT_THROW(test::await(channel.call(QStringLiteral("nope"))), toolkit::MissingPluginException);
    }
    if (kept.isNull())
        qunsetenv("PIPEWIRE_RUNTIME_DIR");
    else
        qputenv("PIPEWIRE_RUNTIME_DIR", kept);
}

} // namespace
