/*
 * Draws the phone's messages, calls and notices pages and the link settings card as real QML in
 * one window, then works them like a person would. The usual path is to script the phone's
 * answers, build a page model with `own`, `load` the QML type over it, find items by object name,
 * click, and compare the shown texts with what reached the phone. Calls and notices also arrive
 * through a fake channel attached to the hub. Answers and bindings settle in the event loop, so
 * checks mostly poll with a time limit. An answer has to be scripted before the click that makes
 * the page ask for it.
 */
#include "app/presentation/phone/calls_page_model.h"
#include "app/presentation/phone/messages_page_model.h"
#include "app/presentation/phone/notices_page_model.h"
#include "app/presentation/phone/phone_link_switches.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/theme/theme_context.h"
#include "app/core/store/settings_store.h"
#include "app/services/phone_link/notice_hub.h"

#include "tests/app/presentation/phone/phone_page_fakes.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::findItem;
using test::runUntil;

// The phone pages drawn on the offscreen platform over a phone the test answers. Any QML
// warning fails the test. With PARVOLAN_TEST_SHOTS set, each state is saved there as a picture.
class PhonePagesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        theme = std::make_unique<ThemeContextScope>(ThemeContext{.motion = &motion});
        kit = std::make_unique<KitContextScope>(KitContext{.toasts = &toasts});
        toasts.setHasLayer(true);
        // Capturing starts before any engine exists, so warnings from loading a page count as well
        // as those from using it.
        qml.start();
        window.resize(940, 660);
        window.show();
        // A fatal failure here skips the test body, which needs an exposed window for its clicks
        // and pictures.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // The page goes before the engine whose context it was made in. Events are then drained
        // while the capture still runs, so a warning raised by the page coming down fails the test
        // too.
        scene.reset();
        engine.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // Makes a page of the QML type `type` over `model` and fits it to the window. Creation is
    // split in two so that the model is in place before the page completes; otherwise its
    // completion handlers would run without one. When the result is not an item, the failure is
    // recorded with the component's errors and null is returned.
    template <typename Model>
    QQuickItem* load(const QString& type, Model* model) {
        model->setDeviceId(QStringLiteral("dev-1"));
        model->setDeviceName(QStringLiteral("Pixel"));
        // An earlier page must be gone before the next line replaces, and so destroys, the engine
        // it belongs to.
        scene.reset();
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get());
        // The source is given inline; the URL only gives it a base and a name to appear under in
        // warnings.
        component.setData(("import QtQuick\nimport Parvolan.Phone\n" + type + " { deviceId: \"dev-1\"; deviceName: \"Pixel\" }").toUtf8(),
                          QUrl(QStringLiteral("qrc:/phone_pages_test.qml")));
        QObject* made = component.beginCreate(engine->rootContext());
        // `setProperty` answers false when the page declares no `model` property, so a renamed one
        // is reported here rather than as a text that never shows.
        if (made && !made->setProperty("model", QVariant::fromValue(model)))
            ADD_FAILURE() << "the page took no model";
        component.completeCreate();
        scene.reset(made);
        auto* item = qobject_cast<QQuickItem*>(scene.get());
        if (!item) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // This sets the visual parent only. `scene` still owns the page, and resetting it takes
        // the page out of the window.
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        return item;
    }
    // The first item of that name that a person can see.
    QQuickItem* item(const char* name) const {
        return shown(qobject_cast<QQuickItem*>(scene.get()), QString::fromLatin1(name));
    }
    // Searches depth first, an item before its children, and leaves out whole subtrees that are
    // hidden. With several items of one name the first in child order wins: of a notice's two
    // buttons that is "Reply". Visibility here means the `visible` state, so an item that is
    // scrolled out of view or fully transparent is still found.
    static QQuickItem* shown(QQuickItem* from, const QString& name) {
        if (!from || !from->isVisible())
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = shown(child, name))
                return found;
        return nullptr;
    }
    // Every text the page shows now, for finding what a person reads.
    QStringList shownTexts() const {
        QStringList texts;
        collect(qobject_cast<QQuickItem*>(scene.get()), texts);
        return texts;
    }
    // Takes the `text` property of whatever has one, not just of Text items, so labels of buttons
    // and contents of input fields count as well. An item without the property gives an invalid
    // variant, which fails the type check. A control and the label inside it may both add the same
    // words.
    static void collect(QQuickItem* from, QStringList& texts) {
        if (!from || !from->isVisible())
            return;
        const QVariant text = from->property("text");
        if (text.metaType() == QMetaType::fromType<QString>() && !text.toString().isEmpty())
            texts.append(text.toString());
        for (QQuickItem* child : from->childItems())
            collect(child, texts);
    }
    // Waits up to three seconds for an item whose whole text equals `text`; a part of a longer
    // text does not match. The tree is walked anew on each try, so items made meanwhile are found.
    bool shows(const QString& text) const {
        return runUntil([&] { return shownTexts().contains(text); }, 3000);
    }
    void shot(const QString& name) {
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        // Waiting events are handled first, so that the picture has the state the test has just
        // reached.
        test::drainEvents();
        window.grabWindow().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Sets what the phone answers to `op` from now on. Tests call it again for the same `op` to
    // move the phone to another state.
    void answer(const QString& op, const QJsonValue& data) { phone.m_book->answers.insert(op, data); }
    // Presses the middle of `target` once that point lies inside the window. A null target or one
    // that stays outside is a failure, but the assertion leaves only this helper and the test
    // itself goes on.
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        // Positioners place a control that has just shown on their next pass.
        const auto centreOf = [target] {
            return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        };
        ASSERT_TRUE(runUntil([&] {
            QCoreApplication::processEvents();
            return QRectF(QPointF(0, 0), QSizeF(window.size())).contains(centreOf());
        }, 3000));
        QTest::qWait(20);
        // The centre is worked out again after the short wait, since layout may have moved the
        // item in between.
        const QPointF centre = centreOf();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

    // The settings card over `switches`, filling the window.
    void loadSettingsCard(PhoneLinkSwitches& switches) {
        scene.reset();
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Parvolan.Phone\nPhoneLinkSettings { width: 600 }",
                          QUrl(QStringLiteral("qrc:/phone_settings_test.qml")));
        QObject* made = component.beginCreate(engine->rootContext());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        made->setProperty("switches", QVariant::fromValue(static_cast<QObject*>(&switches)));
        component.completeCreate();
        scene.reset(made);
        qobject_cast<QQuickItem*>(made)->setParentItem(window.contentItem());
    }

    // Pages' models outlive the pages the test loads over them.
    template <typename Model, typename... Args>
    Model& own(Args&&... args) {
        // The vector holds pointers, so the returned reference stays good when later models make
        // it grow.
        auto model = std::make_unique<Model>(std::forward<Args>(args)...);
        Model& kept = *model;
        models.push_back(std::move(model));
        return kept;
    }

    // Members are destroyed in reverse order, so the order here matters: `motion` outlives `theme`
    // and `toasts` outlives `kit`, the scopes that point at them.
    SystemMotion motion{nullptr};
    std::vector<std::unique_ptr<QObject>> models;
    std::unique_ptr<ThemeContextScope> theme;
    VelkToasts toasts{std::make_unique<QtKitTimer>()};
    std::unique_ptr<KitContextScope> kit;
    test::QtWarningCapture qml;
    QQuickWindow window;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> scene;
    test::ScriptedPhone phone;
    // Has neither a source of this computer's notifications nor a settings store. The settings
    // card test relies on the missing source; the restart test builds hubs of its own with both.
    NoticeHub hub{nullptr, nullptr};
};

TEST_F(PhonePagesWindowTest, MessagesShowTheBlockingStatesAThreadAndATextThePhoneRefused) {
    answer(QStringLiteral("state"), QJsonObject{{"enabled", false}});
    MessagesPageModel& model = own<MessagesPageModel>(phone.remote(), &hub, MessagesPageModel::Options{});
    ASSERT_TRUE(load(QStringLiteral("VelkMessagesView"), &model));
    EXPECT_TRUE(shows(QStringLiteral("Turn on Messages and calls")));
    shot(QStringLiteral("messages-off"));

    // The link is now on but texts are not allowed, which is a different blocking state with its
    // own words. Pressing the button is what brings the new answer onto the page.
    answer(QStringLiteral("state"), QJsonObject{{"enabled", true}, {"texts", false}});
    click(item("phoneBlockButton"));
    EXPECT_TRUE(shows(QStringLiteral("Allow SMS on Pixel")));
    shot(QStringLiteral("messages-permission"));

    QJsonObject state = test::TestPhoneState();
    answer(QStringLiteral("state"), state);
    answer(QStringLiteral("threads"), QJsonArray{QJsonObject{{"id", 1}, {"address", "+4915123456789"}, {"name", "Anna"},
                                                             {"snippet", "Lunch?"}, {"unread", 2},
                                                             {"date", double(QDateTime::currentMSecsSinceEpoch())}}});
    QJsonArray texts;
    // Newest first, an hour apart: "Text 1" is from now and "Text 80" is 79 hours old. Every third
    // one, starting with the first, is the person's own. Eighty rows leave the list something to
    // scroll.
    for (int i = 0; i < 80; ++i)
        texts.append(QJsonObject{{"id", i + 1}, {"text", QStringLiteral("Text %1").arg(i + 1)}, {"mine", i % 3 == 0},
                                 {"date", double(QDateTime::currentMSecsSinceEpoch() - qint64(i) * 3'600'000)}});
    answer(QStringLiteral("thread"), texts);
    click(item("phoneBlockButton"));
    ASSERT_TRUE(shows(QStringLiteral("Anna")));
    click(item("threadRow"));
    ASSERT_TRUE(shows(QStringLiteral("Text 1")));
    shot(QStringLiteral("messages-thread"));

    // Scrolling up to the oldest text asks for the page before it.
    auto* list = qobject_cast<QQuickItem*>(item("messageList"));
    ASSERT_TRUE(list);
    // Opening the thread has already asked at least once, so the count is taken before scrolling
    // and only a further request satisfies the wait.
    const int pages = phone.count(QStringLiteral("thread"));
    // The end of the list is its oldest text, since the rows run from new to old.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    EXPECT_TRUE(runUntil([&] { return phone.count(QStringLiteral("thread")) > pages; }, 3000));
    // A `before` value in the query tells a request for older texts from one that reads the thread
    // afresh.
    EXPECT_FALSE(phone.m_book->asked.back().second.queryItemValue("before").isEmpty());

    // The phone now refuses to send. The text must stay on the page marked as not sent, and a
    // toast must name the device.
    phone.m_book->failing.insert(QStringLiteral("send"), QStringLiteral("no signal"));
    QQuickItem* field = item("messageField");
    ASSERT_TRUE(field);
    field->setProperty("text", QStringLiteral("On my way"));
    click(item("sendMessage"));
    EXPECT_TRUE(shows(QStringLiteral("Not sent")));
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("On my way")));
    EXPECT_TRUE(runUntil([&] { return toasts.message() == QLatin1String("Could not reach Pixel"); }, 3000));
    // The refusal without words of its own is logged, as every such failure is.
    qml.warnings.removeIf([](const QString& line) { return line.contains(QLatin1String("Phone call failed")); });
    shot(QStringLiteral("messages-not-sent"));
}

TEST_F(PhonePagesWindowTest, CallsShowTheKeypadAndTheBarOfARingingCall) {
    // The link is on but calling is not allowed, so the page shows the call permission in place of
    // its tabs.
    answer(QStringLiteral("state"), QJsonObject{{"enabled", true}, {"call", false}});
    CallsPageModel& model = own<CallsPageModel>(phone.remote(), &hub, CallsPageModel::Options{});
    ASSERT_TRUE(load(QStringLiteral("VelkCallsView"), &model));
    EXPECT_TRUE(shows(QStringLiteral("Allow phone calls on Pixel")));
    shot(QStringLiteral("calls-permission"));

    answer(QStringLiteral("state"), test::TestPhoneState());
    // Dated at this moment, which is why the row is expected to read "now".
    answer(QStringLiteral("calls"), QJsonArray{QJsonObject{{"number", "+4912"}, {"name", "Bo"}, {"kind", "missed"},
                                                           {"date", double(QDateTime::currentMSecsSinceEpoch())}}});
    answer(QStringLiteral("contacts"), QJsonArray{});
    click(item("phoneBlockButton"));
    // The first read had no call history, so the page went to the contacts.
    EXPECT_TRUE(runUntil([&] { return model.tab() == QLatin1String("contacts"); }, 3000));
    model.setTab(QStringLiteral("recent"));
    ASSERT_TRUE(shows(QStringLiteral("Bo")));
    EXPECT_TRUE(shows(QStringLiteral("Missed  ·  now")));
    shot(QStringLiteral("calls-recent"));

    model.setTab(QStringLiteral("keypad"));
    // Each key adds its digit, so the three presses give "123", the number dialled below.
    for (const char* key : {"key1", "key2", "key3"})
        click(item(key));
    EXPECT_TRUE(shows(QStringLiteral("123")));
    click(item("keypadCall"));
    // Waiting for the request comes first, because `bodies.back()` is the dial body only once it
    // has been sent.
    EXPECT_TRUE(runUntil([&] { return phone.count(QStringLiteral("dial")) == 1; }, 3000));
    EXPECT_EQ(phone.m_book->bodies.back(), (QJsonObject{{"number", "123"}, {"sim", 7}})) << "the phone's calling SIM";
    shot(QStringLiteral("calls-keypad"));
}

TEST_F(PhonePagesWindowTest, TheCallBarRingsAndDeclineEndsTheCallOnThePhone) {
    test::await(hub.start());
    const auto link = std::make_shared<test::FakeNoticeChannel>();
    // The link carries the same id, "dev-1", that `load` gives the page, so what it reports
    // concerns the device on show.
    hub.attach(link, QStringLiteral("dev-1"), QStringLiteral("phone"), QStringLiteral("Pixel"), [] { return true; });
    answer(QStringLiteral("state"), test::TestPhoneState());
    answer(QStringLiteral("calls"), QJsonArray{});
    answer(QStringLiteral("contacts"), QJsonArray{});
    CallsPageModel& model = own<CallsPageModel>(phone.remote(), &hub, CallsPageModel::Options{});
    ASSERT_TRUE(load(QStringLiteral("VelkCallsView"), &model));
    ASSERT_TRUE(shows(QStringLiteral("No calls yet")));
    link->hear({{"t", "phone"}, {"event", "call"}, {"state", "ringing"}, {"number", "+1555"}, {"name", "Bo"}});
    ASSERT_TRUE(shows(QStringLiteral("Incoming call on Pixel")));
    // The bar grows into place before it is pressed.
    ASSERT_TRUE(runUntil([&] { return item("callBar") && item("callBar")->height() > 100; }, 3000));
    // The height passes 100 while the bar may still be growing, so it gets a little longer to
    // settle before the picture and the press.
    test::drainEvents();
    QTest::qWait(300);
    shot(QStringLiteral("calls-ringing"));
    click(item("declineCall"));
    EXPECT_TRUE(runUntil([&] { return phone.count(QStringLiteral("call")) == 1; }, 3000));
    EXPECT_EQ(phone.m_book->bodies.back(), (QJsonObject{{"do", "end"}, {"on", true}}));

    // The phone reports a call in progress even though decline was pressed: the bar follows the
    // phone's events, and "talking" brings the mute button.
    link->hear({{"t", "phone"}, {"event", "call"}, {"state", "talking"}});
    ASSERT_TRUE(runUntil([&] { return item("muteCall") != nullptr; }, 3000));
    click(item("muteCall"));
    // The count runs on from the decline, so ending and muting make two.
    EXPECT_TRUE(runUntil([&] { return phone.count(QStringLiteral("call")) == 2; }, 3000));
    EXPECT_EQ(phone.m_book->bodies.back(), (QJsonObject{{"do", "mute"}, {"on", true}}));
    shot(QStringLiteral("calls-talking"));
    link->hear({{"t", "phone"}, {"event", "call"}, {"state", "idle"}});
    EXPECT_TRUE(runUntil([&] { return item("callBar") == nullptr; }, 3000));
}

TEST_F(PhonePagesWindowTest, NoticesShowWhatTheDeviceSentAndClearAllDismissesThem) {
    test::await(hub.start());
    const auto link = std::make_shared<test::FakeNoticeChannel>();
    hub.attach(link, QStringLiteral("dev-1"), QStringLiteral("phone"), QStringLiteral("Pixel"), [] { return true; });
    NoticesPageModel& model = own<NoticesPageModel>(&hub);
    ASSERT_TRUE(load(QStringLiteral("VelkNoticesView"), &model));
    EXPECT_TRUE(shows(QStringLiteral("Nothing to show"))) << "no hello yet";
    // The first flag of the hello decides between the two empty states: false reads as turned off
    // on the device, true as on with no notices yet. Before a hello the page says neither.
    link->hear(notice_link::hello(false, true, true));
    EXPECT_TRUE(shows(QStringLiteral("Turned off on Pixel")));
    link->hear(notice_link::hello(true, true, true));
    EXPECT_TRUE(shows(QStringLiteral("All caught up")));
    // "Reply" stands at index 0 and takes typed text; "Mark read" at index 1 does not. The index
    // is what the device is sent back.
    const QJsonObject notice{{"key", "k1"}, {"package", "org.chat"}, {"app", "Chat"}, {"title", "Anna"},
                             {"text", "Lunch at one?"}, {"time", double(QDateTime::currentMSecsSinceEpoch())},
                             {"actions", QJsonArray{QJsonObject{{"title", "Reply"}, {"reply", true}},
                                                    QJsonObject{{"title", "Mark read"}}}}};
    link->hear({{"t", "posted"}, {"n", notice}});
    ASSERT_TRUE(shows(QStringLiteral("Lunch at one?")));
    EXPECT_TRUE(shows(QStringLiteral("Pixel  ·  1")));
    shot(QStringLiteral("notices-list"));

    // "Reply" opens the row's reply field in place of its buttons; a blank reply sends nothing
    // and keeps the field, a typed one goes to the device's reply button and closes it.
    click(item("noticeAction"));
    ASSERT_TRUE(runUntil([&] { return item("noticeReply") != nullptr; }, 3000));
    EXPECT_FALSE(item("noticeAction"));
    item("noticeReply")->setProperty("text", QStringLiteral("   "));
    click(item("noticeReplySend"));
    // The condition never holds, so this just runs the event loop for 100 ms, time in which a
    // blank reply sent by mistake would turn up.
    test::runUntil([] { return false; }, 100);
    EXPECT_TRUE(link->of(QStringLiteral("action")).isEmpty());
    ASSERT_TRUE(item("noticeReply"));
    item("noticeReply")->setProperty("text", QStringLiteral(" On my way "));
    shot(QStringLiteral("notices-reply"));
    click(item("noticeReplySend"));
    ASSERT_TRUE(runUntil([&] { return !link->of(QStringLiteral("action")).isEmpty(); }, 3000));
    // The message names the notice "k1", button 0 and the typed text without the blanks around it.
    EXPECT_EQ(link->of(QStringLiteral("action")),
              QList<QJsonObject>{notice_link::action(QStringLiteral("k1"), 0, QStringLiteral("On my way"))});
    EXPECT_TRUE(runUntil([&] { return item("noticeReply") == nullptr && item("noticeAction") != nullptr; }, 3000));

    click(item("clearAllNotices"));
    EXPECT_TRUE(runUntil([&] { return !link->of(QStringLiteral("dismiss")).isEmpty(); }, 3000));
}

TEST_F(PhonePagesWindowTest, TheSettingsCardSaysWhatToAllowUntilTheComputersNotificationsMayBeRead) {
    test::await(hub.start());
    loadSettingsCard(own<PhoneLinkSwitches>(&hub));
    ASSERT_TRUE(shows(QStringLiteral("Send my notifications")));
    EXPECT_TRUE(shows(QStringLiteral("Allow reading this computer's notifications for Parvolan, then they show on your phone.")));
    EXPECT_FALSE(item("sendOwnSwitch")) << "this computer's notifications cannot be read: nothing to switch";
    shot(QStringLiteral("settings-card"));
    // Showing other devices' notices starts on, so one press turns it off. Pressing the row around
    // the switch must flip it back exactly once; two flips would leave it off.
    click(item("showOthersSwitch"));
    EXPECT_FALSE(hub.showOthers());
    click(item("showOthersRow"));
    EXPECT_TRUE(hub.showOthers());
}

// The program stops with both switches off and starts again over the same settings file: the
// card shows them off, and the hub acts on them.
TEST_F(PhonePagesWindowTest, TheSettingsCardsSwitchesPersistAcrossARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.json"));
    {
        // The first run lives in this block, so its store, hub and switches are gone before the
        // second run opens the file.
        SettingsStore store(file);
        test::FakeLinkIO ownNotices;
        NoticeHub before(&ownNotices, &store);
        test::await(before.start());
        PhoneLinkSwitches switches(&before);
        loadSettingsCard(switches);
        ASSERT_TRUE(runUntil([&] { return item("sendOwnSwitch") != nullptr; }, 3000));
        // With no settings file yet, sending starts switched on.
        EXPECT_TRUE(item("sendOwnSwitch")->property("checked").toBool());
        click(item("sendOwnSwitch"));
        click(item("showOthersSwitch"));
        ASSERT_TRUE(runUntil([&] { return !before.sendOwn() && !before.showOthers(); }, 3000));
        // The choices must be on disk before the next store reads the file.
        ASSERT_TRUE(test::await(store.flush()));
        // The card is dropped while `switches`, a local of this block, still exists.
        scene.reset();
    }
    SettingsStore store(file);
    test::FakeLinkIO ownNotices;
    NoticeHub after(&ownNotices, &store);
    test::await(after.start());
    EXPECT_FALSE(after.sendOwn());
    EXPECT_FALSE(after.showOthers());
    PhoneLinkSwitches& switches = own<PhoneLinkSwitches>(&after);
    loadSettingsCard(switches);
    ASSERT_TRUE(runUntil([&] { return item("sendOwnSwitch") != nullptr; }, 3000));
    EXPECT_FALSE(item("sendOwnSwitch")->property("checked").toBool());
    EXPECT_FALSE(item("showOthersSwitch")->property("checked").toBool());
    shot(QStringLiteral("settings-card-after-restart"));
    // Turned back on here, it is on again after the next start too.
    click(item("showOthersSwitch"));
    ASSERT_TRUE(runUntil([&] { return after.showOthers(); }, 3000));
    ASSERT_TRUE(test::await(store.flush()));
    // The card goes first, then its model. That model points at `after`, which ends with this
    // test, while the fixture's list would keep the model longer.
    scene.reset();
    models.clear();
    SettingsStore again(file);
    NoticeHub third(&ownNotices, &again);
    test::await(third.start());
    EXPECT_TRUE(third.showOthers());
    // Turning one switch back on must leave the other as it was stored.
    EXPECT_FALSE(third.sendOwn());
}

TEST_F(PhonePagesWindowTest, NoticesSayWhenTheDeviceIsNotConnected) {
    // The hub is neither started nor given a link here. That differs from a link without a hello,
    // which reads "Nothing to show".
    NoticesPageModel& model = own<NoticesPageModel>(&hub);
    ASSERT_TRUE(load(QStringLiteral("VelkNoticesView"), &model));
    EXPECT_TRUE(shows(QStringLiteral("Not connected to Pixel")));
    shot(QStringLiteral("notices-not-connected"));
}

} // namespace
} // namespace parvolan
