// The sound engine on the device pages: which tiles a device gets, what a click does and what
// each tile then says, the lends with their stops, and "stop everything".

#include "app/services/sound_live/sound_live_feature.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Desk ("aaa") and Laptop ("bbb"); the pages know Laptop as "fp-bbb".
struct Pair {
    ManualAlarms alarms;
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};
    SoundLiveFeature live{*a.engine, SoundDeviceNames{
                                         [](const QString& page) { return page == "fp-bbb" ? QStringLiteral("bbb") : QString(); },
                                         [](const QString& key) { return key == "bbb" ? QStringLiteral("fp-bbb") : QString(); }}};

    Pair() {
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        b.peers.peers = {{"aaa", "Desk", "computer", {}}};
        a.peers.opener = [this](const QString&) {
            auto [mine, theirs] = PairedChannel::pair();
            b.engine->attach(QStringLiteral("aaa"), theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
    }
    QStringList labels(const QString& kind = QStringLiteral("computer")) const {
        QStringList labels;
        for (const LiveAbility& ability : live.abilities(QStringLiteral("fp-bbb"), kind))
            labels.append(ability.label);
        return labels;
    }
    // The tile of `which`; a blank one, never on, when the device offers no such tile.
    LiveAbility tile(DeviceAbility which) const {
        for (const LiveAbility& ability : live.abilities(QStringLiteral("fp-bbb"), QStringLiteral("computer")))
            if (ability.ability == which)
                return ability;
        ADD_FAILURE() << "no tile " << deviceAbilityName(which).toStdString();
        return {};
    }
};

} // namespace

TEST(SoundLiveFeature, TilesFollowWhatTheDeviceAndThisComputerCan) {
    Pair two;
    // Nothing known of this computer yet, the device unlinked: it may send its sound and microphone.
    EXPECT_EQ(two.labels(), (QStringList{"Hear it", "Microphone"}));
    EXPECT_EQ(two.tile(DeviceAbility::Hear).detail, QStringLiteral("Its sound plays on this computer"));
    EXPECT_EQ(two.tile(DeviceAbility::Mic).tone, SoundTone::Mic);
    EXPECT_EQ(two.tile(DeviceAbility::Mic).levelId, QStringLiteral("bbb/mic"));
    EXPECT_TRUE(two.live.abilities(QStringLiteral("fp-other"), QStringLiteral("computer")).isEmpty());

    // This computer captures its sound and has a microphone: it can give both.
    two.a.io.hardware.systemAudio = true;
    two.a.io.hardware.mic = QStringLiteral("granted");
    await(two.a.engine->refreshHardware());
    EXPECT_EQ(two.labels(), (QStringList{"Speaker", "Hear it", "Microphone", "Your mic"}));
    EXPECT_EQ(two.tile(DeviceAbility::Speaker).levelId, QStringLiteral("/sound"));
    // A browser page is only ever a speaker.
    EXPECT_EQ(two.labels(QStringLiteral("browser")), (QStringList{"Speaker"}));

    // Once linked, the device's own words decide: a speaker only.
    two.b.io.hardware.speaker = true;
    await(two.b.engine->refreshHardware());
    ASSERT_TRUE(await(two.a.engine->links().linkTo(QStringLiteral("bbb"))));
    ASSERT_TRUE(runUntil([&] { return !two.a.engine->devices().value(0).has.isEmpty(); }));
    EXPECT_EQ(two.labels(), (QStringList{"Speaker", "Your mic"}));
}

TEST(SoundLiveFeature, AClickStartsAStoppedShareAndStopsARunningOne) {
    Pair two;
    // The device sends its sound and microphone.
    two.b.io.hardware.systemAudio = true;
    two.b.io.hardware.mic = QStringLiteral("granted");
    await(two.b.engine->refreshHardware());
    int changes = 0;
    QObject::connect(&two.live, &LiveFeature::changed, [&changes] { ++changes; });
    two.live.act(DeviceAbility::Hear, QStringLiteral("fp-bbb"), QStringLiteral("Laptop"));
    ASSERT_TRUE(runUntil([&] { return two.tile(DeviceAbility::Hear).on; }));
    // The delay there and here.
    EXPECT_EQ(two.tile(DeviceAbility::Hear).detail, QStringLiteral("Playing  \u00b7  35 ms"));
    EXPECT_GT(changes, 0);

    two.live.act(DeviceAbility::Hear, QStringLiteral("fp-bbb"), QStringLiteral("Laptop"));
    ASSERT_TRUE(runUntil([&] { return !two.tile(DeviceAbility::Hear).on; }));
    EXPECT_EQ(two.tile(DeviceAbility::Hear).detail, QStringLiteral("Its sound plays on this computer"));

    // A start that fails says why on the tile.
    two.a.media.failure = [](const AudioPoint& point) {
        if (!point.isHere())
            throw std::runtime_error("no route");
    };
    two.live.act(DeviceAbility::Mic, QStringLiteral("fp-bbb"), QStringLiteral("Laptop"));
    ASSERT_TRUE(runUntil([&] { return two.tile(DeviceAbility::Mic).failed; }));
    EXPECT_EQ(two.tile(DeviceAbility::Mic).detail, QStringLiteral("Could not start: no route"));
    EXPECT_FALSE(two.tile(DeviceAbility::Mic).busy);
    // "Open settings" on a failed tile hands its fix to the system settings.
    two.live.openFix(QStringLiteral("mic"));
    ASSERT_TRUE(runUntil([&] { return two.a.io.settingsOpened == QStringList{QStringLiteral("mic")}; }));
}

TEST(SoundLiveFeature, LendsAreNamedOnTheDevicesPageAndStopEverythingEndsThem) {
    Pair two;
    ASSERT_TRUE(await(two.a.engine->links().linkTo(QStringLiteral("bbb"))));
    AudioLink* const link = two.a.engine->links().live("bbb").get();
    two.a.media.served[{link, QStringLiteral("mic")}] = {true, {}};
    const QList<LiveLend> lends = two.live.lends();
    ASSERT_EQ(lends.size(), 1);
    EXPECT_EQ(lends[0].deviceId, QStringLiteral("fp-bbb"));
    EXPECT_EQ(lends[0].text, QStringLiteral("Laptop is using your microphone"));
    EXPECT_EQ(lends[0].tone, SoundTone::Mic);
    EXPECT_EQ(lends[0].shownBy, DeviceAbility::LendMic);
    EXPECT_EQ(lends[0].levelId, QStringLiteral("/mic"));
    // What the laptop plays here is a card of its own, with no tile showing it.
    two.a.media.served[{link, QStringLiteral("speaker")}] = {true, {}};
    ASSERT_EQ(two.live.lends().size(), 2);
    EXPECT_EQ(two.live.lends()[1].text, QStringLiteral("Laptop is playing on your speaker"));
    EXPECT_FALSE(two.live.lends()[1].shownBy.has_value());
    two.a.media.served.erase({link, QStringLiteral("speaker")});
    // The levels are the media plane's, kept within 0..1.
    const SoundLiveFeature heard(*two.a.engine, {}, {}, [](const QString& id) { return id == "/mic" ? 1.7 : 0.3; });
    EXPECT_EQ(heard.level(QStringLiteral("/mic")), 1.0);
    EXPECT_EQ(heard.level(QStringLiteral("bbb/sound")), 0.3);
    EXPECT_EQ(heard.level(QString()), 0.0);
    EXPECT_EQ(two.live.level(QStringLiteral("/mic")), 0.0);
    ASSERT_EQ(two.live.liveDevices().size(), 1);
    EXPECT_EQ(two.live.liveDevices()[0].id, QStringLiteral("fp-bbb"));

    await(two.live.stopAll());
    EXPECT_EQ(two.a.media.servingEnded, (QList<QString>{"mic"}));
    EXPECT_EQ(two.a.media.lendsEnded, 1);
    EXPECT_TRUE(two.live.lends().isEmpty());
    EXPECT_TRUE(two.live.liveDevices().isEmpty());
}

// What could not start is not offered: a device that takes no sound, or no sound moving here.
TEST(SoundLiveFeature, NoTileIsOfferedThatCouldNotStart) {
    Pair two;
    two.a.peers.peers.clear();
    EXPECT_TRUE(two.labels().isEmpty());

    EngineRig silent{QStringLiteral("ccc")};
    silent.peers.peers = {{"bbb", "Laptop", "computer", {}}};
    SoundEngine::Deps deps;
    deps.io = &silent.io;
    deps.peers = &silent.peers;
    SoundEngine unmoving(std::move(deps));
    const SoundLiveFeature live(unmoving, SoundDeviceNames{[](const QString&) { return QStringLiteral("bbb"); }, {}});
    EXPECT_TRUE(live.abilities(QStringLiteral("fp-bbb"), QStringLiteral("computer")).isEmpty());
}

// "Stop everything" while this computer's sound plays on the device: nothing reads as waiting
// for an answer afterwards, so the device leaves the live line at once and the next tap on its
// Speaker asks the device again; a share that still runs keeps its tiles even while the engine
// does not list the device, so its page can still stop it.
TEST(SoundLiveFeature, AfterStopEverythingTheSpeakerAsksAgain) {
    Pair two;
    two.b.peers.peers = {{"aaa", "Desk", "computer", {}}};
    two.b.peers.opener = [&two](const QString&) {
        auto [mine, theirs] = PairedChannel::pair();
        two.a.engine->attach(QStringLiteral("bbb"), theirs, false);
        return std::shared_ptr<MessageChannel>(mine);
    };
    two.a.io.hardware.systemAudio = true;
    two.b.io.hardware.speaker = true;
    await(two.a.engine->refreshHardware());
    await(two.b.engine->refreshHardware());
    int asked = 0;
    two.b.engine->setAsker([&asked](AudioAsk) -> Task<AudioAnswer> {
        ++asked;
        co_return AudioAnswer::once;
    });

    two.live.act(DeviceAbility::Speaker, QStringLiteral("fp-bbb"), QStringLiteral("Laptop"));
    ASSERT_TRUE(runUntil([&] { return asked == 1 && two.a.engine->links().live("bbb"); }));
    two.a.media.served[{two.a.engine->links().live("bbb").get(), QStringLiteral("system")}] = {true, 12'000};
    ASSERT_TRUE(runUntil([&] { return two.tile(DeviceAbility::Speaker).on; }));
    EXPECT_EQ(two.tile(DeviceAbility::Speaker).detail, QStringLiteral("Playing  \u00b7  12 ms"));

    // The engine stops listing the device while its sound plays there: the tiles stay.
    const auto listed = two.a.peers.peers;
    two.a.peers.peers.clear();
    emit two.a.peers.changed();
    EXPECT_TRUE(two.tile(DeviceAbility::Speaker).on);
    two.a.peers.peers = listed;
    emit two.a.peers.changed();

    await(two.live.stopAll());
    const LiveAbility speaker = two.tile(DeviceAbility::Speaker);
    EXPECT_FALSE(speaker.on || speaker.busy || speaker.failed) << speaker.detail.toStdString();
    EXPECT_EQ(speaker.detail, QStringLiteral("Play this computer's sound on it"));
    EXPECT_TRUE(two.live.liveDevices().isEmpty());
    EXPECT_TRUE(two.a.engine->lending().isEmpty());

    // The second tap starts again (it does not read a running share and stop it): the device is asked.
    two.live.act(DeviceAbility::Speaker, QStringLiteral("fp-bbb"), QStringLiteral("Laptop"));
    EXPECT_TRUE(two.tile(DeviceAbility::Speaker).busy);
    EXPECT_EQ(two.tile(DeviceAbility::Speaker).detail, QStringLiteral("Asking Laptop"));
    EXPECT_EQ(two.a.engine->lending(), (QSet<QString>{"bbb|sound"}));
}
