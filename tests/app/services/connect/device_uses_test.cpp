/*
 * Checks how the uses granted to a device (sound, camera, files) are kept, read back and put into
 * words. The fixture gives each test its own settings file in a temporary directory and a
 * DeviceUses on top of it; tests write raw lists to the store, await a grant, then compare the
 * stored lists with what DeviceUses answers. Sound and camera grants end up in the store's lists
 * when no service is set, and in the two fakes once they are set, while the files list stays in
 * the store either way. The summary test needs neither store nor fixture.
 */
#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>

using namespace parvolan;
using parvolan::test::await;

namespace {

const QString kDevice = QStringLiteral("dev");
const QSet<QString> kAll{DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles};

TEST(DeviceUsesSummaryTest, NamesTheUsesInOneSentence) {
    struct Case {
        QSet<QString> uses;
        std::optional<bool> fileAccess;
        const char* sentence;
    };
    // File access comes first, then sound, camera and files in a fixed order, whatever order the
    // set iterates in. Commas separate the parts and "and" precedes the last, so {sound, files}
    // with true gives three parts: "Edit files", "sound and mic", "send files". A missing file
    // access adds no part, while false still adds "See files"; an unknown use adds nothing.
    const std::vector<Case> cases = {
        {{DeviceUses::kSound, DeviceUses::kFiles}, true, "Edit files, sound and mic and send files"},
        {{}, std::nullopt, "Nothing yet"},
        {{DeviceUses::kCamera}, std::nullopt, "Camera"},
        {{}, false, "See files"},
        {{DeviceUses::kSound, DeviceUses::kCamera}, std::nullopt, "Sound and mic and camera"},
        {kAll, false, "See files, sound and mic, camera and send files"},
        {{QStringLiteral("other")}, std::nullopt, "Nothing yet"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceUses::summary(c.uses, c.fileAccess), QString::fromUtf8(c.sentence)) << c.sentence;
}

class FakeSound : public DeviceUses::SoundService {
public:
    QSet<QString> alwaysFor(const QString& deviceId) const override { return kinds.value(deviceId); }
    Task<void> allowAlwaysFor(QString deviceId, QSet<QString> given) override {
        // Throws before anything is recorded, so a failed call leaves the kinds as they were.
        if (fail)
            throw std::runtime_error("sound service failed");
        kinds[deviceId] = given;
        co_return;
    }
    QHash<QString, QSet<QString>> kinds;
    bool fail = false;
};

class FakeCamera : public DeviceUses::CameraService {
public:
    bool alwaysFor(const QString& deviceId) const override { return always.contains(deviceId); }
    Task<void> setAlwaysFor(QString deviceId, bool on) override {
        ++calls;
        if (on)
            always.insert(deviceId);
        else
            always.remove(deviceId);
        co_return;
    }
    QSet<QString> always;
    // Counts calls that turn the camera off as well as on, so zero means the service was never
    // asked.
    int calls = 0;
};

class DeviceUsesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    SettingsStore& store() { return m_store; }
    DeviceUses& uses() { return m_uses; }
    // A failed ASSERT returns from this helper only; the test is marked failed but its body runs
    // on.
    void storeList(const QString& key, const QStringList& list) {
        ASSERT_TRUE(await(store().setStringList(key, list)));
    }
    QStringList storedList(const QString& key) { return store().getStringList(key).value_or(QStringList{}); }

    // Declaration order matters: the store takes its path from the directory and the uses take the
    // store, and destruction runs in reverse.
    QTemporaryDir m_dir;
    SettingsStore m_store{m_dir.filePath("settings.json")};
    DeviceUses m_uses{m_store};
};

TEST_F(DeviceUsesTest, WithoutTheirServicesGrantEditsTheSoundAndCameraListsDirectly) {
    storeList(DeviceUses::kAudioKey, {"dev|mic", "other|sound", "dev|speaker"});
    storeList(DeviceUses::kCameraKey, {"other"});
    storeList(DeviceUses::kFilesKey, {"other"});
    int signalled = -1;
    const QObject listener; // ends the connection with the test
    QObject::connect(&uses(), &DeviceUses::changedChanged, &listener,
                     [&](int value) { signalled = value; });

    await(uses().grant(kDevice, kAll));
    // The device's old mic and speaker entries are not doubled: its three kinds stand once each,
    // after the other device's entry.
    EXPECT_EQ(storedList(DeviceUses::kAudioKey), (QStringList{"other|sound", "dev|mic", "dev|sound", "dev|speaker"}));
    EXPECT_EQ(storedList(DeviceUses::kCameraKey), (QStringList{"other", "dev"}));
    EXPECT_EQ(storedList(DeviceUses::kFilesKey), (QStringList{"other", "dev"}));
    EXPECT_TRUE(uses().takesFiles(kDevice));
    EXPECT_TRUE(uses().takesFiles(QStringLiteral("other")));
    // Without their services, what the device has is what the lists say: the access sheet
    // shows what the pairing sheet granted.
    EXPECT_EQ(uses().of(kDevice), kAll);
    // A single kind is enough to count as the sound use: this device has only "other|sound".
    EXPECT_EQ(uses().of(QStringLiteral("other")), kAll);
    // One grant counts as one change, although it touched three lists.
    EXPECT_EQ(uses().changed(), 1);
    EXPECT_EQ(signalled, 1);

    // A grant replaces the device's uses instead of adding to them, so an empty set takes
    // everything away and leaves other devices' entries in place.
    await(uses().grant(kDevice, {}));
    EXPECT_EQ(storedList(DeviceUses::kAudioKey), QStringList{"other|sound"});
    EXPECT_EQ(storedList(DeviceUses::kCameraKey), QStringList{"other"});
    EXPECT_EQ(storedList(DeviceUses::kFilesKey), QStringList{"other"});
    EXPECT_FALSE(uses().takesFiles(kDevice));
    EXPECT_TRUE(uses().of(kDevice).isEmpty());
    EXPECT_EQ(uses().changed(), 2);
    EXPECT_EQ(signalled, 2);
}

TEST_F(DeviceUsesTest, UnchangedFilesMembershipLeavesItsListAlone) {
    storeList(DeviceUses::kFilesKey, {"dev"});
    await(uses().load());
    // Differs from what a rewrite would store, so any rewrite shows.
    storeList(DeviceUses::kFilesKey, {"dev", "marker"});

    // Neither grant alters who takes files: "dev" already did, and "stranger" neither did nor does
    // now. Both still count as changes.
    await(uses().grant(kDevice, {DeviceUses::kFiles}));
    await(uses().grant(QStringLiteral("stranger"), {DeviceUses::kSound}));
    EXPECT_EQ(storedList(DeviceUses::kFilesKey), (QStringList{"dev", "marker"}));
    EXPECT_EQ(uses().changed(), 2);
    EXPECT_TRUE(uses().takesFiles(kDevice));
    // The marker was written to the store after load(), so this answer comes from what was loaded,
    // not from a fresh read.
    EXPECT_FALSE(uses().takesFiles(QStringLiteral("marker")));
}

TEST_F(DeviceUsesTest, AnEmptyIdChangesNothing) {
    int emitted = 0;
    const QObject listener;
    QObject::connect(&uses(), &DeviceUses::changedChanged, &listener, [&] { ++emitted; });
    await(uses().grant(QString(), kAll));
    EXPECT_EQ(uses().changed(), 0);
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(store().keys().isEmpty());
    EXPECT_FALSE(uses().takesFiles(std::nullopt));
    EXPECT_FALSE(uses().takesFiles(QString()));
}

TEST_F(DeviceUsesTest, RunningServicesKeepTheirOwnPermissions) {
    FakeSound sound;
    FakeCamera camera;
    uses().setSoundService(&sound);
    uses().setCameraService(&camera);

    await(uses().grant(kDevice, kAll));
    // The one sound use is handed to the service as three separate kinds.
    EXPECT_EQ(sound.kinds.value(kDevice),
              (QSet<QString>{QStringLiteral("mic"), QStringLiteral("sound"), QStringLiteral("speaker")}));
    EXPECT_TRUE(camera.always.contains(kDevice));
    EXPECT_FALSE(store().contains(DeviceUses::kAudioKey));
    EXPECT_FALSE(store().contains(DeviceUses::kCameraKey));
    EXPECT_EQ(uses().of(kDevice), kAll);

    await(uses().grant(kDevice, {DeviceUses::kFiles}));
    EXPECT_TRUE(sound.kinds.value(kDevice).isEmpty());
    EXPECT_FALSE(camera.always.contains(kDevice));
    EXPECT_EQ(uses().of(kDevice), QSet<QString>{DeviceUses::kFiles});
}

TEST_F(DeviceUsesTest, AServiceFailureStopsTheGrant) {
    FakeSound sound;
    FakeCamera camera;
    sound.fail = true;
    uses().setSoundService(&sound);
    uses().setCameraService(&camera);

    EXPECT_THROW(await(uses().grant(kDevice, kAll)), std::runtime_error);
    // Sound is asked first and its exception ends the grant, so the camera is never asked, the
    // files list is not written and no change is counted.
    EXPECT_EQ(camera.calls, 0);
    EXPECT_FALSE(uses().takesFiles(kDevice));
    EXPECT_FALSE(store().contains(DeviceUses::kFilesKey));
    EXPECT_EQ(uses().changed(), 0);
}

} // namespace
