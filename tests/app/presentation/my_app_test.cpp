#include "app/main/window_wiring.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// The root view as the main window gets it, over a private appearance and settings store.
class MyAppTest : public ::testing::Test {
protected:
    test::TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    QQuickWindow window;
};

// A module type that is not registered, a token the theme lacks or a file missing from the
// resources loads "fine" with a warning and an unset colour; here any warning fails.
TEST_F(MyAppTest, RootViewLoadsFromItsModuleWithoutQmlWarnings) {
    test::QtWarningCapture qml;
    qml.start();
    std::unique_ptr<MyApp> app;
    try {
        app = std::make_unique<MyApp>(&window);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    parvolan::test::drainEvents();
    qml.stop();

    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(app);
    const auto* page = app->root()->findChild<QQuickItem*>(QStringLiteral("page"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("color").value<QColor>(), VelkColors::light().background);
}

} // namespace
