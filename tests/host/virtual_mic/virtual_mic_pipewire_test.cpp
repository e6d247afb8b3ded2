// The virtual microphone program in a sound server of the test's own: installed as the host
// installs it, heard by the sound server's own recorder and player tools.

#include "host/velk_audio.h"
#include "host/virtual_mic/mic_service.h"
#include "host/virtual_mic/pipewire_node_names.h"
#include "host/virtual_mic/virtual_mic_channel.h"
#include "host/virtual_mic/virtual_mic_installer.h"
#include "tests/support/private_pipewire.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#ifndef PARVOLAN_MIC_BINARY
#error "PARVOLAN_MIC_BINARY names the built virtual microphone program"
#endif

namespace parvolan::virtual_mic {
namespace {

// Runs the built microphone program against a PipeWire server of the test's own and judges it from
// outside: node names through pw-dump, sound through pw-play and pw-record, default devices
// through pw-metadata. The fixture starts the server and points this process at it before the test
// body, and on the way out stops the installed program before the server. Some tests bring the
// program up through the installer with AutostartService, others start the binary directly. The
// sound check plays a 1 kHz tone into one node while it records another, then measures the
// recorded left channel against the amplitude written.
constexpr int kRate = 48'000;
constexpr float kToneAmplitude = 0.5f;

// A stereo float WAV file of a 1 kHz tone, what pw-play reads.
void writeTone(const QString& path, double seconds) {
    const auto frames = static_cast<quint32>(seconds * kRate);
    const quint32 dataBytes = frames * 2 * 4;
    QByteArray wav;
    auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav.append("RIFF");
    // The RIFF size leaves out the file's first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, then come the samples.
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(3); // IEEE float
    u16(2);
    u32(kRate);
    u32(kRate * 8);
    u16(8);
    u16(32);
    wav.append("data");
    u32(dataBytes);
    for (quint32 i = 0; i < frames; ++i) {
        const float s = kToneAmplitude * float(std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
        wav.append(reinterpret_cast<const char*>(&s), 4).append(reinterpret_cast<const char*>(&s), 4);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
}

// The left channel of a stereo float WAV file that pw-record wrote.
std::vector<float> readLeft(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    if (data < 0)
        return {};
    std::vector<float> left;
    // Skips the 4-byte tag and the 4-byte length. The length is not read: the file's real size
    // ends the loop, and an incomplete last frame of under 8 bytes is dropped.
    for (qsizetype at = data + 8; at + 8 <= wav.size(); at += 8) {
        float s;
        std::memcpy(&s, wav.constData() + at, 4);
        left.push_back(s);
    }
    return left;
}

// The amplitude of `hz` over `samples` (Goertzel): a whole number of periods gives the exact level.
double amplitudeAt(const std::vector<float>& samples, std::size_t from, std::size_t count, double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // This is the squared magnitude at `hz`. A sine of amplitude A gives a magnitude of A times
    // count / 2, so 0.5 over 9,600 samples gives 2,400, and the last line turns that back into
    // 0.5. Rounding may leave a tiny negative power, which the square root must not see.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

class VirtualMicPipeWireTest : public ::testing::Test {
protected:
    // A machine without the sound server skips the test instead of failing it. TearDown runs after
    // a skip too, so it has to cope with a server that did not start.
    void SetUp() override {
        if (!m_sound.start())
            GTEST_SKIP() << "no PipeWire or WirePlumber on this machine";
        // Tests that start the program with a plain QProcess hand it no environment, so it
        // inherits this process's and finds the private server through it.
        m_sound.useInThisProcess();
    }

    void TearDown() override {
        QString error;
        AutostartService().stop(m_installed, &error);
        m_sound.stop();
    }

    // The process belongs to m_owner, so callers do not delete it. With `readOutput` its standard
    // output stays readable here and its errors go to the test's; otherwise both are passed on.
    QProcess* tool(const QString& program, const QStringList& arguments, bool readOutput = false) {
        auto* process = new QProcess(&m_owner);
        process->setProcessEnvironment(m_sound.environment());
        process->setProcessChannelMode(readOutput ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << program.toStdString();
        return process;
    }

    // SIGTERM comes first so that a tool can finish its work, as pw-record does with its file;
    // kill follows after 5 seconds. The last wait matters after a kill, which returns at once.
    static void end(QProcess* process) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
        process->waitForFinished(5000);
    }

    // Asks pw-dump rather than pipeWireNodeNames, so the installer's own view is checked by a
    // second witness. Output that does not parse gives an empty list.
    QStringList dumpedNodeNames() {
        QProcess* dump = tool(QStringLiteral("pw-dump"), {}, true);
        QByteArray out;
        test::runUntil([&] {
            out += dump->readAllStandardOutput();
            return dump->state() == QProcess::NotRunning;
        }, 10'000);
        out += dump->readAllStandardOutput();
        QStringList names;
        for (const QJsonValue& object : QJsonDocument::fromJson(out).array())
            if (object[QStringLiteral("type")] == QStringLiteral("PipeWire:Interface:Node"))
                names << object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("node.name")].toString();
        return names;
    }

    // Plays a tone into `target` and records `source` meanwhile: the left channel recorded.
    std::vector<float> playAndRecord(const QString& target, const QString& source) {
        const QString tone = test::sandboxRoot() + QStringLiteral("/tone.wav");
        const QString heard = test::sandboxRoot() + QStringLiteral("/heard.wav");
        writeTone(tone, 3.0);
        QFile::remove(heard);
        // Rate, channels and format are fixed because readLeft steps in 8-byte float frames and
        // amplitudeAt counts on 48,000 samples a second.
        QProcess* record = tool(QStringLiteral("pw-record"),
                                {QStringLiteral("--target"), source, QStringLiteral("--rate"), QString::number(kRate),
                                 QStringLiteral("--channels"), QStringLiteral("2"), QStringLiteral("--format"),
                                 QStringLiteral("f32"), heard});
        test::runUntil([] { return false; }, 300); // the recorder links first
        QProcess* play = tool(QStringLiteral("pw-play"), {QStringLiteral("--target"), target, tone});
        test::runUntil([&] { return play->state() == QProcess::NotRunning; }, 10'000);
        end(play);
        // The recorder runs until it is told to stop, and it has to be gone before its file is
        // read.
        end(record);
        std::vector<float> left = readLeft(heard);
        QFile::remove(tone);
        QFile::remove(heard);
        return left;
    }

    // Checks that `left` holds the tone: 1 kHz at its level. Measured in 200 ms windows (a whole
    // number of periods each) over a second and a half, and judged by the median window: a fault
    // of the loop (a lost or doubled cycle every so often) shows in every window, while one
    // scheduling hiccup of a loaded machine spoils one window only.
    static void expectTone(const std::vector<float>& left) {
        // Recording starts before playing, so the silence in front is skipped. The threshold is 2
        // percent of the tone's amplitude; a wholly silent recording runs to the end and fails the
        // length check below.
        std::size_t first = 0;
        while (first < left.size() && std::fabs(left[first]) < 0.01f)
            ++first;
        // 48,000 / 5 is 9,600 samples, 200 periods of the tone. Eight such windows after a quarter
        // of a second need 12,000 + 76,800 = 88,800 samples from the first audible one, 1.85 of
        // the 3 seconds played.
        constexpr std::size_t window = kRate / 5;
        const std::size_t from = first + kRate / 4; // past the start's ramp
        ASSERT_GT(left.size(), from + 8 * window) << "the tone was not heard for long enough";
        std::vector<std::pair<double, std::size_t>> levels;
        for (std::size_t at = from; at + window <= from + 8 * window; at += window)
            levels.emplace_back(amplitudeAt(left, at, window, 1000), at);
        std::sort(levels.begin(), levels.end());
        // With eight windows this is index 4, the upper of the two middle levels. The position
        // sorted along with it lets the checks below use that same window.
        const auto [level, at] = levels[levels.size() / 2];
        EXPECT_NEAR(20 * std::log10(level / kToneAmplitude), 0.0, 0.1);
        // These frequencies also fit a whole number of periods into 9,600 samples (985 Hz makes
        // 197), so a pure tone adds nothing to them. The limit is a hundredth of the tone's level,
        // 40 dB down.
        for (const double other : {900.0, 985.0, 1015.0, 1100.0, 2000.0})
            EXPECT_LT(amplitudeAt(left, at, window, other), level / 100) << other << " Hz";
    }

    test::PrivatePipeWire m_sound;
    QObject m_owner;
    QString m_installed = test::sandboxRoot() + QStringLiteral("/home/.local/share/parvolan/parvolan-mic");
};

TEST_F(VirtualMicPipeWireTest, InstalledItPublishesTheFourDevicesThatLoopTheFeedToTheMicAndTheSpeakerToItsTap) {
    VirtualMicInstaller::Options options;
    options.carriedProgram = QStringLiteral(PARVOLAN_MIC_BINARY);
    options.installedProgram = m_installed;
    options.nodeNames = [] { return pipeWireNodeNames(); };
    // The test's runtime folder has no user systemd: the autostart way, started here.
    options.service = [] { return std::make_unique<AutostartService>(); };
    VirtualMicInstaller installer(options);
    EXPECT_EQ(installer.state(), QStringLiteral("missing"));

    // Success is an empty error, so a separate flag has to tell an answer that has come from one
    // still awaited.
    bool replied = false;
    std::optional<InstallError> error;
    installer.install([&](std::optional<InstallError> got) {
        error = std::move(got);
        replied = true;
    });
    ASSERT_TRUE(test::runUntil([&] { return replied; }, 20'000));
    ASSERT_EQ(error, std::nullopt) << error->code.toStdString() << ": " << error->message.toStdString();
    const QStringList dumped = dumpedNodeNames();
    for (const QString& device : virtualDeviceNames())
        EXPECT_TRUE(dumped.contains(device)) << device.toStdString();
    EXPECT_EQ(installer.state(), QStringLiteral("ready"));

    {
        SCOPED_TRACE("feed to microphone");
        expectTone(playAndRecord(QStringLiteral("app.kemtal.parvolan.mic.feed"), QStringLiteral("app.kemtal.parvolan.mic")));
    }
    {
        SCOPED_TRACE("speaker to tap");
        expectTone(playAndRecord(QStringLiteral("app.kemtal.parvolan.speaker"), QStringLiteral("app.kemtal.parvolan.speaker.tap")));
    }

    QString stopError;
    ASSERT_TRUE(AutostartService().stop(m_installed, &stopError)) << stopError.toStdString();
    EXPECT_TRUE(test::runUntil([&] { return installer.state() == QStringLiteral("missing"); }, 5000));
}

TEST_F(VirtualMicPipeWireTest, ASecondCopyForTheSameUserStepsAside) {
    QProcess first, second;
    first.start(QStringLiteral(PARVOLAN_MIC_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    // The first copy has to be up before the second starts, or either could be the one to step
    // aside. An empty optional holds no list of names and counts as not yet.
    ASSERT_TRUE(test::runUntil([] {
        const std::optional<QStringList> names = pipeWireNodeNames();
        return names && names->contains(QStringLiteral("app.kemtal.parvolan.speaker.tap"));
    }, 10'000));
    second.start(QStringLiteral(PARVOLAN_MIC_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    // Code 3 marks the copy that steps aside, apart from 0 for a requested end and the 6 expected
    // when the server goes.
    EXPECT_EQ(second.exitCode(), 3);
    first.terminate(); // SIGTERM: a clean end
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(test::runUntil([] {
        const std::optional<QStringList> names = pipeWireNodeNames();
        return names && !names->contains(QStringLiteral("app.kemtal.parvolan.mic"));
    }, 5000));
}

// The user service restarts the program only when it fails: a program left waiting on a server
// that is gone would keep its lock and publish nothing until the next login.
TEST_F(VirtualMicPipeWireTest, ItEndsAsFailedWhenTheSoundServerGoesAway) {
    QProcess program;
    program.start(QStringLiteral(PARVOLAN_MIC_BINARY), {});
    ASSERT_TRUE(program.waitForStarted());
    // The server is taken away from a program that has published its devices, not from one still
    // connecting.
    ASSERT_TRUE(test::runUntil([] {
        const std::optional<QStringList> names = pipeWireNodeNames();
        return names && names->contains(QStringLiteral("app.kemtal.parvolan.speaker.tap"));
    }, 10'000));
    m_sound.stop();
    ASSERT_TRUE(program.waitForFinished(5000)) << "still running without its sound server";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 6);
}

TEST_F(VirtualMicPipeWireTest, OnAComputerWithoutOtherDevicesItsSpeakerAndMicrophoneBecomeTheDefaultsNeverTheFeedOrTheTap) {
    // The session manager picks the defaults among the four alone: were the feed the default
    // output, everything played would go into the microphone.
    m_sound.stop();
    ASSERT_TRUE(m_sound.startBare());
    m_sound.useInThisProcess();
    QProcess program;
    program.start(QStringLiteral(PARVOLAN_MIC_BINARY), {});
    ASSERT_TRUE(program.waitForStarted());
    // Runs pw-metadata afresh for each look, as the defaults are set some time after the nodes
    // appear. One not yet set comes back as an empty string.
    const auto defaults = [&] {
        QProcess* read = tool(QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default"), QStringLiteral("0")}, true);
        read->waitForFinished(5000);
        const QString said = QString::fromUtf8(read->readAllStandardOutput());
        const auto named = [&](const QString& key) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("key:'%1' value:'\\{\"name\":\"([^\"]*)\"").arg(key)).match(said);
            return match.hasMatch() ? match.captured(1) : QString();
        };
        return std::make_pair(named(QStringLiteral("default.audio.sink")), named(QStringLiteral("default.audio.source")));
    };
    std::pair<QString, QString> chosen;
    EXPECT_TRUE(test::runUntil([&] {
        chosen = defaults();
        return !chosen.first.isEmpty() && !chosen.second.isEmpty();
    }, 10'000));
    EXPECT_EQ(chosen.first.toStdString(), "app.kemtal.parvolan.speaker");
    EXPECT_EQ(chosen.second.toStdString(), "app.kemtal.parvolan.mic");
    end(&program);
}

// The host audio channel with the installer joined, as the library reaches it.
struct JoinedChannel {
    // A lambda called on the spot fills the options, since the installer channel is built in the
    // initialiser list. No nodeNames is given, so the installer keeps its own default.
    explicit JoinedChannel(const QString& carried, const QString& installed)
        : audio(messenger.hostEnd(), VelkAudio::Options{}),
          joined(audio, [&] {
              VirtualMicInstaller::Options options;
              options.carriedProgram = carried;
              options.installedProgram = installed;
              options.service = [] { return std::make_unique<AutostartService>(); };
              return options;
          }()),
          channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio")) {}

    QString state() {
        return test::await(channel.call(QStringLiteral("status"))).toMap().value(QStringLiteral("virtualMic")).toString();
    }
    // The answer of "installVirtualMic": true, or the error's code and message.
    QVariant install() {
        try {
            return test::await(channel.call(QStringLiteral("installVirtualMic")));
        } catch (const toolkit::PlatformException& e) {
            // A failure becomes a list of code and message, so a test can compare either outcome
            // with one QVariant.
            return QStringList{e.code(), e.message()};
        }
    }

    // The order matters: members are built as declared, audio on the messenger's host end and
    // joined on audio, and destroyed the other way round.
    toolkit::Messenger messenger;
    VelkAudio audio;
    VirtualMicChannel joined;
    toolkit::MethodChannel channel;
};

TEST_F(VirtualMicPipeWireTest, TheAudioChannelInstallsItAndItsStatusFollowsTheService) {
    JoinedChannel joined(QStringLiteral(PARVOLAN_MIC_BINARY), m_installed);
    EXPECT_EQ(joined.state(), QStringLiteral("missing"));
    EXPECT_EQ(joined.install(), QVariant(true));
    EXPECT_EQ(joined.state(), QStringLiteral("ready"));
    QString stopError;
    ASSERT_TRUE(AutostartService().stop(m_installed, &stopError)) << stopError.toStdString();
    EXPECT_TRUE(test::runUntil([&] { return joined.state() == QStringLiteral("missing"); }, 5000));
}

// The failed install comes first, so the checks after it also show that it left no file and no
// state other than unsupported.
TEST_F(VirtualMicPipeWireTest, ABuildWithoutTheProgramAnswersMissingAndReadsUnsupported) {
    QFile::remove(m_installed); // an earlier test's copy
    JoinedChannel joined(test::sandboxRoot() + QStringLiteral("/no-such-program"), m_installed);
    EXPECT_EQ(joined.install(), QVariant(QStringList{QStringLiteral("missing"), QStringLiteral("This build has no Parvolan Mic")}));
    EXPECT_EQ(joined.state(), QStringLiteral("unsupported"));
    EXPECT_FALSE(QFile::exists(m_installed));
}

} // namespace
} // namespace parvolan::virtual_mic
