#include "app/core/store/settings_store.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "tests/support/test_env.h"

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
    SettingsStore::setInstanceForTesting(std::make_unique<SettingsStore>(file));
    SystemAppearance::setInstanceForTesting(std::make_unique<SystemAppearance>());
    VelkAppearance::setInstanceForTesting(std::make_unique<VelkAppearance>(&SystemAppearance::instance()));
    {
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
        QMetaObject::invokeMethod(choice, "picked", Q_ARG(QVariant, QStringLiteral("dark")));
        EXPECT_EQ(VelkAppearance::instance().mode(), ThemeMode::dark);
    }
    await(SettingsStore::instance().flush());

    // A new process: a fresh store over the same file and a fresh appearance.
    SettingsStore::setInstanceForTesting(std::make_unique<SettingsStore>(file));
    VelkAppearance::setInstanceForTesting(std::make_unique<VelkAppearance>(&SystemAppearance::instance()));
    EXPECT_EQ(VelkAppearance::instance().mode(), ThemeMode::system);
    await(VelkAppearance::instance().load());
    EXPECT_EQ(VelkAppearance::instance().mode(), ThemeMode::dark);

    VelkAppearance::setInstanceForTesting(nullptr);
    SystemAppearance::setInstanceForTesting(nullptr);
    SettingsStore::setInstanceForTesting(nullptr);
}

} // namespace
