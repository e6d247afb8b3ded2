/*
 * Drives a real MainWindow through its channel from the library's end, and checks both the answers
 * and the state the window ends up in. The fixture opens the channel on the host end with a
 * settings file in a temporary folder; call() sends one method and waits for its answer. Traffic
 * also flows the other way: the window reports full-screen changes, which a handler on the library
 * end collects. Tests that depend on what is on screen first wait until the window is exposed or
 * visible.
 */
#include "host/main_window.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Declared before the window, and so destroyed after it: the settings file's folder and the
    // messenger outlive the window that uses them.
    QTemporaryDir dir;
    toolkit::Messenger messenger;
    std::unique_ptr<MainWindow> window;
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/window")};
    QList<bool> fullScreenReports;

    // Each call opens the same file anew, so a second window can read what the first one stored.
    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
    }

    void SetUp() override {
        window = std::make_unique<MainWindow>(settings());
        window->openChannel(messenger.hostEnd());
        library.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            // A report whose argument is not a bool is recorded as false instead of being dropped,
            // so the count still shows that it came.
            if (call.method == QLatin1String("fullScreen"))
                fullScreenReports << (call.arguments.typeId() == QMetaType::Bool && call.arguments.toBool());
            result.success();
        });
    }

    // The answer to one call as the library sees it; "not implemented" is reported as such.
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        // Turning the exception into a text lets the table below compare an unhandled method like
        // any other answer.
        try {
            return await(library.call(method, arguments));
        } catch (const toolkit::MissingPluginException&) {
            return QStringLiteral("<not implemented>");
        }
    }
};

TEST_F(MainWindowTest, AnswersEveryMethodAsTheWindowChannelPromises) {
    window->show();
    ASSERT_TRUE(test::runUntil([&] { return window->isExposed(); }));

    struct Case {
        const char* method;
        QVariant arguments;
        QVariant answer;
    };
    const QVariantMap paste{{QStringLiteral("action"), QStringLiteral("paste")}};
    const std::vector<Case> cases = {
        // No button is pressed, so there is no drag to start.
        {"startDrag", {}, {}},
        {"keyIsElsewhere", {}, false},
        // Text edits inside the main window are the library's own.
        {"nativeEdit", paste, false},
        {"nativeEdit", QVariantMap{{QStringLiteral("action"), QStringLiteral("redo")}}, false},
        {"nativeEdit", {}, false},
        {"isFullScreen", {}, false},
        {"setTitle", QVariantMap{{QStringLiteral("title"), QStringLiteral("Documents")}}, {}},
        {"attention", {}, {}},
        {"someFutureMethod", {}, QStringLiteral("<not implemented>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(call(QString::fromUtf8(c.method), c.arguments), c.answer);
    }
    EXPECT_EQ(window->title(), QStringLiteral("Documents"));
}

TEST_F(MainWindowTest, SetTitleIgnoresWhatIsNotANewTitle) {
    // In turn: no arguments, a map without a title, a title that is not a text, and a bare text
    // where a map is expected. Each still gets an empty success, not an error, and leaves the
    // first title in place.
    const std::vector<QVariant> ignored = {
        QVariant(),
        QVariantMap{},
        QVariantMap{{QStringLiteral("title"), 42}},
        QStringLiteral("Documents"),
    };
    for (const QVariant& arguments : ignored) {
        EXPECT_EQ(call(QStringLiteral("setTitle"), arguments), QVariant());
        EXPECT_EQ(window->title(), QStringLiteral("Parvolan"));
    }
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndAttentionBringsItBack) {
    window->show();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(call(QStringLiteral("performClose")), QVariant());
    // Closing only hides the window. The object lives on, which is what lets "attention" show it
    // again.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(call(QStringLiteral("attention")), QVariant());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ZoomMiniaturizeAndFullScreenReports) {
    window->show();
    ASSERT_TRUE(test::runUntil([&] { return window->isExposed(); }));
    // The same call works both ways: it maximizes a normal window and returns a maximized one to
    // normal.
    call(QStringLiteral("zoom"));
    EXPECT_EQ(window->visibility(), QWindow::Maximized);
    call(QStringLiteral("zoom"));
    EXPECT_EQ(window->visibility(), QWindow::Windowed);

    window->showFullScreen();
    EXPECT_EQ(call(QStringLiteral("isFullScreen")), true);
    window->showNormal();
    EXPECT_EQ(call(QStringLiteral("isFullScreen")), false);
    // The reports are separate messages and may come after the isFullScreen answers, so the test
    // waits for both before comparing their order.
    EXPECT_TRUE(test::runUntil([&] { return fullScreenReports.size() == 2; }));
    EXPECT_EQ(fullScreenReports, (QList<bool>{true, false}));

    call(QStringLiteral("miniaturize"));
    EXPECT_EQ(window->visibility(), QWindow::Minimized);
}

TEST_F(MainWindowTest, TitleBarDoubleClickFollowsTheDesktopSetting) {
    struct Case {
        const char* setting;
        QWindow::Visibility after;
    };
    const std::vector<Case> cases = {
        {"", QWindow::Maximized},          // not set: zoom
        {"toggle-maximize", QWindow::Maximized},
        {"minimize", QWindow::Minimized},
        {"none", QWindow::Windowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The case before may have left the window maximized or minimized; each one has to start
        // from a normal window for its result to mean anything.
        window->showNormal();
        ASSERT_TRUE(test::runUntil([&] { return window->visibility() == QWindow::Windowed; }));
        // Replaces the lookup of the desktop's setting. This reader calls back at once, so the
        // window has already acted when the answer to the double click arrives.
        window->setDoubleClickActionReader(
            [setting = QString::fromUtf8(c.setting)](std::function<void(const QString&)> done) { done(setting); });
        EXPECT_EQ(call(QStringLiteral("titleBarDoubleClick")), QVariant());
        EXPECT_EQ(window->visibility(), c.after);
    }
}

TEST_F(MainWindowTest, FrameIsRestoredElseTheDefaultSize) {
    // The settings file is still empty here, so there is no stored frame to restore.
    EXPECT_EQ(window->size(), MainWindow::kDefaultSize);
    EXPECT_EQ(window->minimumSize(), MainWindow::kMinimumSize);
    window->show();
    ASSERT_TRUE(test::runUntil([&] { return window->isExposed(); }));
    // Differs from the default size and is not below the minimum, so it can be told apart from the
    // fallback and is accepted on restore.
    const QRect frame(40, 50, 900, 700);
    window->setGeometry(frame);
    // Lets the move and resize events reach the window before it is hidden.
    test::drainEvents();
    window->hide();
    // With the first window gone, the second can take its frame only from the settings.
    window.reset();

    MainWindow restored(settings());
    EXPECT_EQ(restored.geometry(), frame);

    // A frame below the minimum (a damaged setting) falls back to the default.
    settings()->setValue(QStringLiteral("ParvolanMainWindow"), QRect(0, 0, 10, 10));
    MainWindow fallback(settings());
    EXPECT_EQ(fallback.size(), MainWindow::kDefaultSize);
}

} // namespace
