// A 60 s tone through the output player and through the low-latency player (128-frame cycles)
// while every core is kept busy, each beside pw-play doing the same (pw-play --latency 128 for
// the low-latency one), all heard back from the speaker's monitor with pw-record. Counted: the
// glitches heard (a 10 ms block whose phase jumped or that went silent while the tone played),
// and the players' own underrun counters; and, at the end of each tone while the load still runs,
// each player's own latency beside what PipeWire reports for its node. Printed, never asserted. Run in a private sound server
// (scripts/bench starts one: tests/support/private_pipewire.sh).
//   sound_playback_bench [seconds] [busy threads]

#include "host/audio/audio_player.h"
#include "host/audio/fast_player.h"
#include "host/audio/sound_server.h"
#include "bench/sound_connect.h"
#include "tests/host/audio/reported_path.h"
#include "tests/host/audio/tone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace parvolan::sound;
using namespace parvolan;

namespace {

constexpr int kRate = 48000;

// The player's latency beside PipeWire's own figure for its node, read now.
void printLatency(const char* name, double oursMs, const QString& node) {
    const std::optional<test::ReportedPath> path = test::reportedPath(QProcessEnvironment::systemEnvironment(), node);
    if (!path) {
        std::printf("bench: %s latency %.1f ms, PipeWire reports none for %s\n", name, oursMs, qPrintable(node));
        return;
    }
    std::printf("bench: %s latency %.1f ms, PipeWire %.1f ms (quantum %d, %.1f ms downstream)\n", name, oursMs, path->ms(),
                path->quantum, path->downstreamMs);
}
constexpr double kHz = 1000;

void writeWav(const QString& path, const QByteArray& samples) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const auto u32 = [](std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF" + u32(36 + samples.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(kRate) + u32(kRate * 4) +
               u16(4) + u16(16) + "data" + u32(samples.size()) + samples);
}

int glitches(const QByteArray& recording) {
    const auto* s = reinterpret_cast<const std::int16_t*>(recording.constData());
    const qsizetype frames = recording.size() / 4;
    std::vector<std::complex<double>> blocks;
    for (qsizetype b = 0; b + 480 <= frames; b += 480) {
        std::complex<double> sum;
        for (int i = 0; i < 480; ++i)
            sum += static_cast<double>(s[2 * (b + i)]) * std::polar(1.0, -2 * M_PI * kHz * i / kRate);
        blocks.push_back(sum * (2.0 / 480 / 32768));
    }
    std::size_t first = 0, last = blocks.size();
    while (first < last && std::abs(blocks[first]) < 0.25)
        ++first;
    while (last > first && std::abs(blocks[last - 1]) < 0.25)
        --last;
    // The first and last 50 ms are the player starting and ending, not glitches.
    first += 5;
    last = last > 5 ? last - 5 : 0;
    int count = 0;
    for (std::size_t b = first + 1; b < last; ++b) {
        const bool quiet = std::abs(blocks[b]) < 0.125;
        const double jump = std::abs(std::arg(blocks[b] * std::conj(blocks[b - 1])));
        count += quiet || jump > 0.3;
    }
    return count;
}

QProcess* start(const QString& program, const QStringList& arguments) {
    auto* process = new QProcess();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    process->waitForStarted(5000);
    return process;
}

void end(QProcess* process) {
    process->terminate();
    process->waitForFinished(10'000);
    delete process;
}

QProcess* record(const QString& path) {
    return start(QStringLiteral("pw-record"), {QStringLiteral("--target"), QStringLiteral("test-speaker"), QStringLiteral("-P"),
                                               QStringLiteral("{ stream.capture.sink = true }"), QStringLiteral("--rate"),
                                               QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("2"),
                                               QStringLiteral("--format"), QStringLiteral("s16"), path});
}

void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// The output player fed as the library feeds it: 20 ms writes whenever less than 100 ms waits.
std::pair<int, std::uint64_t> outputPlayer(SoundServer& server, const QByteArray& sound, const QString& path) {
    QString error;
    auto player = AudioPlayer::create(server, 2, {}, &error);
    if (!player) {
        std::fprintf(stderr, "sound_playback_bench: no player (%s)\n", qPrintable(error));
        return {-1, 0};
    }
    QProcess* recorder = record(path);
    spin(300);
    qsizetype at = 0;
    while (at < sound.size()) {
        int ahead = player->write({});
        while (ahead < 4800 && at < sound.size()) {
            ahead = player->write(sound.mid(at, 960 * 4));
            at += 960 * 4;
        }
        QThread::msleep(5);
    }
    printLatency("output player", player->latencyMs().value_or(-1), QStringLiteral("parvolan-player"));
    spin(300);
    end(recorder);
    const std::uint64_t underruns = player->underruns();
    player.reset();
    return {glitches(test::wavData(path)), underruns};
}

// The low-latency player fed 480-frame packets every 10 ms by a thread of its own, as the cable's
// reader hands them over.
std::pair<int, std::uint64_t> fastPlayer(SoundServer& server, const QByteArray& sound, const QString& path) {
    QString error;
    auto player = VelkFastPlayer::create(server, 2, {}, 1.0f, false, &error);
    if (!player) {
        std::fprintf(stderr, "sound_playback_bench: no low-latency player (%s)\n", qPrintable(error));
        return {-1, 0};
    }
    QProcess* recorder = record(path);
    spin(300);
    std::thread feeder([&] {
        auto next = std::chrono::steady_clock::now();
        std::uint32_t position = 0;
        for (qsizetype at = 0; at < sound.size(); at += 480 * 4) {
            QByteArray packet(12, 0);
            packet[1] = 2;
            const QByteArray samples = sound.mid(at, 480 * 4);
            qToBigEndian<quint16>(static_cast<quint16>(samples.size() / 4), packet.data() + 2);
            qToBigEndian<quint32>(position, packet.data() + 4);
            qToBigEndian<quint32>(2000, packet.data() + 8);
            player->write(packet + samples);
            position += 480;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    feeder.join();
    printLatency("low-latency player", player->outputMs(), QStringLiteral("parvolan-fast-player"));
    spin(300);
    end(recorder);
    const QVariantList stats = player->stats();
    player.reset();
    return {glitches(test::wavData(path)), static_cast<std::uint64_t>(stats.value(6).toDouble())};
}

int reference(const QString& wav, const QString& path, const QStringList& extra) {
    QProcess* recorder = record(path);
    spin(300);
    QProcess* player = start(QStringLiteral("pw-play"), extra + QStringList{wav});
    player->waitForFinished(-1);
    delete player;
    spin(300);
    end(recorder);
    return glitches(test::wavData(path));
}

void print(const char* name, int ours, int theirs, const char* reference) {
    // A reference without glitches counts as one, so the ratio stays a number.
    std::printf("bench: %s: ours %d glitches, %s %d glitches, ratio %.2f\n", name, ours, reference, theirs,
                static_cast<double>(ours) / std::max(theirs, 1));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const int busy = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    QTemporaryDir work;
    const QByteArray sound = test::tone(kHz, seconds, 0.5);
    const QString wav = work.filePath(QStringLiteral("tone.wav"));
    writeWav(wav, sound);

    SoundServer server([](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    if (!parvolan::bench::connectSound(server)) {
        std::fprintf(stderr, "sound_playback_bench: no sound server\n");
        return 77;
    }
    // The machine kept busy at ordinary priority on every core, as a parallel build keeps it.
    std::atomic<bool> loaded{true};
    std::vector<std::thread> load;
    for (int i = 0; i < busy; ++i)
        load.emplace_back([&] {
            volatile double x = 1;
            while (loaded.load(std::memory_order_relaxed))
                x = std::sqrt(x + 1.0);
        });

    const auto [ours, underruns] = outputPlayer(server, sound, work.filePath(QStringLiteral("ours.wav")));
    const int theirs = reference(wav, work.filePath(QStringLiteral("theirs.wav")), {});
    const auto [fastOurs, fastUnderruns] = fastPlayer(server, sound, work.filePath(QStringLiteral("fast.wav")));
    const int fastTheirs = reference(wav, work.filePath(QStringLiteral("fast-theirs.wav")),
                                     {QStringLiteral("--latency"), QStringLiteral("128")});
    loaded = false;
    for (std::thread& t : load)
        t.join();

    std::printf("sound: %.0f s of tone with %d busy threads; output player underruns %llu, low-latency player underruns %llu\n",
                seconds, busy, static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(fastUnderruns));
    print("output player glitches", ours, theirs, "pw-play");
    print("low-latency player glitches", fastOurs, fastTheirs, "pw-play --latency 128");
    return 0;
}
