// The processor time of one capture stage (the microphone, fed a tone) and of one low-latency
// player (fed 480-frame packets every 10 ms), each for a while on its own, beside pw-loopback
// carrying the same microphone to the speaker for as long: milliseconds of CPU per minute of
// sound. Ours is this process's time (its PipeWire data thread runs our cycles) less what it
// takes idle; pw-loopback's is read from /proc. Printed, never asserted. Run in a private sound
// server (scripts/bench starts one: tests/support/private_pipewire.sh).
//   sound_cpu_bench [seconds]

#include "host/audio/audio_capture.h"
#include "host/audio/audio_devices.h"
#include "host/audio/fast_player.h"
#include "host/audio/sound_server.h"
#include "bench/sound_connect.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace parvolan::sound;

namespace {

double ownCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// User and system time of another process, from the 14th and 15th fields of its stat line.
double processCpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A 1 kHz tone played into the test microphone's feed by pw-play, for `seconds` and a margin.
QProcess* feedMicrophone(double seconds) {
    auto* player = new QProcess;
    player->start(QStringLiteral("pw-cat"),
                  {QStringLiteral("--playback"), QStringLiteral("--target"), QStringLiteral("test-microphone-feed"),
                   QStringLiteral("--rate"), QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("1"),
                   QStringLiteral("--format"), QStringLiteral("s16"), QStringLiteral("-")});
    player->waitForStarted(5000);
    QByteArray sound;
    const auto frames = static_cast<qsizetype>((seconds + 2) * 48000);
    sound.resize(frames * 2);
    for (qsizetype i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(16000 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000)),
                                sound.data() + 2 * i);
    player->write(sound);
    player->closeWriteChannel();
    return player;
}

void end(QProcess* process) {
    process->terminate();
    if (!process->waitForFinished(5000))
        process->kill();
    process->waitForFinished(5000);
    delete process;
}

void print(const char* name, double ours, double theirs, double seconds) {
    const double perMinute = 60.0 / seconds;
    std::printf("bench: %s CPU: ours %.1f ms per minute, pw-loopback %.1f ms per minute, ratio %.2f\n", name,
                ours * perMinute, theirs * perMinute, theirs > 0 ? ours / theirs : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const auto log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    SoundServer server(log);
    AudioDevices devices(server);
    if (!parvolan::bench::connectSound(server)) {
        std::fprintf(stderr, "sound_cpu_bench: no sound server\n");
        return 77;
    }

    // What this process takes doing nothing, so that only the stage's and the player's work counts.
    double before = ownCpuMs();
    sleepSeconds(seconds / 4);
    const double idlePerSecond = (ownCpuMs() - before) / (seconds / 4);

    QProcess* feed = feedMicrophone(seconds * 3);
    sleepSeconds(0.5);

    std::atomic<qint64> delivered{0};
    std::unique_ptr<MicCapture> capture;
    try {
        CaptureStage::Options options;
        options.log = log;
        capture = MicCapture::create(server, devices, [&](const QByteArray& samples) { delivered += samples.size(); },
                                     std::move(options));
    } catch (const CaptureError& failure) {
        std::fprintf(stderr, "sound_cpu_bench: no capture (%s)\n", qPrintable(failure.description()));
        return 1;
    }
    sleepSeconds(0.5);
    before = ownCpuMs();
    sleepSeconds(seconds);
    const double stageMs = ownCpuMs() - before - idlePerSecond * seconds;
    capture->stop();
    capture.reset();
    if (delivered.load() == 0)
        std::fprintf(stderr, "sound_cpu_bench: the capture delivered nothing\n");

    QString error;
    std::unique_ptr<VelkFastPlayer> player = VelkFastPlayer::create(server, 2, {}, 1.0f, false, &error);
    if (!player) {
        std::fprintf(stderr, "sound_cpu_bench: no low-latency player (%s)\n", qPrintable(error));
        return 1;
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        auto next = std::chrono::steady_clock::now();
        std::uint32_t position = 0;
        QByteArray packet(12 + 480 * 4, 0);
        packet[1] = 2;
        qToBigEndian<quint16>(480, packet.data() + 2);
        qToBigEndian<quint32>(2000, packet.data() + 8);
        while (feeding.load()) {
            for (int f = 0; f < 480; ++f) {
                const auto s = static_cast<qint16>(16000 * std::sin(2 * std::numbers::pi * 1000.0 * (position + f) / 48000));
                qToLittleEndian<qint16>(s, packet.data() + 12 + 4 * f);
                qToLittleEndian<qint16>(s, packet.data() + 14 + 4 * f);
            }
            qToBigEndian<quint32>(position, packet.data() + 4);
            player->write(packet);
            position += 480;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    sleepSeconds(0.5);
    before = ownCpuMs();
    sleepSeconds(seconds);
    const double playerMs = ownCpuMs() - before - idlePerSecond * seconds;
    feeding = false;
    feeder.join();
    player.reset();

    // The reference: the microphone to the speaker by PipeWire's own loopback, 128-frame cycles.
    QProcess loopback;
    loopback.start(QStringLiteral("pw-loopback"), {QStringLiteral("-C"), QStringLiteral("test-microphone"),
                                                    QStringLiteral("-P"), QStringLiteral("test-speaker"),
                                                    QStringLiteral("--latency"), QStringLiteral("3")});
    if (!loopback.waitForStarted(5000)) {
        std::fprintf(stderr, "sound_cpu_bench: pw-loopback did not start\n");
        return 1;
    }
    sleepSeconds(1);
    const double startMs = processCpuMs(loopback.processId());
    sleepSeconds(seconds);
    const double loopbackMs = processCpuMs(loopback.processId()) - startMs;
    loopback.terminate();
    loopback.waitForFinished(5000);
    end(feed);

    print("capture stage", stageMs, loopbackMs, seconds);
    print("low-latency player", playerMs, loopbackMs, seconds);
    return 0;
}
