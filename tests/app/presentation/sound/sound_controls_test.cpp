// The sound rows' numbers and words: a group volume that keeps its speakers' proportions, a
// share's volume read from the right side, and the virtual microphone row through its states,
// a refusal and a cancelled prompt.

#include "app/presentation/sound/sound_context.h"
#include "app/presentation/sound/velk_sound_controls.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// This computer ("aaa") with Laptop ("bbb") linked; the pages know Laptop as "fp-bbb".
struct Linked {
    // Members are destroyed in reverse order, so the scope goes first, while the engine it points
    // to still exists, and the alarms outlive both rigs that hold their address.
    ManualAlarms alarms;
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};
    // Gives the sound controls the engine of "aaa" and translates names both ways: a page's
    // "fp-bbb" is the engine's "bbb". Any other name comes back as an empty string.
    SoundContextScope scope{SoundContext{
        a.engine.get(),
        SoundDeviceNames{[](const QString& page) { return page == "fp-bbb" ? QStringLiteral("bbb") : QString(); },
                         [](const QString& key) { return key == "bbb" ? QStringLiteral("fp-bbb") : QString(); }}}};

    Linked() {
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        // Opening a link makes a pair of joined channels: one end is attached to Laptop's engine
        // under the name "aaa", the other is returned to the caller. The key asked for is ignored,
        // so each link opened this way reaches Laptop; another device has to be attached by hand.
        // The lambda keeps `this`, so a Linked must stay where it was built.
        a.peers.opener = [this](const QString&) {
            auto [mine, theirs] = PairedChannel::pair();
            b.engine->attach(QStringLiteral("aaa"), theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
    }
};

} // namespace

TEST(SoundControls, TheGroupKeepsItsSpeakersProportionsAndLiftsSilentOnesTogether) {
    // The loudest speaker stands for the group and the others are scaled with it: 1.5 / 1.0 gives
    // 1.5, so 0.5 becomes 0.75.
    EXPECT_EQ(VelkSoundControls::groupVolumes({0.5, 1.0}, 1.5), (QList<double>{0.75, 1.5}));
    // With every speaker at zero there is no proportion to scale, so each takes the slider's
    // value.
    EXPECT_EQ(VelkSoundControls::groupVolumes({0.0, 0.0}, 0.4), (QList<double>{0.4, 0.4}));
    EXPECT_EQ(VelkSoundControls::groupVolumes({0.2, 0.8}, 0.0), (QList<double>{0.0, 0.0}));
}

// Laptop, whose volume is known, and Tablet, which has said only hello, both play this computer's
// sound: Tablet counts at 100% and the slider moves the group with it.
TEST(SoundControls, ASpeakerThatHasNotSaidItsVolumeCountsAtFullInTheGroup) {
    // Laptop's volume at the start, where the slider is moved, the group's volume before that
    // move, and what Laptop must end at. Tablet counts as 1.0, so in the second case the group is
    // not silent and Laptop stays at 0. In the third the group stands at 1.6, and 0.8 / 1.6 halves
    // Laptop to 0.8.
    struct Case {
        double laptop;
        double slider;
        double master;
        double laptopSet;
        const char* laptopText;
    };
    for (const Case& c : {Case{0.5, 1.5, 1.0, 0.75, "Laptop 50%"}, Case{0.0, 0.4, 1.0, 0.0, "Laptop 0%"},
                          Case{1.6, 0.8, 1.6, 0.8, "Laptop 160%"}}) {
        SCOPED_TRACE(c.laptopText);
        Linked two;
        two.a.peers.peers.append({"ccc", "Tablet", "computer", {}});
        // Tablet has no engine of its own: the test holds its end of the channel and writes its
        // hello by hand, naming a speaker but no volume.
        auto [mine, tablet] = PairedChannel::pair();
        two.a.engine->attach(QStringLiteral("ccc"), mine, true);
        tablet->sendText(QStringLiteral(R"({"type":"hello","v":1,"id":"ccc","name":"Tablet","has":["speaker"]})"));
        ASSERT_TRUE(await(two.a.engine->links().linkTo(QStringLiteral("bbb"))));
        // Laptop's volumes and Tablet's hello arrive on later turns of the event loop, so both are
        // waited for before either link is used.
        ASSERT_TRUE(runUntil([&] {
            return two.a.engine->tuneOn(QStringLiteral("bbb")) && two.a.engine->links().live(QStringLiteral("ccc"));
        }));
        // Marks the system sound as being sent over both links, so that both devices count as
        // speakers. The entries are keyed by the live channel itself, so this can only follow the
        // wait above.
        for (const QString& key : {QStringLiteral("bbb"), QStringLiteral("ccc")})
            two.a.media.served[{two.a.engine->links().live(key).get(), QStringLiteral("system")}] = {true, {}};
        // Guards the case: had Tablet's volume become known, its 100% below would prove nothing.
        ASSERT_FALSE(two.a.engine->tuneOn(QStringLiteral("ccc")));
        two.a.engine->tuneVolumeOn(QStringLiteral("bbb"), QStringLiteral("sound"), c.laptop);

        VelkSoundControls controls;
        const QVariantList speakers = controls.speakers();
        ASSERT_EQ(speakers.size(), 2);
        EXPECT_EQ(speakers[0].toMap().value("text").toString(), QString::fromLatin1(c.laptopText));
        EXPECT_EQ(speakers[1].toMap().value("text").toString(), QStringLiteral("Tablet 100%"));
        // A speaker's bar is drawn relative to the group's volume: with the group at 1.6, Tablet's
        // 1.0 fills 0.625 of it.
        EXPECT_DOUBLE_EQ(speakers[1].toMap().value("fraction").toDouble(), 1.0 / c.master);
        EXPECT_DOUBLE_EQ(controls.master(), c.master);
        controls.setGroupVolume(c.slider);
        EXPECT_DOUBLE_EQ(two.a.engine->tuneOn(QStringLiteral("bbb"))->sound, c.laptopSet);
    }
}

TEST(SoundControls, AShareVolumeIsTheRouteHereOrTheDevicesOwnOnceItSaidIt) {
    Linked two;
    VelkSoundControls controls;
    controls.setFingerprint(QStringLiteral("fp-bbb"));
    // No link is open yet: volumes of what is heard from Laptop belong to this computer's own
    // routes and can be set and read without one. 1.234 is shown as a whole percent.
    two.a.engine->setVolume({"bbb", "sound"}, 1.234);
    QVariantMap hear = controls.shareVolume(QStringLiteral("hearIt"));
    EXPECT_TRUE(hear.value("shown").toBool());
    EXPECT_EQ(hear.value("text").toString(), QStringLiteral("123%"));
    EXPECT_EQ(hear.value("levelId").toString(), QStringLiteral("bbb/sound"));
    // A route's volume stops at 2.0, so a request for 3.0 is cut to that.
    controls.setShareVolume(QStringLiteral("itsMic"), 3.0);
    EXPECT_DOUBLE_EQ(two.a.engine->route({"bbb", "mic"}).volume, 2.0);

    // This computer's sound on the device: nothing to show until the device reported its volumes.
    EXPECT_FALSE(controls.shareVolume(QStringLiteral("playOnIt")).value("shown").toBool());
    ASSERT_TRUE(await(two.a.engine->links().linkTo(QStringLiteral("bbb"))));
    // An open link is not enough, since Laptop's volumes come in a later message; until then
    // `tuneOn` is empty.
    ASSERT_TRUE(runUntil([&] { return two.a.engine->tuneOn(QStringLiteral("bbb")).has_value(); }));
    EXPECT_EQ(controls.shareVolume(QStringLiteral("myMic")).value("text").toString(), QStringLiteral("100%"));
    controls.setShareVolume(QStringLiteral("myMic"), 0.5);
    EXPECT_DOUBLE_EQ(two.a.engine->tuneOn(QStringLiteral("bbb"))->mic, 0.5);
    // An unknown device or share shows nothing.
    controls.setFingerprint(QStringLiteral("fp-other"));
    EXPECT_FALSE(controls.shareVolume(QStringLiteral("hearIt")).value("shown").toBool());
}

TEST(SoundControls, TheVirtualMicrophoneRowFollowsItsStateAndItsInstallation) {
    struct Case {
        const char* state;
        const char* text;
        const char* button;
    };
    for (const Case& c : {Case{"missing", "Lets every app on this computer use a connected phone's microphone and speaker.", "Add"},
                          Case{"update", "Other apps can't see them yet. Update to fix that.", "Update"},
                          Case{"restart", "Added. It shows up after a restart of the computer.", ""}}) {
        // The words depend on the state alone, so they are checked without an engine or a scope.
        const auto words = VelkSoundControls::virtualMicWords(QString::fromLatin1(c.state));
        EXPECT_EQ(words.title, QStringLiteral("Parvolan Mic and Speaker")) << c.state;
        EXPECT_EQ(words.text, QString::fromLatin1(c.text)) << c.state;
        EXPECT_EQ(words.button, QString::fromLatin1(c.button)) << c.state;
    }
    EXPECT_TRUE(VelkSoundControls::virtualMicWords(QStringLiteral("unsupported")).title.isEmpty());
    EXPECT_EQ(VelkSoundControls::virtualMicWords(QStringLiteral("ready")).title, QStringLiteral("Parvolan Mic and Speaker are added"));

    Linked two;
    two.a.io.hardware.virtualMic = QStringLiteral("missing");
    // The engine has to read the changed hardware before the controls are made, so that the row
    // starts from "missing".
    await(two.a.engine->refreshHardware());
    VelkSoundControls controls;
    // Refused: the row says why and is ready to try again.
    two.a.io.installFails = AudioIOException(QStringLiteral("install_failed"), QStringLiteral("Could not install"));
    // The call returns before the installation ends; `installing()` turning false marks the end,
    // whether it worked or failed.
    controls.installVirtualMic();
    ASSERT_TRUE(runUntil([&] { return !controls.installing(); }));
    EXPECT_EQ(controls.installError(), QStringLiteral("Could not add it: Could not install"));
    EXPECT_EQ(controls.virtualMicRow().value("text").toString(), QStringLiteral("Could not add it: Could not install"));
    EXPECT_TRUE(controls.virtualMicRow().value("failed").toBool());
    // Cancelled at the system's prompt: the row stands as it was, with no error.
    two.a.io.installFails = AudioIOException(QStringLiteral("cancelled"), QStringLiteral("The person cancelled"));
    controls.installVirtualMic();
    ASSERT_TRUE(runUntil([&] { return !controls.installing(); }));
    // This also shows that a new attempt clears the error the refused one left.
    EXPECT_TRUE(controls.installError().isEmpty());
    EXPECT_EQ(controls.virtualMicRow().value("button").toString(), QStringLiteral("Add"));
    // Added: the row reads the new state.
    two.a.io.installFails.reset();
    two.a.io.hardware.virtualMic = QStringLiteral("ready");
    // Nothing here refreshes the hardware by hand, so the new state can reach the row only if a
    // successful installation makes the engine read it again.
    controls.installVirtualMic();
    ASSERT_TRUE(runUntil([&] { return !controls.installing(); }));
    EXPECT_EQ(controls.virtualMic(), QStringLiteral("ready"));
    // The refused and the cancelled attempts count too: each one reached the installer.
    EXPECT_EQ(two.a.io.installs, 3);

    // A row that went while the system asked is left alone.
    auto gone = std::make_unique<VelkSoundControls>();
    gone->installVirtualMic();
    // The row is destroyed with its installation still under way, and draining the events lets the
    // rest run. Nothing is asserted; the test holds if that rest does not touch the destroyed row.
    gone.reset();
    drainEvents();
}
