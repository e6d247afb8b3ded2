// Routes, volumes and tunes: turning points on and off with their failures, volumes kept and
// saved, a device's report against a local drag, the send window of a drag, and where other
// devices' microphones play.

#include "app/core/store/settings_store.h"

#include "sound_engine_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const AudioPoint kMicHere{QString(), QStringLiteral("mic")};
const AudioPoint kSpeakerHere{QString(), QStringLiteral("speaker")};
const AudioPoint kVirtualMic{QString(), QStringLiteral("virtualMic")};

// Two linked engines, "aaa" and "bbb".
struct Linked {
    ManualAlarms alarms;
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), &store, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};
    std::shared_ptr<PairedChannel> aEnd, bEnd;

    Linked() {
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        auto [one, two] = PairedChannel::pair();
        aEnd = one;
        bEnd = two;
        a.engine->attach(QStringLiteral("bbb"), aEnd, true);
        b.engine->attach(QStringLiteral("aaa"), bEnd, false);
        EXPECT_TRUE(runUntil([&] { return a.engine->links().live("bbb") && b.engine->links().live("aaa"); }));
    }
};

} // namespace

TEST(SoundRoutes, TurningOnStartsOnceAndFailuresSayWhy) {
    EngineRig rig(QStringLiteral("aaa"));
    await(rig.engine->turn(kMicHere, true));
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::on);
    EXPECT_EQ(rig.engine->route(kMicHere).latencyMs, 5);
    await(rig.engine->turn(kMicHere, true));
    EXPECT_EQ(rig.media.startedHere.size(), 1);
    await(rig.engine->turn(kMicHere, false));
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::off);
    EXPECT_EQ(rig.media.stoppedHere, (QList<AudioPoint>{kMicHere}));

    // Refused for want of a permission: the failure stays, with the setting to open.
    rig.media.failure = [](const AudioPoint&) { throw AudioIOException("denied", "Microphone access is off"); };
    await(rig.engine->turn(kMicHere, true));
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::failed);
    EXPECT_EQ(rig.engine->route(kMicHere).error, QStringLiteral("Microphone access is off"));
    EXPECT_EQ(rig.engine->route(kMicHere).fix, QStringLiteral("mic"));
    rig.alarms->advance(60s);
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::failed);

    // Any other failure clears itself after 12 s; a failed route turned on starts again.
    rig.media.failure = [](const AudioPoint&) { throw std::runtime_error("busy"); };
    await(rig.engine->turn(kMicHere, true));
    EXPECT_EQ(rig.media.startedHere.size(), 3);
    EXPECT_EQ(rig.engine->route(kMicHere).error, QStringLiteral("Could not start: busy"));
    EXPECT_FALSE(rig.engine->route(kMicHere).fix);
    rig.alarms->advance(11'999ms);
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::failed);
    rig.alarms->advance(1ms);
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::off);
    EXPECT_FALSE(rig.engine->route(kMicHere).error);
}

TEST(SoundRoutes, ACaptureTheHostEndedFailsItsRoute) {
    EngineRig rig(QStringLiteral("aaa"));
    await(rig.engine->turn({QString(), "sound"}, true));
    await(rig.engine->turn(kMicHere, true));
    emit rig.io.captureEnded(QStringLiteral("system"));
    EXPECT_EQ(rig.engine->route({QString(), "sound"}).error, QStringLiteral("Stopped on this device"));
    EXPECT_EQ(rig.engine->route(kMicHere).state, AudioState::on);
}

// Everything stops: a route still starting, every lend, and what this computer wanted to lend
// (else the device's next link would be invited again and play unasked).
TEST(SoundRoutes, StopAllLeavesNothingRunning) {
    Linked two;
    toolkit::Completer<void> never;
    two.a.media.gate = never;
    startDetached(two.a.engine->turn({"bbb", "mic"}, true), QStringLiteral("test"));
    await(two.a.engine->turn(kSpeakerHere, true));
    startDetached(two.a.engine->invite(QStringLiteral("bbb"), QStringLiteral("sound"), true), QStringLiteral("test"));
    ASSERT_EQ(two.a.engine->route({"bbb", "mic"}).state, AudioState::starting);
    await(two.a.engine->stopAll());
    EXPECT_FALSE(two.a.engine->anyOn());
    EXPECT_EQ(two.a.engine->route({"bbb", "mic"}).state, AudioState::off);
    EXPECT_EQ(two.a.media.lendsEnded, 1);
    EXPECT_TRUE(two.a.engine->lending().isEmpty());
    EXPECT_EQ(two.a.engine->lendState(QStringLiteral("bbb"), QStringLiteral("sound")).state, AudioState::off);
    // The start that finishes late changes nothing.
    never.complete();
    drainEvents();
    EXPECT_EQ(two.a.engine->route({"bbb", "mic"}).state, AudioState::off);
}

// Hearing a device starts its sound and this computer's speaker together: a speaker slow to
// open does not hold back the ask, which may wait on the device's owner.
TEST(SoundRoutes, AShareStartsBothOfItsRoutesAtOnce) {
    Linked two;
    toolkit::Completer<void> speakerOpens;
    two.a.media.hereGate = speakerOpens;
    toolkit::Completer<void> ownerAnswers;
    two.a.media.gate = ownerAnswers;
    startDetached(two.a.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, true), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return !two.a.media.startedThere.isEmpty(); }));
    EXPECT_EQ(two.a.media.startedHere, QList<AudioPoint>{kSpeakerHere});
    EXPECT_EQ(two.a.media.startedThere, (QList<AudioPoint>{{"bbb", "sound"}}));
    ownerAnswers.complete();
    speakerOpens.complete();
    ASSERT_TRUE(runUntil([&] { return two.a.engine->shareState(QStringLiteral("bbb"), SoundShare::hearIt).state == AudioState::on; }));
}

// Once the virtual microphone is installed, the person here may choose where microphones play.
TEST(SoundRoutes, InstallingTheVirtualMicReadsTheHardwareAgain) {
    EngineRig rig(QStringLiteral("aaa"));
    EXPECT_FALSE(rig.engine->canPickMicPlace());
    rig.io.hardware.virtualMic = QStringLiteral("ready");
    await(rig.engine->installVirtualMic());
    EXPECT_TRUE(rig.engine->canPickMicPlace());
}

TEST(SoundRoutes, AnUnreachableDeviceFailsItsRoute) {
    EngineRig rig(QStringLiteral("aaa"));
    rig.peers.peers = {{"bbb", "Laptop", "computer", {}}};
    await(rig.engine->turn({"bbb", "sound"}, true));
    EXPECT_EQ(rig.engine->route({"bbb", "sound"}).error, QStringLiteral("Could not reach Laptop"));
}

TEST(SoundRoutes, VolumesAreClampedKeptAndSavedOnceTheyRest) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    EngineRig rig(QStringLiteral("aaa"), QStringLiteral("Desk"), &store);
    rig.engine->setVolume(kSpeakerHere, 3.5);
    rig.engine->setVolume(kMicHere, -1);
    EXPECT_EQ(rig.engine->route(kSpeakerHere).volume, 2.0);
    EXPECT_EQ(rig.engine->route(kMicHere).volume, 0.0);
    rig.alarms->advance(600ms);
    ASSERT_TRUE(runUntil([&] { return store.contains("parvolan.audio.volume./mic"); }));
    ASSERT_TRUE(runUntil([&] { return store.contains("parvolan.audio.volume./speaker"); }));
    EXPECT_EQ(store.getDouble("parvolan.audio.volume./speaker"), 2.0);
    EXPECT_EQ(store.getDouble("parvolan.audio.volume./mic"), 0.0);

    // A route that starts takes its saved volume.
    EngineRig later(QStringLiteral("aaa"), QStringLiteral("Desk"), &store);
    await(later.engine->turn(kSpeakerHere, true));
    EXPECT_EQ(later.engine->route(kSpeakerHere).volume, 2.0);
}

// A report that crosses a local drag keeps the dragged value and takes the rest.
TEST(SoundRoutes, ATuneReportDoesNotPullBackARecentDrag) {
    Linked two;
    const QString b = QStringLiteral("bbb");
    two.a.engine->handle(two.a.engine->links().live(b), QJsonObject{{"type", "tuned"}, {"sound", 0.5}, {"mic", 0.5}});
    ASSERT_TRUE(two.a.engine->tuneOn(b));
    two.a.engine->tuneVolumeOn(b, QStringLiteral("mic"), 1.2);
    two.alarms.advance(300ms);
    two.a.engine->handle(two.a.engine->links().live(b),
                         QJsonObject{{"type", "tuned"}, {"sound", 0.9}, {"mic", 0.3}, {"pick", true}});
    EXPECT_EQ(*two.a.engine->tuneOn(b), (AudioTune{0.9, 1.2, true, true}));
    two.alarms.advance(600ms);
    two.a.engine->handle(two.a.engine->links().live(b), QJsonObject{{"type", "tuned"}, {"sound", 0.9}, {"mic", 0.3}});
    EXPECT_EQ(two.a.engine->tuneOn(b)->mic, 0.3);
}

// A drag sends one change a 60 ms window, and the device ends on the last value.
TEST(SoundRoutes, ADragSendsAtMostOneTuneAWindowAndTheLastValue) {
    Linked two;
    const QString b = QStringLiteral("bbb");
    two.a.engine->handle(two.a.engine->links().live(b), QJsonObject{{"type", "tuned"}});
    const qsizetype before = two.aEnd->sentOf("tune").size();
    for (int step = 0; step <= 10; ++step) {
        two.a.engine->tuneVolumeOn(b, QStringLiteral("sound"), 0.5 + step * 0.1);
        two.alarms.advance(20ms);
    }
    two.alarms.advance(100ms);
    const QList<QJsonObject> sent = two.aEnd->sentOf("tune").mid(before);
    EXPECT_LE(sent.size(), 5);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_DOUBLE_EQ(sent.last().value("volume").toDouble(), 1.5);
    // The device applies it to its own route of this computer's sound.
    ASSERT_TRUE(runUntil([&] { return std::abs(two.b.engine->route({"aaa", "sound"}).volume - 1.5) < 1e-9; }));
    // ...and reports back 80 ms later.
    two.alarms.advance(80ms);
    ASSERT_TRUE(runUntil([&] { return !two.bEnd->sentOf("tuned").isEmpty() &&
                                      two.bEnd->sentOf("tuned").last().value("sound").toDouble() == 1.5; }));
}

TEST(SoundRoutes, MicrophonesMoveToTheSpeakerWhenChosen) {
    Linked two;
    two.a.io.hardware.virtualMic = QStringLiteral("ready");
    await(two.a.engine->refreshHardware());
    EXPECT_FALSE(two.a.engine->micToSpeaker());
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, true));
    EXPECT_TRUE(two.a.engine->route(kVirtualMic).on);
    await(two.a.engine->setMicToSpeaker(true));
    EXPECT_TRUE(two.a.engine->route(kSpeakerHere).on);
    EXPECT_FALSE(two.a.engine->route(kVirtualMic).on);
    EXPECT_EQ(two.a.engine->shareState(QStringLiteral("bbb"), SoundShare::itsMic).state, AudioState::on);
    // Stopping the share lets the speaker go: nothing else needs it.
    await(two.a.engine->share(QStringLiteral("bbb"), SoundShare::itsMic, false));
    ASSERT_TRUE(runUntil([&] { return !two.a.engine->route(kSpeakerHere).on; }));
    ASSERT_TRUE(runUntil([&] { return two.store.getBool("parvolan.audio.micToSpeaker") == true; }));
}

// The saved choice names the virtual microphone, which is not ready when the share starts: the
// microphone plays on the speaker until the virtual microphone is, then moves there, and back
// to the speaker when it goes; the share reads "on" all along.
TEST(SoundRoutes, MicrophonesFollowTheVirtualMicComingAndGoing) {
    Linked two;
    const QString b = QStringLiteral("bbb");
    await(two.a.engine->share(b, SoundShare::itsMic, true));
    ASSERT_TRUE(two.a.engine->route(kSpeakerHere).on);
    EXPECT_FALSE(two.a.engine->route(kVirtualMic).on);

    two.a.io.hardware.virtualMic = QStringLiteral("ready");
    await(two.a.engine->refreshHardware());
    EXPECT_TRUE(two.a.engine->route(kVirtualMic).on);
    ASSERT_TRUE(runUntil([&] { return !two.a.engine->route(kSpeakerHere).on; }));
    EXPECT_EQ(two.a.engine->shareState(b, SoundShare::itsMic).state, AudioState::on);

    two.a.io.hardware.virtualMic = QStringLiteral("missing");
    await(two.a.engine->refreshHardware());
    EXPECT_TRUE(two.a.engine->route(kSpeakerHere).on);
    EXPECT_FALSE(two.a.engine->route(kVirtualMic).on);
    EXPECT_EQ(two.a.engine->shareState(b, SoundShare::itsMic).state, AudioState::on);
    // The choice itself is kept for the next time the virtual microphone is ready.
    EXPECT_FALSE(two.store.contains("parvolan.audio.micToSpeaker"));
}

TEST(SoundRoutes, ADeviceSaysWhetherItsOwnSoundStaysThere) {
    Linked two;
    EXPECT_EQ(two.a.engine->soundHereOn(QStringLiteral("bbb")), true);
    two.b.engine->setSoundHere(false);
    ASSERT_TRUE(runUntil([&] { return two.a.engine->soundHereOn(QStringLiteral("bbb")) == false; }));
    EXPECT_EQ(two.b.engine->has(), (QStringList{"speaker", "hush", "away"}));
    // Asked from here, the device changes it back.
    two.a.engine->askSoundHere(QStringLiteral("bbb"), true);
    ASSERT_TRUE(runUntil([&] { return two.b.engine->soundHere(); }));
    EXPECT_EQ(two.a.engine->soundHereOn(QStringLiteral("nobody")), std::nullopt);
}
