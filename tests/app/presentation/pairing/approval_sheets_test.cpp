// The owner answers a question the approval desk shows, in the real root view on the
// offscreen platform: by keyboard, or by sending the sheet away, which answers the refusal.

#include "app/main/window_wiring.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/my_app.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::follow;

namespace {

class ApprovalSheetsTest : public ::testing::Test {
protected:
    test::TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    test::QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
    }
    void TearDown() override {
        app.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // A sheet that is closing still shows while it slides away: only the open one counts.
    static bool inOpenSheet(const QQuickItem* item) {
        for (const QQuickItem* up = item; up; up = up->parentItem()) {
            const QVariant closing = up->property("closing");
            if (closing.isValid())
                return !closing.toBool();
        }
        return false;
    }
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name && from->isVisible() && inOpenSheet(from))
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(window.contentItem(), QString::fromLatin1(name)); }
    VelkApprovalDesk* desk() const { return VelkApprovalDesk::current(); }

    // Tabs through the sheet until `name` has the keyboard, then presses Return.
    void pressByKeyboard(const char* name) {
        ASSERT_TRUE(test::runUntil([&] { return item(name) != nullptr; }));
        QQuickItem* target = item(name);
        for (int step = 0; step < 12 && !target->hasActiveFocus(); ++step) {
            QTest::keyClick(&window, Qt::Key_Tab);
            test::drainEvents();
        }
        ASSERT_TRUE(target->hasActiveFocus()) << name;
        QTest::keyClick(&window, Qt::Key_Return);
        test::drainEvents();
    }
};

} // namespace

TEST_F(ApprovalSheetsTest, TheOwnerAnswersAFilesQuestionByKeyboardAndEscapeDeclines) {
    ASSERT_NE(desk(), nullptr);
    const QList<OfferedFile> files{{QStringLiteral("a.jpg"), 2048}, {QStringLiteral("b.pdf"), 10}};

    auto outcome = follow(desk()->askFiles(QStringLiteral("Pixel"), files));
    ASSERT_TRUE(test::runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(),
              ApprovalWords::filesTitle(QStringLiteral("Pixel"), 2));
    pressByKeyboard("askAllow");
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, FilesAnswer::accept);

    // The next question waits for the first sheet to leave, then shows on its own.
    outcome = follow(desk()->askFiles(QStringLiteral("Pixel"), files));
    auto third = follow(desk()->askFiles(QStringLiteral("Pixel"), files));
    pressByKeyboard("askDeny");
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, FilesAnswer::decline);
    EXPECT_FALSE(third->done);

    ASSERT_TRUE(test::runUntil([&] { return item("askAllow") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return window.activeFocusItem() != nullptr; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return third->done; }));
    EXPECT_EQ(third->value, FilesAnswer::decline);
    // Nothing is left open.
    EXPECT_TRUE(test::runUntil([&] { return item("askTitle") == nullptr; }));
}

// The connect sheet answers with an object; the owner's Allow is a grant, not a refusal. A new
// device is offered sound, camera and files, but none starts switched on: a quick Allow grants
// no standing use the owner did not choose.
TEST_F(ApprovalSheetsTest, AllowOnAConnectQuestionGrantsWhatTheSheetShowed) {
    ASSERT_NE(desk(), nullptr);
    ConnectAsk request;
    request.name = QStringLiteral("Desk");
    request.code = QStringLiteral("123 456");
    request.deviceId = QStringLiteral("d1");
    const auto outcome = follow(desk()->askConnect(request));
    pressByKeyboard("askAllow");
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(outcome->value->permission, PeerPermission::read);
    EXPECT_EQ(outcome->value->uses, QSet<QString>{});
}

TEST_F(ApprovalSheetsTest, EscapeOnARelayQuestionRefusesTheBrowser) {
    ASSERT_NE(desk(), nullptr);
    const RelayQuestion ask{QStringLiteral("dev"), QStringLiteral("Laptop"), QStringLiteral("b"), QStringLiteral("Safari")};
    const auto outcome = follow(desk()->askRelay(ask));
    ASSERT_TRUE(test::runUntil([&] { return item("askTitle") != nullptr; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, PeerRelayAnswer::no);
}

// A screen reader hears the "Always allow" card as a check box and whether it is on, also once
// an assistive tool is listening and after the owner flips it.
TEST_F(ApprovalSheetsTest, AlwaysAllowTellsAScreenReaderWhetherItIsOn) {
    ASSERT_NE(desk(), nullptr);
    QAccessible::setActive(true);
    const auto outcome = follow(desk()->askFiles(QStringLiteral("Pixel"), {{QStringLiteral("a.jpg"), 2048}}));
    ASSERT_TRUE(test::runUntil([&] { return item("askAlways") != nullptr; }));
    QQuickItem* always = item("askAlways");
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(always);
    ASSERT_NE(spoken, nullptr);
    const bool on = always->property("value").toBool();
    EXPECT_EQ(spoken->role(), QAccessible::CheckBox);
    EXPECT_TRUE(spoken->state().checkable);
    EXPECT_EQ(spoken->state().checked, on);

    for (int step = 0; step < 12 && !always->hasActiveFocus(); ++step) {
        QTest::keyClick(&window, Qt::Key_Tab);
        test::drainEvents();
    }
    ASSERT_TRUE(always->hasActiveFocus());
    QTest::keyClick(&window, Qt::Key_Space);
    test::drainEvents();
    EXPECT_EQ(always->property("value").toBool(), !on);
    EXPECT_EQ(spoken->state().checked, !on);

    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return outcome->done; }));
    QAccessible::setActive(false);
}

// A device that wants to show one of its files here: the sheet names the device and the file,
// and only "Receive and open" says yes.
TEST_F(ApprovalSheetsTest, APreviewQuestionNamesTheFileAndOnlyReceiveAndOpenSaysYes) {
    ASSERT_NE(desk(), nullptr);
    auto outcome = follow(desk()->askPreview(QStringLiteral("Pixel"), QStringLiteral("report.pdf")));
    ASSERT_TRUE(test::runUntil([&] { return item("askFileName") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(), QStringLiteral("Open a file from \u2068Pixel\u2069?"));
    EXPECT_EQ(item("askFileName")->property("text").toString(), QStringLiteral("report.pdf"));
    pressByKeyboard("askAllow");
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->value);

    outcome = follow(desk()->askPreview(QStringLiteral("Pixel"), QStringLiteral("report.pdf")));
    pressByKeyboard("askDeny");
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value);

    outcome = follow(desk()->askPreview(QStringLiteral("Pixel"), QStringLiteral("report.pdf")));
    ASSERT_TRUE(test::runUntil([&] { return item("askFileName") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return window.activeFocusItem() != nullptr; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value);
}
