// A computer without a sound server is an ordinary one: the audio channel answers, says so,
// and nothing waits or spins.

#include "host/audio/sound_server.h"
#include "host/velk_audio.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace parvolan;

namespace {

// Runs the audio channel against a runtime folder without a socket, and then against a socket that
// accepts connections but stays silent. Each test points PIPEWIRE_RUNTIME_DIR at its own sandbox
// folder before it builds the VelkAudio, talks to it only through the method channel, and puts the
// variable back once the channel is gone. Processor time shows that nothing spins, and a ticking
// timer shows that nothing blocks the event loop. SilentServer takes its connections on that same
// loop, so a blocked loop would hold it up as well.
double processCpuSeconds() {
    timespec t{};
    // This clock adds up all threads of the process, so a busy background thread shows as well as
    // a busy event loop.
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
        // The inner block ends the channel and the audio object before the variable is restored.
        toolkit::Messenger messenger;
        // Declared before the audio object, which logs into it and is therefore destroyed first.
        QStringList logged;
        VelkAudio::Options options;
        options.log = [&](const QString& line) { logged.append(line); };
        VelkAudio audio(messenger.hostEnd(), std::move(options));
        toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
        // Gives the error's code and message, or two empty strings when the call succeeds, so an
        // unexpected success fails the comparison too.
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
        // True even here, although the fastPlay call further down answers false: this entry does
        // not depend on a server being there.
        EXPECT_EQ(status.value(QStringLiteral("fastPlay")), QVariant(true));
        // Pins the number of entries, so adding one to the status means changing this count.
        EXPECT_EQ(status.size(), 8);
        EXPECT_EQ(failure(QStringLiteral("openPlayer"), {{QStringLiteral("id"), QStringLiteral("a")}}),
                  std::make_pair(QStringLiteral("player_failed"), QStringLiteral("No sound server")));
        // Without a "source" the microphone is meant, as the message shows.
        EXPECT_EQ(failure(QStringLiteral("startCapture"), {}),
                  std::make_pair(QStringLiteral("capture_failed"), QStringLiteral("No microphone")));
        EXPECT_EQ(failure(QStringLiteral("startCapture"), {{QStringLiteral("source"), QStringLiteral("system")}}).first,
                  QStringLiteral("capture_failed"));
        // Unlike openPlayer and startCapture, a refused fast player is a plain false and not an
        // error.
        EXPECT_EQ(test::await(channel.call(QStringLiteral("fastPlay"), QVariantMap{{QStringLiteral("stream"), 1}, {QStringLiteral("peer"), QStringLiteral("P")}})),
                  QVariant(false));
        EXPECT_LT(answered.elapsed(), 2000); // a liveness bound: nothing waited for a server
        // Said once, not once per try.
        EXPECT_EQ(logged.count(QStringLiteral("VelkAudio: no sound server here")), 1);

        // Idle, the program costs nothing: no thread retries or polls.
        const double before = processCpuSeconds();
        // The condition is never met, so this runs the event loop for the full half second.
        test::runUntil([] { return false; }, 500);
        // A single thread spinning through that half second would use about 0.5 s; the bound is a
        // tenth of it.
        EXPECT_LT(processCpuSeconds() - before, 0.05);
        // A method outside the table is not implemented.
        EXPECT_THROW(test::await(channel.call(QStringLiteral("nope"))), toolkit::MissingPluginException);
    }
    if (kept.isNull())
        qunsetenv("PIPEWIRE_RUNTIME_DIR");
    else
        qputenv("PIPEWIRE_RUNTIME_DIR", kept);
}

// A server that takes connections and never answers them, as a hung or badly overloaded one does.
class SilentServer {
public:
    explicit SilentServer(const QString& folder) {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/pipewire-0"));
        // A socket file left by an earlier run would make bind() fail, even with nobody listening
        // on it.
        QFile::remove(QString::fromLocal8Bit(path));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed structure supplies the end
        // of the string. The folder's path has to be short enough to fit whole.
        std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0) {
            ::close(m_fd);
            // Marks the failure for listening(), and keeps the destructor from closing the
            // descriptor a second time.
            m_fd = -1;
            return;
        }
        // A listening socket becomes readable when a connection waits, so accepting needs no
        // thread and does not block the loop.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            const int taken = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0)
                m_taken.push_back(taken); // kept open, never read: the client waits for an answer
        });
    }
    ~SilentServer() {
        // The notifier goes first, while the descriptor it watches is still open.
        m_notifier.reset();
        for (const int fd : m_taken)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool listening() const { return m_fd >= 0; }
    // Counts every connection ever taken: entries stay after the client hangs up, so each new try
    // raises it by one.
    int connections() const { return static_cast<int>(m_taken.size()); }

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_taken;
};

TEST(NoSoundServerTest, AServerThatDoesNotAnswerIsWaitedForWithoutHoldingUpTheEventLoop) {
    const QString folder = test::sandboxRoot() + QStringLiteral("/silent-sound");
    SilentServer silent(folder);
    // Without a listening socket the test would only repeat the case of the missing server.
    ASSERT_TRUE(silent.listening());
    const QByteArray kept = qgetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(folder));
    {
        toolkit::Messenger messenger;
        QStringList logged;
        VelkAudio::Options options;
        options.log = [&](const QString& line) { logged.append(line); };
        VelkAudio audio(messenger.hostEnd(), std::move(options));
        toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));

        // The loop's own work while the connection is pending: a timer keeps ticking.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        std::map<QString, QVariant> answers;
        std::map<QString, int> ticksAtAnswer;
        // Returns at once, so several calls can be pending together. The method name is copied
        // into the callback, which runs after this function has returned. Answers are kept by
        // method name, so a method should be asked once per round.
        const auto ask = [&](const QString& method, const QVariantMap& arguments) {
            channel.invokeMethod(method, arguments, [&, method](const toolkit::MethodOutcome& outcome) {
                ticksAtAnswer[method] = ticks;
                // A value is kept as it is and an error as "code:message". Any other outcome
                // stores nothing, and the wait for the answers then runs out.
                if (const QVariant* value = std::get_if<QVariant>(&outcome))
                    answers[method] = *value;
                else if (const auto* error = std::get_if<toolkit::PlatformError>(&outcome))
                    answers[method] = error->code + QLatin1Char(':') + error->message;
            });
        };
        ask(QStringLiteral("status"), {});
        ask(QStringLiteral("openPlayer"), {{QStringLiteral("id"), QStringLiteral("a")}});
        ask(QStringLiteral("startCapture"), {});
        // Three times the connection's own limit leaves room for a slow machine, yet still ends if
        // an answer never comes.
        ASSERT_TRUE(test::runUntil([&] { return answers.size() == 3; }, 3 * sound::SoundServer::kConnectMs));

        // Every call waited for the one connection the first began, and the loop ran meanwhile
        // (a 2 s wait on the loop would leave the ticker at none or one).
        EXPECT_EQ(silent.connections(), 1);
        // Twenty ticks of 20 ms are about 0.4 s of running loop; a wait of 2 s gives about a
        // hundred, so a loaded machine still passes.
        for (const auto& [method, at] : ticksAtAnswer)
            EXPECT_GE(at, 20) << method.toStdString();
        // The status is answered normally even after the wait failed; only the calls that need the
        // server report errors.
        EXPECT_EQ(answers[QStringLiteral("status")].toMap().value(QStringLiteral("systemAudio")), QVariant(false));
        EXPECT_EQ(answers[QStringLiteral("openPlayer")], QVariant(QStringLiteral("player_failed:No sound server")));
        EXPECT_EQ(answers[QStringLiteral("startCapture")], QVariant(QStringLiteral("capture_failed:No microphone")));
        // Three calls shared the failed connection, and it is reported once for all of them.
        EXPECT_EQ(logged.count(QStringLiteral("VelkAudio: the sound server did not answer")), 1);

        // The next call tries again, on a connection of its own.
        answers.clear();
        ask(QStringLiteral("status"), {});
        ASSERT_TRUE(test::runUntil([&] { return answers.size() == 1; }, 3 * sound::SoundServer::kConnectMs));
        // One more than before: the failure was not remembered as final, and the old connection
        // was not used again.
        EXPECT_EQ(silent.connections(), 2);
    }
    // Null means the variable was not set at all. It is then removed, since an empty value would
    // not be the same state for later tests.
    if (kept.isNull())
        qunsetenv("PIPEWIRE_RUNTIME_DIR");
    else
        qputenv("PIPEWIRE_RUNTIME_DIR", kept);
}

} // namespace
