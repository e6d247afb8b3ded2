#pragma once

// The audio channel over a sound server of the test's own, with the programs a person would use
// beside it: pw-record to hear what came out, pw-play to play as another program.

#include "host/velk_audio.h"
#include "tests/host/audio/tone.h"
#include "tests/support/private_pipewire.h"
#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan::test {

// A WAV file of signed 16-bit samples at 48 kHz.
inline QString writeWav(const QString& path, const QByteArray& samples, int channels) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const auto u32 = [](std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray head = "RIFF" + u32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + u32(16) + u16(1) +
                      u16(static_cast<std::uint16_t>(channels)) + u32(48000) + u32(48000 * 2 * channels) +
                      u16(static_cast<std::uint16_t>(2 * channels)) + u16(16) + "data" + u32(static_cast<std::uint32_t>(samples.size()));
    file.write(head + samples);
    return path;
}

// Keeps `id` about 100 ms ahead with 20 ms writes of `sound` for `ms`, as the library does: each
// answer says how much is still to play.
inline void feed(toolkit::MethodChannel& channel, const QString& id, const QByteArray& sound, int channels, int ms) {
    const qsizetype chunk = 960 * channels * 2;
    qsizetype at = 0;
    const auto write = [&](const QByteArray& samples) {
        return await(channel.call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("samples"), samples}}))
            .toInt();
    };
    QElapsedTimer clock;
    clock.start();
    runUntil(
        [&] {
            int ahead = write(QByteArray());
            while (ahead < 4800 && at < sound.size()) {
                ahead = write(sound.mid(at, chunk));
                at += chunk;
            }
            return clock.elapsed() >= ms;
        },
        ms + 5000);
}

class SoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new PrivatePipeWire();
        if (!s_server->start()) {
            delete s_server;
            s_server = nullptr;
            return;
        }
        s_server->useInThisProcess();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        if (!s_server)
            GTEST_SKIP() << "no private sound server here (pipewire, wireplumber, dbus-daemon)";
        VelkAudio::Options options;
        options.log = [this](const QString& line) { logged.append(line); };
        audio = std::make_unique<VelkAudio>(messenger.hostEnd(), std::move(options));
        channel = std::make_unique<toolkit::MethodChannel>(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
    }
    void TearDown() override {
        for (QProcess* process : m_processes) {
            process->terminate();
            process->waitForFinished(5000);
            delete process;
        }
        m_processes.clear();
        channel.reset();
        audio.reset();
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return await(channel->call(method, arguments));
    }
    // The code and message of a failed call; empty when it succeeded.
    std::pair<QString, QString> failure(const QString& method, const QVariant& arguments) {
        try {
            await(channel->call(method, arguments));
        } catch (const toolkit::PlatformException& e) {
            return {e.code(), e.message()};
        }
        return {};
    }

    // Another program: `arguments` as given, in the private server.
    QProcess* run(const QString& program, const QStringList& arguments) {
        auto* process = new QProcess();
        process->setProcessEnvironment(s_server->environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        process->waitForStarted(5000);
        m_processes.append(process);
        return process;
    }
    // Records what a device plays (`monitor`) or what a source hears, until `finish`.
    QString record(const QString& target, bool monitor, int channels) {
        const QString path = m_files.filePath(QStringLiteral("rec-%1.wav").arg(++m_serial));
        QStringList arguments{QStringLiteral("--target"), target, QStringLiteral("--rate"), QStringLiteral("48000"),
                              QStringLiteral("--channels"), QString::number(channels), QStringLiteral("--format"),
                              QStringLiteral("s16")};
        if (monitor)
            arguments += {QStringLiteral("-P"), QStringLiteral("{ stream.capture.sink = true }")};
        m_recorders[path] = run(QStringLiteral("pw-record"), arguments + QStringList{path});
        // Linking a new recorder can take the session manager a second on a loaded machine; the
        // file grows only once samples flow, so what a test plays next is heard from its start.
        runUntil([&] { return QFileInfo(path).size() > 4096; }, 5000);
        return path;
    }
    std::vector<double> finish(const QString& path, int channels) {
        return channelOf(finishAll(path), channels);
    }
    // Every channel of the recording, interleaved as recorded.
    QByteArray finishAll(const QString& path) {
        QProcess* process = m_recorders.take(path);
        process->terminate();
        process->waitForFinished(5000);
        return wavData(path);
    }
    // Plays a tone as another program would, on `target` (the default output when empty).
    QProcess* play(double hz, double seconds, double amplitude, const QString& target = {}) {
        const QString path = writeWav(m_files.filePath(QStringLiteral("tone-%1.wav").arg(++m_serial)),
                                      tone(hz, seconds, amplitude, 2), 2);
        QStringList arguments;
        if (!target.isEmpty())
            arguments += {QStringLiteral("--target"), target};
        return run(QStringLiteral("pw-play"), arguments + QStringList{path});
    }
    // Lets the sound run for `ms` (the event loop keeps turning, so replies and events arrive).
    void hold(int ms) {
        runUntil([] { return false; }, ms);
    }

    static inline PrivatePipeWire* s_server = nullptr;
    toolkit::Messenger messenger;
    std::unique_ptr<VelkAudio> audio;
    std::unique_ptr<toolkit::MethodChannel> channel;
    QStringList logged;

private:
    QTemporaryDir m_files;
    int m_serial = 0;
    QList<QProcess*> m_processes;
    QHash<QString, QProcess*> m_recorders;
};

} // namespace parvolan::test
