// A device's tray with the sound engine joined, in a window on the offscreen platform: a click on
// a sound tile starts the share and its card shows the share's volume, a press on the volume sets
// it, the microphone's card offers to add the virtual microphone (busy while the system asks, a
// refusal shown, a cancelled prompt not) and then the choice of where a device's microphone goes,
// this computer's sound on the device shows its own choice and the live line, and two devices
// playing this computer's sound get one volume under the line. Each choice is pressed and the
// engine's answer read. PARVOLAN_TEST_SHOTS names a folder for the screenshots.

#include "app/main/window_wiring.h"
#include "app/presentation/live/live_context.h"
#include "app/presentation/sound/sound_context.h"
#include "app/presentation/theme/velk_fonts.h"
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
    width: 640; height: 900
    color: VelkTheme.colors.background
    VelkDeviceTray { objectName: "tray"; x: 20; y: 20; width: 600; fingerprint: "fp-bbb"; name: "Laptop"; kind: "computer" }
    VelkLiveLine { objectName: "line"; x: 20; y: 680; width: 600 }
}
)";

// The pages know Laptop ("bbb") as "fp-bbb" and Kitchen ("ccc") as "fp-ccc".
SoundDeviceNames deviceNames() {
    return {[](const QString& page) { return page.startsWith("fp-") ? page.mid(3) : QString(); },
            [](const QString& key) { return key.isEmpty() ? QString() : QStringLiteral("fp-") + key; }};
}

class SoundControlsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qml.start();
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        a.peers.opener = [this](const QString& key) {
            auto [mine, theirs] = PairedChannel::pair();
            (key == "ccc" ? c : b).engine->attach(QStringLiteral("aaa"), theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
        a.io.hardware.systemAudio = true;
        a.io.hardware.mic = QStringLiteral("granted");
        a.io.hardware.virtualMic = QStringLiteral("missing");
        b.io.hardware.systemAudio = true;
        b.io.hardware.mic = QStringLiteral("granted");
        await(a.engine->refreshHardware());
        await(b.engine->refreshHardware());
        feature = std::make_shared<SoundLiveFeature>(*a.engine, deviceNames(), SoundLiveFeature::InStepMs(),
                                                     [this](const QString& id) { return heard.value(id, 0.0); });
        things.add(feature);

        // Pictures a person looks at are drawn in the faces the program ships, icons included.
        if (!qgetenv("PARVOLAN_TEST_SHOTS").isEmpty())
            VelkFonts::load();
        window.resize(640, 900);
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
    // Presses the segment of a two-way choice that stands for `value`.
    void choose(QQuickItem* choice, bool value) {
        ASSERT_TRUE(choice);
        settle();
        QQuickItem* segments = nullptr;
        for (QQuickItem* child : choice->childItems())
            if (child->property("options").isValid())
                segments = child;
        ASSERT_TRUE(segments);
        QVariant centre;
        ASSERT_TRUE(QMetaObject::invokeMethod(segments, "thumbCentre", Q_RETURN_ARG(QVariant, centre),
                                              Q_ARG(QVariant, value)));
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, segments->mapToScene(centre.toPointF()).toPoint());
    }
    // The texts, or the widths, of the items named `name` that show now.
    QStringList shownTexts(const QString& name) const {
        QStringList texts;
        for (QQuickItem* item : shown(name))
            texts.append(item->property("text").toString());
        return texts;
    }
    QList<double> shownWidths(const QString& name) const {
        QList<double> widths;
        for (QQuickItem* item : shown(name))
            widths.append(item->width());
        return widths;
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
    // A second device, linked only where a test asks for two.
    EngineRig c{QStringLiteral("ccc"), QStringLiteral("Kitchen"), nullptr, &alarms};
    LiveThings things;
    // The levels the media plane would publish, by audio point.
    QHash<QString, double> heard;
    std::shared_ptr<SoundLiveFeature> feature;
    LiveContextScope live{LiveContext{.things = &things}};
    SoundContextScope sound{SoundContext{.engine = a.engine.get(), .names = deviceNames()}};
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
    // A volume set elsewhere (the status menu, another page) shows here too.
    a.engine->setVolume({"bbb", "sound"}, 1.234);
    ASSERT_TRUE(runUntil([&] { return within("tray", "shareVolumeText")->property("text").toString() == "123%"; }))
        << within("tray", "shareVolumeText")->property("text").toString().toStdString();
    EXPECT_DOUBLE_EQ(within("tray", "shareVolumeSlider")->property("value").toDouble(), 1.234);

    // Whether the laptop goes on playing its own sound is the laptop's to change: asked there,
    // and this computer's own choice stays as it was.
    ASSERT_TRUE(runUntil([&] { return shown("soundChoice").size() == 1; }));
    EXPECT_TRUE(within("tray", "soundChoice")->property("value").toBool()) << "Yes: it plays there too";
    choose(within("tray", "soundChoice"), false);
    ASSERT_TRUE(runUntil([&] { return !b.engine->soundHere(); }));
    EXPECT_TRUE(a.engine->soundHere());
    ASSERT_TRUE(runUntil([&] { return !within("tray", "soundChoice")->property("value").toBool(); }))
        << "the choice follows what the laptop says now";
    shot(QStringLiteral("hear-only-here"));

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

    // Sent to Parvolan Mic instead: the engine stops playing devices' microphones on the speakers.
    choose(within("tray", "soundChoice"), true);
    ASSERT_TRUE(runUntil([&] { return !a.engine->micToSpeaker(); }));
    ASSERT_TRUE(runUntil([&] { return within("tray", "soundChoice")->property("value").toBool(); }));
    choose(within("tray", "soundChoice"), false);
    ASSERT_TRUE(runUntil([&] { return a.engine->micToSpeaker(); }));
}

TEST_F(SoundControlsWindowTest, TheVirtualMicrophoneRowIsBusyWhileTheSystemAsksShowsARefusalAndNothingForACancel) {
    await(a.engine->setMicToSpeaker(true));
    click(find("abilityTile:mic"));
    ASSERT_TRUE(runUntil([&] { return shown("virtualMicRow").size() == 1; }));
    const QString offer = QStringLiteral("Lets every app on this computer use a connected phone's microphone and speaker.");
    const auto text = [&] { return within("tray", "virtualMicText"); };
    const auto button = [&] { return within("tray", "virtualMicAdd"); };
    EXPECT_EQ(text()->property("text").toString(), offer);
    const QColor calm = text()->property("color").value<QColor>();

    // While the system asks, the button shows it is busy and a second press asks nothing more.
    a.io.installGate.emplace();
    a.io.installFails = AudioIOException(QStringLiteral("install_failed"), QStringLiteral("Not authorized"));
    click(button());
    ASSERT_TRUE(runUntil([&] { return button()->property("loading").toBool(); }));
    click(button());
    EXPECT_EQ(a.io.installs, 1);
    shot(QStringLiteral("mic-adding"));

    // Refused: the row says why in the warning colour, and offers to try again.
    a.io.installGate->complete();
    a.io.installGate.reset();
    ASSERT_TRUE(runUntil([&] { return !button()->property("loading").toBool(); }));
    EXPECT_EQ(text()->property("text").toString(), QStringLiteral("Could not add it: Not authorized"));
    EXPECT_NE(text()->property("color").value<QColor>(), calm);
    EXPECT_TRUE(button()->isVisible());
    EXPECT_EQ(button()->property("text").toString(), QStringLiteral("Add"));
    shot(QStringLiteral("mic-refused"));

    // The person closed the system's prompt: the row reads as before any press, error gone.
    a.io.installFails = AudioIOException(QStringLiteral("cancelled"), QStringLiteral("Dismissed"));
    click(button());
    ASSERT_TRUE(runUntil([&] { return a.io.installs == 2 && !button()->property("loading").toBool(); }));
    EXPECT_EQ(text()->property("text").toString(), offer);
    EXPECT_EQ(text()->property("color").value<QColor>(), calm);
    EXPECT_TRUE(button()->isVisible());
    EXPECT_EQ(shown("virtualMicRow").size(), 1);
    EXPECT_TRUE(shown("soundChoice").isEmpty());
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

    // "Also on this computer": "Laptop only" stands for the choice made above; Yes turns this
    // computer's own sound back on here, and the choice follows.
    EXPECT_FALSE(within("tray", "soundChoice")->property("value").toBool());
    choose(within("tray", "soundChoice"), true);
    ASSERT_TRUE(runUntil([&] { return a.engine->soundHere(); }));
    ASSERT_TRUE(runUntil([&] { return within("tray", "soundChoice")->property("value").toBool(); }));
}

// Two devices play this computer's sound: under the live line, one volume for both that keeps
// their proportions to the louder, and sets them alike once both are silent.
TEST_F(SoundControlsWindowTest, TwoSpeakersOfThisComputersSoundShareOneVolumeUnderTheLiveLine) {
    a.peers.setPeers({{"bbb", "Laptop", "computer", {}}, {"ccc", "Kitchen", "computer", {}}});
    for (const QString& key : {QStringLiteral("bbb"), QStringLiteral("ccc")}) {
        ASSERT_TRUE(await(a.engine->links().linkTo(key)));
        ASSERT_TRUE(runUntil([&] { return a.engine->tuneOn(key).has_value(); }));
        a.media.served[{a.engine->links().live(key).get(), QStringLiteral("system")}] = {true, 42'000};
    }
    // The engine sends a dragged volume at most once a short window; the last change goes when
    // the window ends.
    const auto windowEnds = [&] { alarms.advance(SoundEngine::kTuneWindow); };
    // What a device itself plays this computer's sound at.
    const auto playedAt = [&](EngineRig& device) { return device.engine->route({"aaa", "sound"}).volume; };
    // The laptop plays at half the kitchen's volume.
    a.engine->tuneVolumeOn(QStringLiteral("bbb"), QStringLiteral("sound"), 0.5);
    ASSERT_TRUE(runUntil([&] { return playedAt(b) == 0.5 && shown("groupVolume").size() == 1; }));
    EXPECT_TRUE(findItem(find("line"), "groupVolume")) << "under the live line";
    EXPECT_EQ(shownTexts("groupVolumePartText"), (QStringList{"Kitchen 100%", "Laptop 50%"}));
    EXPECT_EQ(shownWidths("groupVolumeBar"), (QList<double>{16, 8}));
    QQuickItem* slider = within("line", "groupVolumeSlider");
    ASSERT_TRUE(slider);
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 1.0);
    EXPECT_EQ(slider->property("semanticLabel").toString(), QStringLiteral("All speakers volume"));
    shot(QStringLiteral("group"));

    // Three quarters along is 150 %: the kitchen goes there and the laptop keeps its half of it.
    click(slider, 0.75);
    windowEnds();
    ASSERT_TRUE(runUntil([&] { return std::abs(playedAt(c) - 1.5) < 0.03; }));
    ASSERT_TRUE(runUntil([&] { return std::abs(playedAt(b) - playedAt(c) / 2) < 0.005; }));
    EXPECT_NEAR(slider->property("value").toDouble(), playedAt(c), 1e-9);
    EXPECT_EQ(shownWidths("groupVolumeBar"), (QList<double>{16, 8}));

    // Both silent: nothing to keep in proportion, so a press sets both to what it points at.
    a.engine->tuneVolumeOn(QStringLiteral("bbb"), QStringLiteral("sound"), 0.0);
    a.engine->tuneVolumeOn(QStringLiteral("ccc"), QStringLiteral("sound"), 0.0);
    windowEnds();
    ASSERT_TRUE(runUntil([&] { return playedAt(b) == 0.0 && playedAt(c) == 0.0; }));
    ASSERT_TRUE(runUntil([&] { return shownTexts("groupVolumePartText") == QStringList{"Kitchen 0%", "Laptop 0%"}; }));
    EXPECT_EQ(shownWidths("groupVolumeBar"), (QList<double>{0, 0}));
    click(slider, 0.2);
    windowEnds();
    ASSERT_TRUE(runUntil([&] { return std::abs(playedAt(c) - 0.4) < 0.03; }));
    ASSERT_TRUE(runUntil([&] { return playedAt(b) == playedAt(c); }));
    shot(QStringLiteral("group-lifted"));

    // With one speaker left there is no group to tune.
    a.media.served.erase({a.engine->links().live(QStringLiteral("ccc")).get(), QStringLiteral("system")});
    a.engine->tuneVolumeOn(QStringLiteral("bbb"), QStringLiteral("sound"), 1.0);
    ASSERT_TRUE(runUntil([&] { return shown("groupVolume").isEmpty(); }));
}
