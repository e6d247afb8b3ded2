// Another device's notices and calls as this computer's desktop notifications, end to end: a test
// device speaks the notice-link messages to the hub, the host shows the alerts on a notification
// service of the test's own, and the person's clicks there go back to the device as its frames.

#include "app/core/host/platform_channels.h"
#include "app/core/notify/notification_taps.h"
#include "app/platform/host_alerts_channel.h"
#include "app/platform/notification_taps_channel.h"
#include "app/services/phone_link/local_notice_alerts.h"
#include "app/services/phone_link/notice_hub.h"
#include "host/local_alerts.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/host/fake_notifications.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusArgument>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Builds the frame {"t": "posted", "n": {...}}. The key names the notice in later frames: posting
// it again replaces the alert and "removed" closes it. The order of actions matters, because a
// click is reported back by its index in this array.
QJsonObject posted(const QString& key, const QString& title, QJsonArray actions = {}) {
    QJsonObject notice{{QStringLiteral("key"), key},
                       {QStringLiteral("package"), QStringLiteral("org.example.chat")},
                       {QStringLiteral("app"), QStringLiteral("Chat")},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("text"), QStringLiteral("See you at 8")},
                       {QStringLiteral("time"), 1'700'000'000'000.0},
                       {QStringLiteral("actions"), actions}};
    return {{QStringLiteral("t"), QStringLiteral("posted")}, {QStringLiteral("n"), notice}};
}

// A button with reply set asks for typed text; the others are plain clicks.
QJsonObject button(const QString& title, bool reply = false) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("reply"), reply}};
}

// Wires the whole path in one process. Frames the phone speaks go through the hub to the notice
// alerts, over the messenger to the host's alerts and on to the fake desktop; clicks on the
// desktop travel back to the phone the same way round. Tests push in at either end with
// phone->hear or a desktop signal and look at the other end.
class NoticeAlertsTest : public test::PrivateDesktopTest {
protected:
    void SetUp() override {
        PrivateDesktopTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use a client that may not be there.
        if (HasFatalFailure())
            return;
        host = std::make_unique<LocalAlerts>(messenger.hostEnd(), *client);
        PlatformChannels::install(&messenger.libraryEnd());
        tapsChannel = std::make_unique<NotificationTapsChannel>(taps);
        hub = std::make_unique<NoticeHub>(nullptr, nullptr);
        alerts = std::make_unique<LocalNoticeAlerts>(*hub, desk, taps);
        // The hub gets a plain pointer and the fixture keeps ownership of the alerts.
        hub->setAlerts(alerts.get());
        // The name "Pixel" given here is the one that turns up in the texts of the alerts.
        hub->attach(phone, QStringLiteral("session:p"), QStringLiteral("phone"), QStringLiteral("Pixel"),
                    [] { return false; });
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp, so that what was built on an object
        // goes before that object. The messenger is uninstalled as well, because the installed
        // pointer would otherwise outlast this test.
        alerts.reset();
        hub.reset();
        tapsChannel.reset();
        PlatformChannels::install(nullptr);
        host.reset();
    }
    // The desktop's last notification and its id.
    const test::FakeNotifications::Shown& last() const { return desktop.notified.last(); }

    std::unique_ptr<LocalAlerts> host;
    NotificationTaps taps;
    std::unique_ptr<NotificationTapsChannel> tapsChannel;
    HostAlertsChannel desk;
    std::unique_ptr<NoticeHub> hub;
    std::unique_ptr<LocalNoticeAlerts> alerts;
    // Shared with the hub, so the test can still read the frames sent to the phone after the hub
    // has let go of it.
    std::shared_ptr<test::FakeNoticeChannel> phone = std::make_shared<test::FakeNoticeChannel>();
};

TEST_F(NoticeAlertsTest, APostedNoticeShowsWithItsButtonsAndEachClickGoesBackToThePhone) {
    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana"),
                       {button(QStringLiteral("Reply"), true), button(QStringLiteral("Mark as read"))}));
    // Frames and alerts cross the bus asynchronously, so the result has to be waited for rather
    // than checked straight after hear.
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    EXPECT_EQ(last().title, QStringLiteral("Ana"));
    EXPECT_EQ(last().text, QStringLiteral("Chat · Pixel\nSee you at 8"));
    // This desktop takes no typed text on a notification: "Reply" is a button of its own.
    EXPECT_EQ(last().actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("reply"),
                                           QStringLiteral("Reply"), QStringLiteral("act:1"),
                                           QStringLiteral("Mark as read"), QStringLiteral("open"),
                                           QStringLiteral("Open there")}));
    const uint id = desktop.lastId;

    // Plays the person's click by sending the signal a notification service sends.
    emit desktop.ActionInvoked(id, QStringLiteral("act:1"));
    ASSERT_TRUE(test::runUntil([&] { return !phone->of(QStringLiteral("action")).isEmpty(); }));
    // The index 1 is taken back out of "act:1", and nullopt says that no text was typed.
    EXPECT_EQ(phone->of(QStringLiteral("action")).first(),
              notice_link::action(QStringLiteral("k1"), 1, std::nullopt));

    // Opening it there takes it away here.
    emit desktop.ActionInvoked(id, QStringLiteral("open"));
    ASSERT_TRUE(test::runUntil([&] { return !phone->of(QStringLiteral("open")).isEmpty(); }));
    EXPECT_EQ(phone->of(QStringLiteral("open")).first(), notice_link::keyed(QStringLiteral("open"), QStringLiteral("k1")));
    EXPECT_TRUE(test::runUntil([&] { return desktop.open.isEmpty(); }));
    // Exactly one close for this id: the click on "act:1" before it must not have closed the
    // alert.
    EXPECT_EQ(desktop.closed, QList<uint>{id});
}

// The reply windows open now.
QList<ReplyWindow*> replyWindows() {
    QList<ReplyWindow*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ReplyWindow*>(widget); window && window->isVisible())
            found.append(window);
    return found;
}

TEST_F(NoticeAlertsTest, ADesktopThatTakesTypedTextSendsTheReplyOnTheNotification) {
    // Set before the first notice, so that the desktop already offers it when the alert is put
    // together.
    desktop.capabilities.append(QStringLiteral("inline-reply"));
    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana"),
                       {button(QStringLiteral("Like")), button(QStringLiteral("Reply"), true)}));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    // The reply button was posted second but comes before "act:0" here, under the id the desktop
    // knows for typed replies. "Like" keeps index 0 from the posted order.
    EXPECT_EQ(last().actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"),
                                           QStringLiteral("inline-reply"), QStringLiteral("Reply"),
                                           QStringLiteral("act:0"), QStringLiteral("Like"), QStringLiteral("open"),
                                           QStringLiteral("Open there")}));
    EXPECT_EQ(last().hints.value(QStringLiteral("x-kde-reply-placeholder-text")).toString(), QStringLiteral("Message"));
    const uint id = desktop.lastId;

    // Another program's notification's reply is not ours; a blank one sends nothing.
    emit desktop.NotificationReplied(id + 100, QStringLiteral("Not for you"));
    emit desktop.NotificationReplied(id, QStringLiteral("   "));
    emit desktop.NotificationReplied(id, QStringLiteral(" On my way "));
    ASSERT_TRUE(test::runUntil([&] { return !phone->of(QStringLiteral("action")).isEmpty(); }));
    // The condition is never true, so this simply handles events for 100 ms. A wrong extra frame
    // gets time to arrive before the list is compared.
    test::runUntil([] { return false; }, 100);
    // One frame out of three replies, with the spaces around the text trimmed. Its index is 1, the
    // place of "Reply" in the posted actions, although that button came first on the notification.
    EXPECT_EQ(phone->of(QStringLiteral("action")),
              QList<QJsonObject>{notice_link::action(QStringLiteral("k1"), 1, QStringLiteral("On my way"))});
    EXPECT_TRUE(replyWindows().isEmpty());
}

TEST_F(NoticeAlertsTest, ElsewhereReplyOpensASmallWindowWhoseTextGoesBackToThePhone) {
    // The desktop's capabilities are left without "inline-reply" here, which is what makes "Reply"
    // open a window.
    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana"), {button(QStringLiteral("Reply"), true)}));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("reply"));
    ASSERT_TRUE(test::runUntil([] { return replyWindows().size() == 1; }));
    ReplyWindow* window = replyWindows().first();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ana"));
    EXPECT_EQ(window->field()->placeholderText(), QStringLiteral("Message"));
    // Asking again brings the same window forward rather than a second one.
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("reply"));
    // That no second window opens can't be waited for, so the test gives it 100 ms to show up.
    test::runUntil([] { return false; }, 100);
    EXPECT_EQ(replyWindows().size(), 1);

    // Blank: nothing goes and the window stays for the words.
    window->field()->setText(QStringLiteral("  "));
    window->sendButton()->click();
    test::runUntil([] { return false; }, 100);
    EXPECT_TRUE(phone->of(QStringLiteral("action")).isEmpty());
    ASSERT_EQ(replyWindows().size(), 1);

    window->field()->setText(QStringLiteral("Running late"));
    window->sendButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return !phone->of(QStringLiteral("action")).isEmpty(); }));
    // "Reply" is the only action of this notice, hence index 0; the earlier blank attempt must not
    // have left a frame either.
    EXPECT_EQ(phone->of(QStringLiteral("action")),
              QList<QJsonObject>{notice_link::action(QStringLiteral("k1"), 0, QStringLiteral("Running late"))});
    EXPECT_TRUE(test::runUntil([] { return replyWindows().isEmpty(); }));

    // A notice that goes on the phone takes its reply window with it.
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("reply"));
    ASSERT_TRUE(test::runUntil([] { return replyWindows().size() == 1; }));
    phone->hear(notice_link::keyed(QStringLiteral("removed"), QStringLiteral("k1")));
    EXPECT_TRUE(test::runUntil([] { return replyWindows().isEmpty(); }));
    // Still the one frame from before: a window closed by the removal sends nothing.
    EXPECT_EQ(phone->of(QStringLiteral("action")).size(), 1);
}

// The picture the device sent, as the desktop service takes it: its pixels, drawn small.
TEST_F(NoticeAlertsTest, TheSendersFaceShowsOnTheNotificationWhenItIsAPictureOfSensibleSize) {
    // Encodes a plain red picture of the given size as PNG in memory. The buffer writes straight
    // into bytes, so no file is needed.
    const auto pngOf = [](QSize size) {
        QImage image(size, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QJsonObject face = posted(QStringLiteral("k1"), QStringLiteral("Ana"));
    QJsonObject notice = face.value(QStringLiteral("n")).toObject();
    notice.insert(QStringLiteral("avatar"), QString::fromLatin1(pngOf(QSize(400, 200)).toBase64()));
    // toObject gave a copy, so the changed notice has to be put back into the frame.
    face.insert(QStringLiteral("n"), notice);
    phone->hear(face);
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    ASSERT_TRUE(last().hints.contains(QStringLiteral("image-data")));
    const QDBusArgument data = last().hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray pixels;
    // The fields are read one after another and must be taken in the order and types in which the
    // notification standard lays them out; the pixels come last.
    data.beginStructure();
    data >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
    data.endStructure();
    // The longer side is brought down to 128 and the shape is kept: 400 x 200 times 0.32 is 128 x
    // 64.
    EXPECT_EQ(QSize(width, height), QSize(128, 64));
    // The rows must fill the data exactly. With 4 bytes per pixel and no padding a row takes 512
    // bytes, and 64 rows take 32768.
    EXPECT_EQ(pixels.size(), stride * height);
    EXPECT_EQ(channels, 4);

    // A picture that says it is larger than any face, or is no picture at all, leaves it out.
    for (const QByteArray& bytes : {pngOf(QSize(4000, 10)), QByteArray("not a picture")}) {
        // Gives k3 and then k4, since one and then two notifications have been shown by now. A new
        // key makes a new alert instead of replacing the last one.
        notice.insert(QStringLiteral("key"), QStringLiteral("k%1").arg(desktop.notified.size() + 2));
        notice.insert(QStringLiteral("avatar"), QString::fromLatin1(bytes.toBase64()));
        face.insert(QStringLiteral("n"), notice);
        // Counted before the frame is sent, so the wait ends on the new notification and last()
        // can't be the previous one.
        const qsizetype before = desktop.notified.size();
        phone->hear(face);
        ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() > before; }));
        EXPECT_FALSE(last().hints.contains(QStringLiteral("image-data")));
    }
}

TEST_F(NoticeAlertsTest, ANoticeThePhoneRemovesClosesHereAndARepostReplacesItsAlert) {
    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana")));
    phone->hear(posted(QStringLiteral("k2"), QStringLiteral("Ben")));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 2; }));
    uint ana = 0;
    // Looks the id up by title, so the test doesn't depend on which of the two alerts was numbered
    // first. A missing title leaves ana at 0, which the check below catches.
    for (auto shown = desktop.open.cbegin(); shown != desktop.open.cend(); ++shown)
        if (shown->title == QLatin1String("Ana"))
            ana = shown.key();
    ASSERT_NE(ana, 0u);

    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana again")));
    // Waits on the total shown, because a replacement leaves the number of open alerts at 2.
    ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() == 3; }));
    EXPECT_EQ(last().replaces, ana);
    EXPECT_EQ(desktop.open.size(), 2);

    phone->hear(notice_link::keyed(QStringLiteral("removed"), QStringLiteral("k1")));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    // The replaced alert kept its id, so the close names the same one as before the repost.
    EXPECT_EQ(desktop.closed, QList<uint>{ana});

    // A link that goes takes its alerts along.
    phone->close();
    // Ben's alert was the one left; it goes although the phone never sent "removed" for k2.
    EXPECT_TRUE(test::runUntil([&] { return desktop.open.isEmpty(); }));
}

TEST_F(NoticeAlertsTest, ARingingPhoneShowsTheCallAndDeclineEndsIt) {
    phone->hear({{QStringLiteral("t"), QStringLiteral("phone")},
                 {QStringLiteral("event"), QStringLiteral("call")},
                 {QStringLiteral("state"), QStringLiteral("ringing")},
                 {QStringLiteral("number"), QStringLiteral("+1555")}});
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    // The frame has a number but no name, so the number becomes the title.
    EXPECT_EQ(last().title, QStringLiteral("+1555"));
    EXPECT_EQ(last().text, QStringLiteral("Incoming call on Pixel\nAnswer it on Pixel or here"));
    EXPECT_EQ(last().actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("answer"),
                                           QStringLiteral("Answer"), QStringLiteral("decline"), QStringLiteral("Decline")}));
    // 2 is the highest urgency in the desktop notification standard.
    EXPECT_EQ(last().hints.value(QStringLiteral("urgency")).toInt(), 2);

    // A click on the call alert itself does nothing; "Decline" sends the end of the call.
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("default"));
    // Sent right after the click on the alert itself. Since the list below holds just the "end"
    // frame, that first click sent no call command.
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("decline"));
    ASSERT_TRUE(test::runUntil([&] { return !phone->of(QStringLiteral("callDo")).isEmpty(); }));
    EXPECT_EQ(phone->of(QStringLiteral("callDo")), QList<QJsonObject>{notice_link::callDo(QStringLiteral("end"))});

    // The idle frame carries no number; the state alone is enough to take the call alert away.
    phone->hear({{QStringLiteral("t"), QStringLiteral("phone")},
                 {QStringLiteral("event"), QStringLiteral("call")},
                 {QStringLiteral("state"), QStringLiteral("idle")}});
    EXPECT_TRUE(test::runUntil([&] { return desktop.open.isEmpty(); }));
}

TEST_F(NoticeAlertsTest, ANotificationTheDesktopClosedSendsNothingLater) {
    phone->hear(posted(QStringLiteral("k1"), QStringLiteral("Ana"), {button(QStringLiteral("Archive"))}));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    const uint id = desktop.lastId;
    // The signal below only announces the close, so the fake's own list is brought in line by
    // hand.
    desktop.open.remove(id);
    // Reason 2 means that the person dismissed the notification.
    emit desktop.NotificationClosed(id, 2);
    // A stale click for that id (another program's, or a late one) reaches nobody.
    emit desktop.ActionInvoked(id, QStringLiteral("act:0"));
    // Handles events for 200 ms, so that a frame wrongly sent for the stale click would be seen by
    // the check.
    test::runUntil([] { return false; }, 200);
    EXPECT_TRUE(phone->of(QStringLiteral("action")).isEmpty());
}

} // namespace
