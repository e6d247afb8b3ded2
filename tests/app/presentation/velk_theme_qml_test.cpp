/*
 * Checks that QML sees the theme and stays in step with it. A small scene binds its properties to
 * VelkTheme, and the test reads them back from C++ by name. Changes then come from both sides,
 * from the platform object in C++ and from the scene's choose() function, and the same properties
 * are read again. No event loop is run in between, so a change must reach the bindings within the
 * call that makes it.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_theme.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Each property is a binding, evaluated again when the theme value behind it changes; assigning
// one from C++ would break that link. Months in a JavaScript Date count from 0, so (2025, 0, 5, 9,
// 5) is 5 January at 09:05. The panel is exposed as a property so that the test can reach it
// without searching the object tree.
const QByteArray kThemeScene = R"(
import QtQuick
import Parvolan.Theme

Item {
    property color background: VelkTheme.colors.background
    property string mode: VelkTheme.appearance.mode
    property int fade: VelkTheme.motion.scaled(200)
    property string stamp: VelkTheme.date.dayTime(new Date(2025, 0, 5, 9, 5))
    property real bodyLine: VelkTheme.type.body(VelkTheme.colors.text).lineHeightPixels
    property color signalEnd: VelkTheme.colors.signal.end
    property color fixedDarkText: VelkTheme.fixedDark.text
    property color primary: VelkTheme.scheme.primary
    property bool highContrast: VelkTheme.highContrast
    property Item panel: panel
    function choose(name) { VelkTheme.appearance.mode = name }

    VelkPanel {
        id: panel
        Item { implicitWidth: 100; implicitHeight: 50 }
    }
}
)";

// One QML engine over a private appearance and settings store.
class VelkThemeQmlTest : public ::testing::Test {
protected:
    test::TestServices services;
    // Points into services, which must stay declared above it.
    SystemAppearance* platform = &services.systemAppearance;
};

TEST_F(VelkThemeQmlTest, QmlReadsTheTokensAndFollowsTheAppearance) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The source comes from memory. The URL only serves as the base for relative names and as the
    // file name in error messages.
    component.setData(kThemeScene, QUrl(QStringLiteral("qrc:/velk_theme_test.qml")));
    // create() hands ownership to the caller. As the last of the three declared, the scene is
    // destroyed before its component and engine.
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();

    // Reads the property anew at each call, so the same name can be checked before and after a
    // change.
    const auto color = [&](const char* name) { return scene->property(name).value<QColor>(); };
    EXPECT_EQ(color("background"), VelkColors::light().background);
    EXPECT_EQ(scene->property("mode").toString(), QStringLiteral("system"));
    EXPECT_EQ(scene->property("fade").toInt(), 200);
    EXPECT_EQ(scene->property("stamp").toString(), QStringLiteral("5 Jan 2025, 09:05"));
    EXPECT_DOUBLE_EQ(scene->property("bodyLine").toDouble(), 15 * 1.45);
    EXPECT_EQ(color("signalEnd"), VelkColors::light().accent2);
    // fixedDark keeps the dark set although the theme is light at this point.
    EXPECT_EQ(color("fixedDarkText"), VelkColors::dark().text);
    EXPECT_EQ(color("primary"), VelkColors::light().accentText);

    // The panel wraps its content in 20 pixels on every side.
    auto* panel = scene->property("panel").value<QObject*>();
    ASSERT_NE(panel, nullptr);
    // The content is 100 by 50, so the width is 100 + 2 · 20 = 140 and the height 50 + 2 · 20 =
    // 90.
    EXPECT_DOUBLE_EQ(panel->property("implicitWidth").toDouble(), 140);
    EXPECT_DOUBLE_EQ(panel->property("implicitHeight").toDouble(), 90);
    // It reaches the theme from inside its own module.
    auto* panelBackground = panel->property("background").value<QObject*>();
    ASSERT_NE(panelBackground, nullptr);
    EXPECT_EQ(panelBackground->property("color").value<QColor>(), VelkColors::light().surface);

    // The platform turning dark recolours system mode; choosing light from QML wins over it.
    platform->setDark(true);
    EXPECT_EQ(color("background"), VelkColors::dark().background);
    // The parameter of a QML function without types is a QVariant, so the string has to be wrapped
    // in one; passed as a plain QString, the call would not find the function.
    QMetaObject::invokeMethod(scene.get(), "choose", Q_ARG(QVariant, QStringLiteral("light")));
    EXPECT_EQ(services.appearance.mode(), ThemeMode::light);
    EXPECT_EQ(scene->property("mode").toString(), QStringLiteral("light"));
    EXPECT_EQ(color("background"), VelkColors::light().background);
    QMetaObject::invokeMethod(scene.get(), "choose", Q_ARG(QVariant, QStringLiteral("dark")));
    EXPECT_EQ(color("background"), VelkColors::dark().background);

    // The fade was 200 above; its binding must run again for the 0 to show.
    platform->setAnimationsDisabled(true);
    EXPECT_EQ(scene->property("fade").toInt(), 0);

    EXPECT_FALSE(scene->property("highContrast").toBool());
    platform->setHighContrast(true);
    EXPECT_TRUE(scene->property("highContrast").toBool());
}

} // namespace
