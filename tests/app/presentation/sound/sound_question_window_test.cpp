// A device's wish for this computer's microphone, sound or speaker, asked in the real root view
// on the offscreen platform the way the sound engine asks it: the sheet names the device and
// what it wants, Allow is "once", Allow with the switch on is "always", and Don't allow, Escape
// or nobody showing the question is a no.

#include "app/main/sound_engine_wiring.h"
#include "app/main/window_wiring.h"
#include "app/presentation/my_app.h"
#include "app/services/peer/common/owner_desk.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Takes the context by value and hands it back with the links set, so the fixture can fill that
// field inside a member initializer, where no separate assignment statement fits.
template <typename Context>
Context withLinks(Context context, DeviceLinks* links) {
    context.links = links;
    return context;
}

// Members are built in the order they are declared and destroyed in reverse, and the fixture leans
// on that: the folder exists before the device that keeps its path in it, and the device before
// the scope that borrows its links. The app alone is made in SetUp and dropped in TearDown, so it
// lives wholly inside the span in which warnings are captured.
class SoundQuestionWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestServices services;
    WindowParts windowParts;
    // The desk the engine asks at, answered by the window through this device's links.
    Device device{dir.path() + QStringLiteral("/me"), QStringLiteral("Me"), freeUdpPort(), freeUdpPort(), nullptr};
    // Holds a raw pointer into the device, so it must stay declared after it; moved above, it
    // would read links that are not built yet.
    PairingContextScope pairingScope{withLinks(services.pairingContext(), device.links.get())};
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The tests answer by keyboard and check active focus, so being exposed is not enough: the
        // window must be active before a key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        drainEvents();
    }
    void TearDown() override {
        // The app goes while the capture still runs, so a warning raised during its teardown fails
        // the test too.
        app.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // The nearest item on the way up that has a "closing" property decides, the item itself
    // included. With no such ancestor the answer is false, so a like-named item outside a sheet is
    // not matched.
    static bool inOpenSheet(const QQuickItem* item) {
        for (const QQuickItem* up = item; up; up = up->parentItem()) {
            const QVariant closing = up->property("closing");
            // An invalid variant means the item has no such property, which is different from a
            // property that is false.
            if (closing.isValid())
                return !closing.toBool();
        }
        return false;
    }
    // Depth first, first match wins, null when there is none. Questions follow one another under
    // the same object names, so the sheet check keeps a sheet on its way out from being taken for
    // the next one.
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name && from->isVisible() && inOpenSheet(from))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(window.contentItem(), QString::fromLatin1(name)); }

    // Waits for the item itself, so a test may call it straight after asking. The default Return
    // suits the buttons; the switch is pressed with Space.
    void press(const char* name, Qt::Key key = Qt::Key_Return) {
        ASSERT_TRUE(runUntil([&] { return item(name) != nullptr; }));
        QQuickItem* target = item(name);
        // Sends no Tab if the item already has focus. The bound of 12 ends the walk when Tab
        // cannot reach the item, and the check below then fails with its name.
        for (int step = 0; step < 12 && !target->hasActiveFocus(); ++step) {
            QTest::keyClick(&window, Qt::Key_Tab);
            drainEvents();
        }
        ASSERT_TRUE(target->hasActiveFocus()) << name;
        QTest::keyClick(&window, key);
        drainEvents();
    }
    void shot(const QString& name) {
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        drainEvents();
        window.grabWindow().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Hands back the outcome while the question is still open; a test presses its answer and then
    // polls `done` before it reads `value`.
    auto ask(const QString& what) {
        return follow(askSoundOwner(device.features->questions(), AudioAsk{QStringLiteral("dev-1"), QStringLiteral("Pixel"), what}));
    }
};

} // namespace

TEST_F(SoundQuestionWindowTest, TheOwnerAnswersNoOnceOrAlwaysOnTheSoundSheet) {
    auto outcome = ask(QStringLiteral("mic"));
    ASSERT_TRUE(runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(),
              QStringLiteral("Pixel wants to use this computer's microphone"));
    shot(QStringLiteral("sound-question"));
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::once);

    outcome = ask(QStringLiteral("sound"));
    ASSERT_TRUE(runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(), QStringLiteral("Pixel wants to hear this computer's sound"));
    // The switch alone answers nothing: the question stays open until Allow is pressed, which then
    // gives "always" instead of "once".
    press("askAlways", Qt::Key_Space);
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::always);

    outcome = ask(QStringLiteral("speaker"));
    press("askDeny");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::no);

    // Sent away: a no, and the switch a sheet was left with is not the next sheet's.
    outcome = ask(QStringLiteral("speaker"));
    ASSERT_TRUE(runUntil([&] { return item("askAlways") != nullptr; }));
    EXPECT_FALSE(item("askAlways")->property("value").toBool());
    // A key goes to the item with focus, so Escape waits until the window has one.
    ASSERT_TRUE(runUntil([&] { return window.activeFocusItem() != nullptr; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::no);
}

// Without a window answering sound questions, the engine hears a no at once.
TEST(SoundQuestion, NobodyShowingTheQuestionIsANo) {
    const auto desk = std::make_shared<OwnerQuestions>([] { return QDateTime::currentDateTimeUtc(); });
    const auto outcome = follow(askSoundOwner(desk, AudioAsk{QStringLiteral("dev-1"), QStringLiteral("Pixel"), QStringLiteral("mic")}));
    // Checked without running the event loop, so the no must already be there when the call
    // returns.
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, AudioAnswer::no);
}
