// The engine's saved choices: defaults when nothing is kept, and volumes written once a drag
// rests, every changed point of them.

#include "app/core/store/settings_store.h"
#include "app/services/sound_engine/sound_settings.h"

#include "sound_engine_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

struct SettingsRig {
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    ManualAlarms alarms;
    SoundSettings settings{&store, alarms.timers()};
};

} // namespace

TEST(SoundSettings, DefaultsHoldUntilSomethingIsSaved) {
    SettingsRig rig;
    EXPECT_TRUE(rig.settings.always().isEmpty());
    EXPECT_TRUE(rig.settings.soundHere());
    EXPECT_FALSE(rig.settings.micToSpeaker());
    EXPECT_FALSE(rig.settings.savedVolume({QString(), "speaker"}));

    rig.settings.saveAlways({"phone|mic", "phone|sound"});
    rig.settings.saveSoundHere(false);
    rig.settings.saveMicToSpeaker(true);
    ASSERT_TRUE(runUntil([&] { return rig.store.contains(SoundSettings::kMicToSpeaker); }));
    EXPECT_EQ(rig.store.getStringList("parvolan.audio.always"), (QStringList{"phone|mic", "phone|sound"}));
    EXPECT_EQ(rig.settings.always(), (QSet<QString>{"phone|mic", "phone|sound"}));
    EXPECT_FALSE(rig.settings.soundHere());
    EXPECT_TRUE(rig.settings.micToSpeaker());
}

// Standing uses granted or revoked before the engine has loaded change only their own device's
// entries: the kept list of every other device stays, and the load that follows undoes nothing.
TEST(SoundSettings, StandingUsesChangedBeforeTheLoadKeepTheOtherDevicesEntries) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(await(store.setStringList(SoundSettings::kAlways, {"phone|mic", "tablet|speaker"})));
    EngineRig rig(QStringLiteral("desk"), QStringLiteral("Desk"), &store);
    rig.engine->allowAlwaysFor(QStringLiteral("watch"), {QStringLiteral("sound")});
    rig.engine->allowAlwaysFor(QStringLiteral("tablet"), {});
    EXPECT_TRUE(runUntil([&] {
        return store.getStringList(SoundSettings::kAlways) == QStringList({"phone|mic", "watch|sound"});
    }));
    await(rig.engine->load());
    EXPECT_EQ(rig.engine->alwaysFor(QStringLiteral("phone")), (QSet<QString>{"mic"}));
    EXPECT_EQ(rig.engine->alwaysFor(QStringLiteral("watch")), (QSet<QString>{"sound"}));
    EXPECT_TRUE(rig.engine->alwaysFor(QStringLiteral("tablet")).isEmpty());
}

// Changing a second point while the first still rests saves both, not only the last.
TEST(SoundSettings, EveryVolumeChangedBeforeTheRestIsSaved) {
    SettingsRig rig;
    const AudioPoint speaker{QString(), "speaker"};
    const AudioPoint phoneMic{"phone", "mic"};
    rig.settings.saveVolume(speaker, 0.4);
    rig.alarms.advance(300ms);
    rig.settings.saveVolume(phoneMic, 1.5);
    rig.settings.saveVolume(speaker, 0.7);
    rig.alarms.advance(599ms);
    drainEvents();
    EXPECT_FALSE(rig.store.contains("parvolan.audio.volume./speaker"));
    rig.alarms.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return rig.store.contains("parvolan.audio.volume.phone/mic"); }));
    ASSERT_TRUE(runUntil([&] { return rig.store.contains("parvolan.audio.volume./speaker"); }));
    EXPECT_EQ(rig.settings.savedVolume(speaker), 0.7);
    EXPECT_EQ(rig.settings.savedVolume(phoneMic), 1.5);
    EXPECT_EQ(rig.settings.pendingVolumes(), 0);
}
