// The real web file server with this computer's sound engine behind its sound socket, as the
// program wires them, for a browser test on a virtual host. The host's sound is the tests' stand-in,
// except for its capture thread: while the system sound is captured, a thread here hands a 440 Hz
// tone to the capture tap in real time, 20 ms at a time, and the served sound leaves on the
// engine's own sending thread as it does in the program. The stand-in would send fast if it were
// asked to, so only the engine can keep a browser off that road.
// It stands in for the owner at standard input (browser_test_host.h); besides the answers to
// browsers' asks, a sound question is printed as "SOUND <n> <what> <question>" and answered
// "sound <n> once|always|no", and "fast" prints "FAST <n>", how often the host was asked to send
// datagrams.
// Usage: web_sound_host PORT STATE_FOLDER   (prints "URL <address>" once it listens)

#include "app/main/sound_engine_wiring.h"
#include "tests/app/services/sound_media/sound_plane_fakes.h"
#include "tests/browser/browser_test_host.h"
#include "tests/support/two_hubs.h"
#include "toolkit/capture_tap.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using namespace parvolan;
using test::say;

constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 12000.0;
constexpr std::int64_t kChunkUs = 20'000;
constexpr int kChunkFrames = 960;

// The sound questions waiting for the line that answers them.
class SoundOwner {
public:
    Task<std::optional<QVariant>> show(OwnerQuestion question) {
        const int n = ++m_last;
        toolkit::Completer<std::optional<QVariant>> answer;
        m_waiting.emplace(n, answer);
        say(QStringLiteral("SOUND %1 %2 %3")
                .arg(n)
                .arg(question.what.value(QStringLiteral("what")).toString(),
                     question.what.value(QStringLiteral("text")).toString()));
        std::optional<QVariant> given = co_await answer;
        co_return given;
    }
    bool answer(int n, const QString& word) {
        const auto found = m_waiting.find(n);
        if (found == m_waiting.end())
            return false;
        toolkit::Completer<std::optional<QVariant>> waiting = found->second;
        m_waiting.erase(found);
        waiting.complete(std::optional<QVariant>(word));
        return true;
    }

private:
    int m_last = 0;
    std::map<int, toolkit::Completer<std::optional<QVariant>>> m_waiting;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: web_sound_host PORT STATE_FOLDER\n", stderr);
        return 2;
    }
    const QString state = QString::fromLocal8Bit(argv[2]);
    // Outlives the desk that hands it questions.
    SoundOwner owner;
    // This computer's hub and owner desk, as the composition root makes them; it joins no device.
    test::Device computer(state + QStringLiteral("/computer"), QStringLiteral("Desk"), 47121, 47122, nullptr);

    auto host = std::make_unique<test::RecordingAudioIO>();
    test::RecordingAudioIO* const io = host.get();
    io->hardware.mic = QStringLiteral("granted");
    io->hardware.systemAudio = true;
    io->hardware.speaker = true;
    io->hardware.fastPlay = true;
    io->hardware.fastSend = true;
    io->hardware.fastUdp = true;
    io->place = FastUdpPlace{47130, {QStringLiteral("10.77.0.1")}};
    toolkit::CaptureTap tap;
    const std::unique_ptr<SoundEngineParts> sound = startSoundEngine(
        *computer.hub, *computer.settings, *computer.known, computer.features->questions(),
        computer.features->soundTaker(), computer.features->soundDialBack(), std::move(host), &tap);
    sound->takeSockets();
    computer.features->questions()->answerWith(
        &owner, kSoundQuestion, [&owner](OwnerQuestion question) { return owner.show(std::move(question)); });

    // The system sound's batches come off a capture thread of their own into the tap, as the host
    // program's do: 20 ms at a time on a fixed beat, from the moment the engine captures it.
    std::atomic<bool> systemOn = false;
    std::atomic<bool> stopping = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app,
                     [&] { systemOn = io->capturing.contains(QStringLiteral("system")); });
    watch.start(5);
    std::thread capture([&tap, &systemOn, &stopping] {
        std::int64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopping) {
            next += std::chrono::microseconds(kChunkUs);
            std::this_thread::sleep_until(next);
            if (!systemOn)
                continue;
            QByteArray batch(kChunkFrames * 2 * int(sizeof(std::int16_t)), Qt::Uninitialized);
            auto* samples = reinterpret_cast<std::int16_t*>(batch.data());
            for (int f = 0; f < kChunkFrames; ++f, ++frame) {
                const auto value = std::int16_t(
                    std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * double(frame) / 48000.0)));
                samples[2 * f] = samples[2 * f + 1] = value;
            }
            tap.publish(QStringLiteral("system"), 2, batch);
        }
    });

    test::WebServerStandIns standIns(QDir(state).filePath(QStringLiteral("journal")));
    FileServerOptions options;
    options.port = static_cast<quint16>(QByteArray(argv[1]).toUInt());
    options.store = &standIns.store();
    WebFileServerParts& parts = standIns.parts();
    parts.browserSound = sound->browserSockets();
    const std::unique_ptr<FileServerService> made =
        makeWebFileServer(options, FileServerHooks{}, std::move(parts));
    FileServerService& server = *made;

    test::OwnerAtStandardInput desk(server, [&](const QStringList& words) -> std::optional<QString> {
        if (words.value(0) == u"fast")
            return QStringLiteral("FAST %1").arg(io->fastSends.size());
        if (words.value(0) == u"sound")
            return owner.answer(words.value(1).toInt(), words.value(2)) ? QStringLiteral("OK") : QStringLiteral("NO");
        return std::nullopt;
    });
    desk.serve();
    const int code = app.exec();
    stopping = true;
    capture.join();
    return code;
}
