// A device's tray with the sound engine joined, in a window on the offscreen platform: a click on
// a sound tile starts the share and its card shows the share's volume, a press on the volume sets
// it, the microphone's card offers to add the virtual microphone and then the choice of where a
// device's microphone goes, and this computer's sound on the device shows its own choice and the
// live line. PARVOLAN_TEST_SHOTS names a folder for the screenshots.

#include "app/main/window_wiring.h"
#include "app/presentation/live/live_context.h"
#include "app/presentation/sound/sound_context.h"
#include "app/services/live/live_things.h"
#include "app/services/sound_live/sound_live_feature.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Theme
import Parvolan.Live
Rectangle {
    width: 640; height: 760
    color: VelkTheme.colors.background
    VelkDeviceTray { objectName: "tray"; x: 20; y: 20; width: 600; fingerprint: "fp-bbb"; name: "Laptop"; kind: "computer" }
    VelkLiveLine { objectName: "line"; x: 20; y: 680; width: 600 }
}
)";

SoundDeviceNames laptopNames() {
    return {[](const QString& page) { return page == "fp-bbb" ? QStringLiteral("bbb") : QString(); },
            [](const QString& key) { return key == "bbb" ? QStringLiteral("fp-bbb") : QString(); }};
}

class SoundControlsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qml.start();
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        a.peers.opener = [this](const QString&) {
            auto [mine, theirs] = PairedChannel::pair();
            b.engine->attach(QStringLiteral("aaa"), theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
        a.io.hardware.systemAudio = true;
        a.io.hardware.mic = QStringLiteral("granted");
        a.io.hardware.virtualMic = QStringLiteral("missing");
        b.io.hardware.systemAudio = true;
        b.io.hardware.mic = QStringLiteral("granted");
        await(a.engine->refreshHardware());
        await(b.engine->refreshHardware());
        feature = std::make_shared<SoundLiveFeature>(*a.engine, laptopNames(), SoundLiveFeature::InStepMs(),
                                                     [this](const QString& id) { return heard.value(id, 0.0); });
        things.add(feature);

        window.resize(640, 760);
        QQmlComponent component(&qmlEngine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/sound_controls_window_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        made.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    QQuickItem* find(const QString& name) const { return findItem(root, name); }
    QQuickItem* within(const QString& outer, const QString& name) const {
        QQuickItem* container = find(outer);
        return container ? findItem(container, name) : nullptr;
    }
    // The tray and the line grow into their new size before anything in them is pressed or seen.
    void settle() {
        QQuickItem* tray = find("tray");
        ASSERT_TRUE(runUntil([&] { return std::abs(tray->height() - tray->implicitHeight()) < 0.5; }));
        QTest::qWait(300);
    }
    void click(QQuickItem* item, double across = 0.5) {
        ASSERT_TRUE(item);
        settle();
        const QPoint at = item->mapToScene(QPointF(item->width() * across, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    }
    void shot(const QString& name) {
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        settle();
        window.grabWindow().save(QString::fromLocal8Bit(folder) + QStringLiteral("/sound-") + name + QStringLiteral(".png"));
    }
    // The items named `name` that show now.
    QList<QQuickItem*> shown(const QString& name) const {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == name)
                found.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(root);
        return found;
    }

    QtWarningCapture qml;
    ManualAlarms alarms;
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};
    LiveThings things;
    // The levels the media plane would publish, by audio point.
    QHash<QString, double> heard;
    std::shared_ptr<SoundLiveFeature> feature;
    LiveContextScope live{LiveContext{.things = &things}};
    SoundContextScope sound{SoundContext{.engine = a.engine.get(), .names = laptopNames()}};
    // The cards every module registers for running abilities, as the composition root registers them.
    WindowParts windowParts;
    QQuickWindow window;
    QQmlEngine qmlEngine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

} // namespace

TEST_F(SoundControlsWindowTest, ARunningShareShowsItsVolumeAndAPressSetsIt) {
    ASSERT_TRUE(find("abilityTile:hear"));
    EXPECT_TRUE(shown("startedCard").isEmpty()) << "nothing runs yet";
    click(find("abilityTile:hear"));
    ASSERT_TRUE(runUntil([&] { return shown("shareVolume").size() == 1; }));
    EXPECT_EQ(within("tray", "shareVolumeText")->property("text").toString(), QStringLiteral("100%"));
    // The device's sound as it is heard moves the volume's edge and the tile's bars.
    heard.insert(QStringLiteral("bbb/sound"), 0.7);
    emit feature->levelsChanged();
    EXPECT_DOUBLE_EQ(within("tray", "shareVolumeSlider")->property("level").toDouble(), 0.7);
    EXPECT_DOUBLE_EQ(find("abilityTile:hear")->property("level").toDouble(), 0.7);
    EXPECT_TRUE(within("abilityTile:hear", "abilityLiveBars")->isVisible());
    shot(QStringLiteral("hear"));

    // A press a quarter of the way along sets half the volume, here and in the engine.
    click(within("tray", "shareVolumeSlider"), 0.25);
    ASSERT_TRUE(runUntil([&] { return std::abs(a.engine->route({"bbb", "sound"}).volume - 0.5) < 0.02; }));
    EXPECT_EQ(within("tray", "shareVolumeText")->property("text").toString(), QStringLiteral("50%"));
    // Near 100 % it settles on exactly 100 %.
    click(within("tray", "shareVolumeSlider"), 0.52);
    ASSERT_TRUE(runUntil([&] { return a.engine->route({"bbb", "sound"}).volume == 1.0; }));

    // Stopped: the card goes with the share.
    click(find("abilityTile:hear"));
    ASSERT_TRUE(runUntil([&] { return shown("startedCard").isEmpty(); }));
}

TEST_F(SoundControlsWindowTest, TheMicrophonesCardAddsTheVirtualMicrophoneThenOffersWhereItGoes) {
    // Chosen before: devices' microphones play on the speakers, so the share runs on once the
    // virtual microphone is there.
    await(a.engine->setMicToSpeaker(true));
    click(find("abilityTile:mic"));
    ASSERT_TRUE(runUntil([&] { return shown("virtualMicRow").size() == 1; }));
    EXPECT_EQ(within("tray", "virtualMicTitle")->property("text").toString(), QStringLiteral("Parvolan Mic and Speaker"));
    EXPECT_TRUE(shown("soundChoice").isEmpty());
    shot(QStringLiteral("mic-missing"));

    a.io.hardware.virtualMic = QStringLiteral("ready");
    click(within("tray", "virtualMicAdd"));
    ASSERT_TRUE(runUntil([&] { return shown("soundChoice").size() == 1; }));
    EXPECT_EQ(a.io.installs, 1);
    EXPECT_TRUE(shown("virtualMicRow").isEmpty());
    EXPECT_EQ(within("tray", "soundChoice")->property("value").toBool(), false) << "Speakers is chosen";
    shot(QStringLiteral("mic-ready"));
}

TEST_F(SoundControlsWindowTest, ThisComputersSoundOnTheDeviceShowsItsChoiceAndTheLiveLine) {
    ASSERT_TRUE(await(a.engine->links().linkTo(QStringLiteral("bbb"))));
    ASSERT_TRUE(runUntil([&] { return a.engine->tuneOn(QStringLiteral("bbb")).has_value(); }));
    a.media.served[{a.engine->links().live("bbb").get(), QStringLiteral("system")}] = {true, 42'000};
    // Anything the pages must show raises the revision.
    a.engine->setSoundHere(false);
    ASSERT_TRUE(runUntil([&] { return shown("soundChoice").size() == 1; }));
    EXPECT_EQ(within("tray", "shareVolumeText")->property("text").toString(), QStringLiteral("100%"));
    // The tile shows the lend, so no lend card repeats it; the live line names the device.
    EXPECT_TRUE(shown("lendCard").isEmpty());
    ASSERT_TRUE(runUntil([&] { return find("line")->isVisible(); }));
    EXPECT_EQ(within("line", "liveLineText")->property("text").toString(), QStringLiteral("Live: Laptop"));
    // What this computer lends moves its views by the level of its own sound as it is served.
    heard.insert(QStringLiteral("/sound"), 0.8);
    emit feature->levelsChanged();
    EXPECT_DOUBLE_EQ(within("tray", "shareVolumeSlider")->property("level").toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(find("abilityTile:speaker")->property("level").toDouble(), 0.8);
    shot(QStringLiteral("speaker"));
}
