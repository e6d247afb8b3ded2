// The microphone and the desktop's sound reach the library as 48 kHz events, with other
// programs (pw-play, pw-record) on the other side.

#include "host/audio/audio_devices.h"
#include "host/audio/audio_capture.h"
#include "host/audio/system_audio_capture.h"
#include "tests/host/audio/sound_fixture.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

// What the library hears on "parvolan/audio/capture", by source.
struct Events {
    explicit Events(toolkit::Messenger& messenger)
        : channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio/capture")), subscription(channel.listen()) {
        QObject::connect(subscription.get(), &toolkit::EventSubscription::event, [this](const QVariant& event) {
            const QVariantMap map = event.toMap();
            if (map.contains(QStringLiteral("ended"))) {
                ended.append(map.value(QStringLiteral("ended")).toString());
                return;
            }
            const QString source = map.value(QStringLiteral("source")).toString();
            channels[source] = map.value(QStringLiteral("channels")).toInt();
            samples[source] += map.value(QStringLiteral("samples")).toByteArray();
        });
    }
    std::vector<double> take(const QString& source) {
        const std::vector<double> out = channelOf(samples.value(source), std::max(1, channels.value(source)));
        samples.remove(source);
        return out;
    }
    toolkit::EventChannel channel;
    std::unique_ptr<toolkit::EventSubscription> subscription;
    QHash<QString, int> channels;
    QHash<QString, QByteArray> samples;
    QStringList ended;
};

using CaptureTest = SoundTest;

TEST_F(CaptureTest, TheMicrophoneArrivesAsMonoEventsAt48kHzAsAnotherRecorderHearsIt) {
    Events events(messenger);
    drainEvents();
    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("mic")}}), QVariant(true));
    const QString reference = record(QStringLiteral("test-microphone"), false, 1);
    play(1000, 2.0, 0.5, QStringLiteral("test-microphone-feed"));
    hold(1800);
    call(QStringLiteral("stopCapture"));
    const Heard ours = heardTone(events.take(QStringLiteral("mic")), 1000);
    const Heard theirs = heardTone(finish(reference, 1), 1000);
    EXPECT_EQ(events.channels.value(QStringLiteral("mic")), 1);
    ASSERT_GE(ours.windows, 10);
    ASSERT_GE(theirs.windows, 10);
    EXPECT_NEAR(ours.hz, 1000, 0.5);
    EXPECT_NEAR(dB(ours.level / theirs.level), 0, 0.1);
    // Stopped: nothing more comes.
    hold(200);
    drainEvents();
    events.samples.clear();
    hold(200);
    EXPECT_TRUE(events.samples.isEmpty());
}

TEST_F(CaptureTest, TheDesktopsSoundIsCapturedWithoutTheProgramsOwnAndMutedHereSilencesItHere) {
    Events events(messenger);
    drainEvents();
    // Another program already plays on the default output when the capture starts, so the
    // session manager knows its stream and remembers the capture's move for streams like it
    // (other players of music); our own player, started next, must not be taken for one of them.
    play(1000, 15.0, 0.5);
    hold(600);
    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}), QVariant(true));
    ASSERT_TRUE(audio->devices().device(QStringLiteral("parvolan-sound")));
    hold(300);
    call(QStringLiteral("openPlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("own")}});
    hold(300);

    // The program's own 440 Hz stays on the speaker and out of the capture; the other program's
    // 1 kHz is captured and, not muted here, still heard on the speaker through the loopback.
    events.samples.clear();
    QString speaker = record(QStringLiteral("test-speaker"), true, 2);
    feed(*channel, QStringLiteral("own"), tone(440, 2.0, 0.25, 2), 2, 1500);
    std::vector<double> heard = finish(speaker, 2);
    std::vector<double> captured = events.take(QStringLiteral("system"));
    EXPECT_EQ(events.channels.value(QStringLiteral("system")), 2);
    EXPECT_NEAR(dB(heardTone(captured, 1000).level / 0.5), 0, 0.5);
    EXPECT_LT(heardTone(captured, 440).level, 0.25 / 30); // 30 dB down: absent, not merely quieter
    EXPECT_NEAR(dB(heardTone(heard, 1000).level / 0.5), 0, 0.5);
    EXPECT_NEAR(dB(heardTone(heard, 440).level / 0.25), 0, 0.5);

    // Muted here, changed in place: the speaker no longer plays it, the capture still has it.
    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")},
                                                              {QStringLiteral("mutedHere"), true}}),
              QVariant(true));
    EXPECT_TRUE(logged.contains(QStringLiteral("VelkAudio tap update muted=true self=false status=0")));
    hold(300);
    events.samples.clear();
    speaker = record(QStringLiteral("test-speaker"), true, 2);
    hold(1200);
    heard = finish(speaker, 2);
    captured = events.take(QStringLiteral("system"));
    EXPECT_NEAR(dB(heardTone(captured, 1000).level / 0.5), 0, 0.5);
    EXPECT_LT(levelAt(span(heard, 0.3, 1.0), 1000), 0.5 / 100);

    // Stopped: the private sink is gone and the session manager puts the other program back on
    // the speaker (as soon as it gets to it: short recordings until the tone is heard there).
    call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}});
    EXPECT_TRUE(runUntil([&] { return !audio->devices().device(QStringLiteral("parvolan-sound")); }, 5000));
    double back = 0;
    for (int i = 0; i < 10 && dB(back / 0.5) < -0.5; ++i) {
        speaker = record(QStringLiteral("test-speaker"), true, 2);
        hold(500);
        back = heardTone(finish(speaker, 2), 1000).level;
    }
    EXPECT_NEAR(dB(back / 0.5), 0, 0.5);
}

TEST_F(CaptureTest, CallsWhileTheDesktopCaptureIsMadeAllGetItsAnswerAndTheNewestFlags) {
    std::vector<QVariant> answers;
    const auto start = [&](bool mutedHere) {
        channel->invokeMethod(QStringLiteral("startCapture"),
                              QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}, {QStringLiteral("mutedHere"), mutedHere}},
                              [&](const toolkit::MethodOutcome& outcome) {
                                  const QVariant* value = std::get_if<QVariant>(&outcome);
                                  answers.push_back(value ? *value : QVariant(QStringLiteral("failed")));
                              });
    };
    start(false);
    start(true);
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(answers, (std::vector<QVariant>{QVariant(true), QVariant(true)}));
    auto* capture = static_cast<sound::SystemAudioCapture*>(audio->capture(QStringLiteral("system")));
    ASSERT_TRUE(capture);
    EXPECT_TRUE(capture->mutedHere());
    EXPECT_EQ(logged.filter(QStringLiteral("VelkAudio tap at 48000 Hz")).size(), 1) << "made once";
    call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}});
    EXPECT_TRUE(runUntil([&] { return !audio->devices().device(QStringLiteral("parvolan-sound")); }, 5000));

    // Stopped straight after it was asked for (usually before its sink is set up): the start is
    // answered all the same, and nothing of it is left.
    answers.clear();
    start(false);
    channel->invokeMethod(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}},
                          [](const toolkit::MethodOutcome&) {});
    ASSERT_TRUE(runUntil([&] { return answers.size() == 1; }, 5000));
    hold(300);
    EXPECT_EQ(audio->capture(QStringLiteral("system")), nullptr);
    EXPECT_TRUE(runUntil([&] { return !audio->devices().device(QStringLiteral("parvolan-sound")); }, 5000));
}

} // namespace

namespace {

using DefaultOutputTest = SoundTest;

TEST_F(DefaultOutputTest, ANewDefaultOutputRebuildsTheDesktopCaptureOntoIt) {
    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}), QVariant(true));
    const auto loopbackTarget = [&] {
        auto* capture = static_cast<sound::SystemAudioCapture*>(audio->capture(QStringLiteral("system")));
        return capture ? capture->loopbackTarget() : QString();
    };
    EXPECT_EQ(loopbackTarget(), QStringLiteral("test-speaker"));
    QProcess* made = run(QStringLiteral("pw-cli"),
                         {QStringLiteral("create-node"), QStringLiteral("adapter"),
                          QStringLiteral("{ factory.name = support.null-audio-sink node.name = second-speaker "
                                         "media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }")});
    made->waitForFinished(10'000);
    ASSERT_TRUE(runUntil([&] { return audio->devices().device(QStringLiteral("second-speaker")).has_value(); }, 5000));
    QProcess* chosen = run(QStringLiteral("pw-metadata"), {QStringLiteral("0"), QStringLiteral("default.configured.audio.sink"),
                                                           QStringLiteral("{ \"name\": \"second-speaker\" }"),
                                                           QStringLiteral("Spa:String:JSON")});
    chosen->waitForFinished(10'000);
    EXPECT_TRUE(runUntil([&] { return loopbackTarget() == QStringLiteral("second-speaker"); }, 5000)) << loopbackTarget().toStdString();
    call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}});
}

} // namespace

namespace parvolan::sound {
// Failures show an aim as its entries.
void PrintTo(const AudioDevices::Aim& aim, std::ostream* out) {
    *out << "{object " << aim.object.value_or(QStringLiteral("none")).toStdString() << ", node "
         << aim.node.value_or(QStringLiteral("none")).toStdString() << "}";
}
} // namespace parvolan::sound

namespace {

using StreamMoveTest = SoundTest;

// The number of the stream that process `pid` plays; none before it plays.
std::optional<std::uint32_t> streamOf(sound::AudioDevices& devices, qint64 pid) {
    for (const sound::AudioDevices::PlayingStream& stream : devices.playingStreams()) {
        if (stream.pid == pid)
            return stream.id;
    }
    return std::nullopt;
}

TEST_F(StreamMoveTest, TheDesktopCaptureTakesWhatPlaysOnTheDefaultOutputAndPutsEachStreamBackWhereItWasAimed) {
    Events events(messenger);
    ASSERT_TRUE(call(QStringLiteral("status")).toMap().value(QStringLiteral("systemAudio")).toBool());
    QProcess* made = run(QStringLiteral("pw-cli"),
                         {QStringLiteral("create-node"), QStringLiteral("adapter"),
                          QStringLiteral("{ factory.name = support.null-audio-sink node.name = second-speaker "
                                         "media.class = Audio/Sink audio.position = [ FL FR ] monitor.channel-volumes = true "
                                         "object.linger = true }")});
    made->waitForFinished(10'000);
    sound::AudioDevices& devices = audio->devices();
    ASSERT_TRUE(runUntil([&] { return devices.device(QStringLiteral("second-speaker")).has_value(); }, 5000));
    const std::uint32_t speaker = *devices.device(QStringLiteral("test-speaker"));

    // One program plays on the second device by its own choice; a person aimed another at the
    // default speaker (the settings' entry a sound panel writes).
    QProcess* elsewhere = play(700, 20.0, 0.5, QStringLiteral("second-speaker"));
    QProcess* here = play(1000, 20.0, 0.5);
    std::optional<std::uint32_t> elsewhereStream, hereStream;
    ASSERT_TRUE(runUntil(
        [&] {
            elsewhereStream = streamOf(devices, elsewhere->processId());
            hereStream = streamOf(devices, here->processId());
            return elsewhereStream && hereStream;
        },
        5000));
    run(QStringLiteral("pw-metadata"), {QString::number(*hereStream), QStringLiteral("target.node"), QString::number(speaker),
                                        QStringLiteral("Spa:Id")})
        ->waitForFinished(10'000);
    const sound::AudioDevices::Aim chosen{std::nullopt, QString::number(speaker)};
    ASSERT_TRUE(runUntil([&] { return devices.aim(*hereStream) == chosen; }, 5000));
    hold(300);

    ASSERT_EQ(call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}), QVariant(true));
    // A program that starts on the second device while the capture runs is left there too.
    play(500, 10.0, 0.3, QStringLiteral("second-speaker"));
    hold(500);
    events.samples.clear();
    QString second = record(QStringLiteral("second-speaker"), true, 2);
    hold(1200);
    std::vector<double> onSecond = finish(second, 2);
    const std::vector<double> captured = events.take(QStringLiteral("system"));
    EXPECT_NEAR(dB(heardTone(captured, 1000).level / 0.5), 0, 0.5);
    EXPECT_LT(levelAt(captured, 700), 0.5 / 30) << "the stream aimed at another device was taken";
    EXPECT_LT(levelAt(captured, 500), 0.3 / 30) << "the newcomer aimed at another device was taken";
    EXPECT_NEAR(dB(heardTone(onSecond, 700).level / 0.5), 0, 0.5);
    EXPECT_NEAR(dB(heardTone(onSecond, 500).level / 0.3), 0, 0.5);
    EXPECT_EQ(devices.aim(*elsewhereStream), sound::AudioDevices::Aim{});

    // Stopped: the person's choice stands again (not the session manager's default), and the
    // other program never left its device.
    call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}});
    EXPECT_TRUE(runUntil([&] { return devices.aim(*hereStream) == chosen; }, 5000))
        << devices.aim(*hereStream).node.value_or(QStringLiteral("none")).toStdString();
    second = record(QStringLiteral("second-speaker"), true, 2);
    hold(600);
    onSecond = finish(second, 2);
    EXPECT_NEAR(dB(heardTone(onSecond, 700).level / 0.5), 0, 0.5);
    EXPECT_LT(levelAt(onSecond, 1000), 0.5 / 30);
}

} // namespace
