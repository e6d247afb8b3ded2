/*
 * Picks a theme in the appearance card and checks that a second set of services, built over the
 * same settings file, comes up with it. The inner block ends the first set, so the file alone
 * links the two.
 */
#include "app/presentation/theme/velk_appearance.h"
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

// The appearance card's choice, made from QML, is what the next start loads.
TEST(AppearanceCard, ChoiceSurvivesARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.json"));
    {
        test::TestServices services(file);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Parvolan.Kit
            VelkAppearanceCard {}
        )", QUrl(QStringLiteral("qrc:/appearance_card_test.qml")));
        std::unique_ptr<QObject> card(component.create());
        ASSERT_TRUE(card) << component.errorString().toStdString();
        QObject* choice = card->findChild<QObject*>(QStringLiteral("appearanceChoice"));
        ASSERT_NE(choice, nullptr);
        // Raises `picked` by name in place of a tap, with the value wrapped in a QVariant as QML
        // passes it.
        QMetaObject::invokeMethod(choice, "picked", Q_ARG(QVariant, QStringLiteral("dark")));
        EXPECT_EQ(services.appearance.mode(), ThemeMode::dark);
    }

    // A new process: fresh services over the same file.
    test::TestServices services(file);
    // Before load() the mode is still `system`, so the `dark` seen afterwards must have come from
    // the file.
    EXPECT_EQ(services.appearance.mode(), ThemeMode::system);
    await(services.appearance.load());
    EXPECT_EQ(services.appearance.mode(), ThemeMode::dark);
}

} // namespace
