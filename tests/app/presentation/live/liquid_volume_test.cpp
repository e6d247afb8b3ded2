// The liquid volume as a screen reader meets it: the volume that shows, its range and its step
// through the platform's value interface, the percent spoken with it, steps of a tenth that keep
// to the scale's ends, and a value the reader writes taken as a setting. Its knob is drawn white
// with a dot over a soft shadow. PARVOLAN_TEST_SHOTS names a folder for the picture.

#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace liquid_volume_test {

using test::findItem;
using test::runUntil;

// A volume whose owner holds its value and writes down every value it is told.
const QByteArray kScene = R"(
import QtQuick
import Parvolan.Live
Rectangle {
    width: 400; height: 80
    color: "#202020"
    property real owned: 1.2
    property var moves: []
    VelkLiquidVolume {
        objectName: "volume"
        x: 20; y: 22; width: 360
        value: parent.owned
        max: 2
        live: false
        semanticLabel: "Kitchen volume"
        onMoved: (value) => parent.moves = parent.moves.concat([value])
    }
}
)";

class LiquidVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qml.start();
        window.resize(400, 80);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/liquid_volume_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        volume = findItem(root, "volume");
        ASSERT_TRUE(volume);
        spoken = QAccessible::queryAccessibleInterface(findItem(volume, "liquidVolumeReading"));
        ASSERT_TRUE(spoken);
        ASSERT_TRUE(spoken->valueInterface());
        ASSERT_TRUE(spoken->actionInterface());
    }
    void TearDown() override {
        made.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    double current() const { return spoken->valueInterface()->currentValue().toDouble(); }
    QString percent() const { return spoken->text(QAccessible::Description); }
    QList<double> moves() const {
        QList<double> values;
        for (const QVariant& value : root->property("moves").toList())
            values.append(value.toDouble());
        return values;
    }
    void act(const QString& action) {
        spoken->actionInterface()->doAction(action);
        test::drainEvents();
    }

    test::QtWarningCapture qml;
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
    QQuickItem* volume = nullptr;
    QAccessibleInterface* spoken = nullptr;
};

TEST_F(LiquidVolumeTest, AScreenReaderReadsTheVolumeItsRangeAndStepAndStepsItByATenth) {
    EXPECT_EQ(spoken->role(), QAccessible::Slider);
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Kitchen volume"));
    QAccessibleValueInterface* reading = spoken->valueInterface();
    EXPECT_DOUBLE_EQ(reading->currentValue().toDouble(), 1.2);
    EXPECT_DOUBLE_EQ(reading->minimumValue().toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(reading->maximumValue().toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(reading->minimumStepSize().toDouble(), 0.1);
    EXPECT_EQ(percent(), QStringLiteral("120%"));

    // A step reads at once as the value that shows, before the owner has answered.
    act(QAccessibleActionInterface::increaseAction());
    ASSERT_EQ(moves().size(), 1);
    EXPECT_DOUBLE_EQ(moves().back(), 1.3);
    EXPECT_DOUBLE_EQ(current(), 1.3);
    EXPECT_EQ(percent(), QStringLiteral("130%"));
    EXPECT_DOUBLE_EQ(volume->property("value").toDouble(), 1.2) << "the owner has not answered yet";

    // Each step from a value the owner sets: it keeps to the scale's ends and settles on 100 %.
    struct Case {
        double from;
        QString action;
        double to;
        const char* text;
    };
    const QString up = QAccessibleActionInterface::increaseAction();
    const QString down = QAccessibleActionInterface::decreaseAction();
    for (const Case& c : {Case{1.95, up, 2.0, "200%"}, Case{2.0, up, 2.0, "200%"}, Case{0.05, down, 0.0, "0%"},
                          Case{0.92, up, 1.0, "100%"}, Case{1.07, down, 1.0, "100%"}, Case{0.5, down, 0.4, "40%"}}) {
        root->setProperty("owned", c.from);
        test::drainEvents();
        ASSERT_DOUBLE_EQ(current(), c.from) << "a value the owner sets reads as it stands";
        act(c.action);
        EXPECT_NEAR(moves().back(), c.to, 1e-9) << c.from;
        EXPECT_NEAR(current(), c.to, 1e-9) << c.from;
        EXPECT_EQ(percent(), QString::fromLatin1(c.text)) << c.from;
    }

    // A press gives the keys to the volume: an arrow steps it by a tenth from where it was set.
    const QPoint quarter = volume->mapToScene(QPointF(volume->width() / 4, volume->height() / 2)).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, quarter);
    QTest::keyClick(&window, Qt::Key_Left);
    test::drainEvents();
    EXPECT_NEAR(moves().back(), 0.4, 1e-9);
    EXPECT_NEAR(current(), 0.4, 1e-9);
}

// A reader may write a value through the interface: it goes where a drag or a key would send it,
// settled the same way, and afterwards the reading follows the owner as before.
TEST_F(LiquidVolumeTest, AValueTheReaderWritesIsASettingAndTheReadingStillFollowsTheOwner) {
    spoken->valueInterface()->setCurrentValue(0.5);
    test::drainEvents();
    EXPECT_EQ(moves(), QList<double>{0.5});
    EXPECT_DOUBLE_EQ(current(), 0.5);

    // Near 100 % it settles there; out of range it keeps to the end; what reads is what shows.
    for (const auto& [written, settled] : {std::pair{1.03, 1.0}, std::pair{1.03, 1.0}, std::pair{7.0, 2.0}}) {
        spoken->valueInterface()->setCurrentValue(written);
        test::drainEvents();
        EXPECT_DOUBLE_EQ(moves().back(), settled) << written;
        EXPECT_DOUBLE_EQ(current(), settled) << written;
    }

    root->setProperty("owned", 0.7);
    test::drainEvents();
    EXPECT_DOUBLE_EQ(current(), 0.7);
    EXPECT_EQ(percent(), QStringLiteral("70%"));

    // A volume that only shows takes nothing, from the reader's steps or its writes.
    const qsizetype told = moves().size();
    volume->setProperty("interactive", false);
    act(QAccessibleActionInterface::increaseAction());
    spoken->valueInterface()->setCurrentValue(1.5);
    test::drainEvents();
    EXPECT_EQ(moves().size(), told);
    EXPECT_DOUBLE_EQ(current(), 0.7);
}

// The knob: a white disc with a dot in the tone's colour, over a shadow that reaches a little
// beyond the disc and never greys the disc itself.
TEST_F(LiquidVolumeTest, TheKnobIsWhiteWithADotOverAShadowJustWiderThanItself) {
    root->setProperty("owned", 1.5);
    test::drainEvents();
    QQuickItem* knob = findItem(volume, "liquidVolumeKnob");
    ASSERT_TRUE(knob);
    const double height = volume->height();
    const QPointF centre = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2));
    EXPECT_NEAR(centre.x() - volume->x(), 0.75 * volume->width(), 0.5);
    QImage shot;
    // Diagonally up and right of the centre, past the disc's edge (0.3 of the height) but inside
    // the shadow's (0.34): the unfilled track there is darker than the track far off.
    const double diagonal = 0.32 * height / std::sqrt(2.0);
    const QPoint shaded = (centre + QPointF(diagonal, -diagonal)).toPoint();
    const QPoint track = (centre + QPointF(60, -diagonal)).toPoint();
    ASSERT_TRUE(runUntil([&] {
        shot = window.grabWindow();
        return !shot.isNull() && qGray(shot.pixel(centre.toPoint() + QPoint(int(0.2 * height), 0))) > 245;
    })) << "the disc is white, not under its shadow";
    EXPECT_LT(qGray(shot.pixel(shaded)) + 4, qGray(shot.pixel(track)));
    EXPECT_LT(qGray(shot.pixel(centre.toPoint())), 230) << "the dot in the tone's colour";
    if (const QString folder = qEnvironmentVariable("PARVOLAN_TEST_SHOTS"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        shot.save(folder + QStringLiteral("/liquid-volume-knob.png"));
    }
}

} // namespace liquid_volume_test
} // namespace parvolan
