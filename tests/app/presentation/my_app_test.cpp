#include "app/core/store/settings_store.h"
#include "app/services/transfers/transfer_center.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_colors.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

QStringList* capturedWarnings = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && capturedWarnings)
        capturedWarnings->append(message);
}

// The root view as the main window gets it, over a private appearance and settings store.
class MyAppTest : public ::testing::Test {
protected:
    test::TestServices services;
    QQuickWindow window;
};

// A module type that is not registered, a token the theme lacks or a file missing from the
// resources loads "fine" with a warning and an unset colour; here any warning fails.
TEST_F(MyAppTest, RootViewLoadsFromItsModuleWithoutQmlWarnings) {
    QStringList warnings;
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    std::unique_ptr<MyApp> app;
    try {
        app = std::make_unique<MyApp>(&window);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    parvolan::test::drainEvents();
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;

    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(app);
    const auto* page = app->root()->findChild<QQuickItem*>(QStringLiteral("page"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("color").value<QColor>(), VelkColors::light().background);
}

} // namespace
