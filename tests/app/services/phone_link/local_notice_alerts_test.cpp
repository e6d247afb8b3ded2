/*
 * Checks how LocalNoticeAlerts turns a linked device's notices and calls into desktop alerts, and
 * taps on those alerts back into frames for the device. The tests call show, cancel, clear,
 * ringing and ringOff and read the outcome from a desktop that only records. Icon requests pass
 * through a real NoticeHub to a fake channel, and a test plays the device's answer with hear. The
 * hub waits on a manual clock, so an awaited icon ends only when it is answered or when the test
 * advances time. Taps enter through NotificationTaps, and the frames they cause are read from the
 * same channel.
 */
#include "app/core/notify/desktop_alerts.h"
#include "app/core/notify/notification_taps.h"
#include "app/services/phone_link/local_notice_alerts.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/support/manual_timers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Records calls and shows nothing. Both lists only grow: showing one id twice gives two entries,
// and closing takes nothing out of shown, so tests count calls and index them in the order they
// were made.
class FakeDesktopAlerts final : public DesktopAlerts {
public:
    void show(const DesktopAlert& alert) override { shown.append(alert); }
    void close(int id) override { closed.append(id); }

    QList<DesktopAlert> shown;
    QList<int> closed;
};

// The payload strings in the tap test spell this id out as "fp:a", so they have to change together
// with it.
const QString kLink = QStringLiteral("fp:a");

// Leaves package and avatar unset, so an alert made from it has no icon to ask for and goes up at
// once. Tests about pictures or waiting set those fields themselves.
VelkNotice noticeOf(const QString& key, const QString& title, QList<NoticeAction> actions = {}) {
    VelkNotice notice;
    notice.link = kLink;
    notice.key = key;
    notice.app = QStringLiteral("Chat");
    notice.title = title;
    notice.text = QStringLiteral("Hi");
    notice.actions = std::move(actions);
    return notice;
}

// Parsing lets expectations compare members whatever the key order in the text. A payload that is
// not a JSON object gives an empty object, which then fails the comparison.
QJsonObject payloadOf(const DesktopAlert& alert) {
    return QJsonDocument::fromJson(alert.payload.toUtf8()).object();
}

class LocalNoticeAlertsTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so device is ready although it is declared last.
    // The callback answers false, so this link is not sent this side's own notices. Attaching
    // sends a greeting, which is cleared so that tests see only the frames they cause.
    LocalNoticeAlertsTest() {
        hub.attach(device, kLink, QStringLiteral("phone"), QStringLiteral("Pixel"), [] { return false; });
        device->sent.clear();
    }

    test::ManualTimers clock;
    // Takes its timers from clock, which therefore has to be declared above it. There is no host
    // and no settings store.
    NoticeHub hub{nullptr, nullptr, NoticeHubOptions{{}, clock.timers()}};
    FakeDesktopAlerts desktop;
    NotificationTaps taps;
    // Built from the hub, the desktop and the taps, so it stays below them: members are created in
    // this order and destroyed in reverse.
    LocalNoticeAlerts alerts{hub, desktop, taps};
    std::shared_ptr<test::FakeNoticeChannel> device = std::make_shared<test::FakeNoticeChannel>();
};

TEST_F(LocalNoticeAlertsTest, IdsStayInTheirRangeAndOnePairKeepsOneId) {
    // An empty key, a plain one, one that begins with a colon and one of 600 non-ASCII characters:
    // the range must hold whatever a device uses as a key.
    const QString keys[] = {QString(), QStringLiteral("k"), QStringLiteral(":call"), QString(600, QChar(0x263A))};
    for (const QString& key : keys) {
        const int id = LocalNoticeAlerts::idOf(kLink, key);
        EXPECT_GE(id, 0x10000000);
        EXPECT_LE(id, 0x3FFFFFFF);
        EXPECT_EQ(id, LocalNoticeAlerts::idOf(kLink, key));
    }
    // The two values are kept apart: moving a character across them is another pair.
    EXPECT_NE(LocalNoticeAlerts::idOf(QStringLiteral("ab"), QStringLiteral("c")),
              LocalNoticeAlerts::idOf(QStringLiteral("a"), QStringLiteral("bc")));
}

TEST_F(LocalNoticeAlertsTest, ANoticeShowsItsWordsItsButtonsAndWhereItCameFrom) {
    // The empty title makes the alert fall back to the application's name, "Chat". The first
    // button takes text and becomes the reply field, while the second keeps its index in its id,
    // "act:1".
    alerts.show(noticeOf(QStringLiteral("k1"), QString(), {{QStringLiteral("Reply"), true}, {QStringLiteral("Like"), false}}),
                QStringLiteral("Pixel"));
    alerts.show(noticeOf(QStringLiteral("k2"), QStringLiteral("Ana")), QStringLiteral("Pixel"));
    ASSERT_EQ(desktop.shown.size(), 2);
    // This reference points into the list, and another show may move the list's storage, so it
    // must not be used after the next call to show.
    const DesktopAlert& untitled = desktop.shown[0];
    EXPECT_EQ(untitled.id, LocalNoticeAlerts::idOf(kLink, QStringLiteral("k1")));
    EXPECT_EQ(untitled.title, QStringLiteral("Chat"));
    EXPECT_EQ(untitled.body, QStringLiteral("Chat · Pixel\nHi"));
    EXPECT_EQ(untitled.actions,
              (QList<DesktopAlert::Action>{{QStringLiteral("reply"), QStringLiteral("Reply")},
                                           {QStringLiteral("act:1"), QStringLiteral("Like")},
                                           {QStringLiteral("open"), QStringLiteral("Open there")}}));
    // The payload is all a later tap has to go by: "d" is the link, "k" the notice's key and "r"
    // the index of the button that takes a reply, here 0. Whole objects are compared, so an extra
    // member fails too.
    EXPECT_EQ(payloadOf(untitled), (QJsonObject{{QStringLiteral("w"), QStringLiteral("notice")},
                                                {QStringLiteral("d"), kLink},
                                                {QStringLiteral("k"), QStringLiteral("k1")},
                                                {QStringLiteral("r"), 0}}));
    EXPECT_EQ(untitled.reply, (DesktopAlert::Reply{QStringLiteral("reply"), QStringLiteral("Message")}));
    EXPECT_FALSE(untitled.urgent);
    EXPECT_EQ(desktop.shown[1].title, QStringLiteral("Ana"));
    // With no button that takes text the index is -1, and the alert offers no reply field.
    EXPECT_EQ(payloadOf(desktop.shown[1]).value(QStringLiteral("r")), -1);
    EXPECT_EQ(desktop.shown[1].actions,
              (QList<DesktopAlert::Action>{{QStringLiteral("open"), QStringLiteral("Open there")}}));
    EXPECT_FALSE(desktop.shown[1].reply);

    // A link's alerts go together, and only its own.
    alerts.show(noticeOf(QStringLiteral("k3"), QStringLiteral("Other")), QStringLiteral("Pixel"));
    alerts.cancel(kLink, QStringLiteral("k3"));
    alerts.clear(kLink);
    // The second clear must close nothing more, since the first has already dropped the link's
    // alerts. One cancel and two clears therefore give exactly three closed ids.
    alerts.clear(kLink);
    QList<int> closed = desktop.closed;
    // The order in which clear closes a link's alerts is not fixed, so both lists are sorted
    // before they are compared.
    std::sort(closed.begin(), closed.end());
    QList<int> expected{LocalNoticeAlerts::idOf(kLink, QStringLiteral("k3")),
                        LocalNoticeAlerts::idOf(kLink, QStringLiteral("k1")),
                        LocalNoticeAlerts::idOf(kLink, QStringLiteral("k2"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(closed, expected);
}

TEST_F(LocalNoticeAlertsTest, ANoticeShowsItsSendersFaceElseItsApplicationsIconOnceKnown) {
    VelkNotice withFace = noticeOf(QStringLiteral("k1"), QStringLiteral("Ana"));
    withFace.package = QStringLiteral("org.example.chat");
    // A face is enough by itself: the alert goes up at once, although this package's icon is not
    // known yet.
    withFace.avatar = QByteArray("face");
    alerts.show(withFace, QStringLiteral("Pixel"));
    ASSERT_EQ(desktop.shown.size(), 1);
    EXPECT_EQ(desktop.shown[0].picture, QByteArray("face"));

    // No face and no icon known yet: the device is asked for the icon and the alert waits for it.
    VelkNotice plain = noticeOf(QStringLiteral("k2"), QStringLiteral("Ben"));
    plain.package = QStringLiteral("org.example.chat");
    alerts.show(plain, QStringLiteral("Pixel"));
    EXPECT_EQ(desktop.shown.size(), 1);
    // The whole list is compared, so this also shows that the notice with a face did not ask for
    // the icon.
    EXPECT_EQ(device->of(QStringLiteral("icon?")), QList<QJsonObject>{notice_link::iconAsk(QStringLiteral("org.example.chat"))});
    device->hear(notice_link::icon(QStringLiteral("org.example.chat"), QByteArray("icon")));
    ASSERT_EQ(desktop.shown.size(), 2);
    EXPECT_EQ(desktop.shown[1].picture, QByteArray("icon"));
    EXPECT_EQ(desktop.shown[1].title, QStringLiteral("Ben"));
    // Known now: the application's next alert shows at once with it.
    alerts.show(noticeOf(QStringLiteral("k3"), QStringLiteral("Cy")), QStringLiteral("Pixel"));
    VelkNotice again = noticeOf(QStringLiteral("k4"), QStringLiteral("Di"));
    again.package = QStringLiteral("org.example.chat");
    alerts.show(again, QStringLiteral("Pixel"));
    // The notice for "Cy" names no package and takes place 2 without waiting, so "Di", with the
    // cached icon, is at place 3.
    ASSERT_EQ(desktop.shown.size(), 4);
    EXPECT_EQ(desktop.shown[3].picture, QByteArray("icon"));
}

TEST_F(LocalNoticeAlertsTest, AnIconThatDoesNotComeHoldsItsAlertThreeSecondsAndAGoneNoticeNeverShows) {
    VelkNotice slow = noticeOf(QStringLiteral("k1"), QStringLiteral("Ana"));
    slow.package = QStringLiteral("org.example.slow");
    alerts.show(slow, QStringLiteral("Pixel"));
    // Stops one millisecond short of the limit, then adds that millisecond, so a wait that is too
    // short fails as surely as one that is too long.
    clock.advance(NoticeHub::kIconWait - std::chrono::milliseconds(1));
    EXPECT_TRUE(desktop.shown.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(desktop.shown.size(), 1);
    EXPECT_TRUE(desktop.shown[0].picture.isEmpty());

    // Removed on the device, or its link's alerts cleared, while its icon was awaited: it never
    // goes up, not even when the icon comes.
    VelkNotice gone = noticeOf(QStringLiteral("k2"), QStringLiteral("Ben"));
    gone.package = QStringLiteral("org.example.gone");
    alerts.show(gone, QStringLiteral("Pixel"));
    alerts.cancel(kLink, QStringLiteral("k2"));
    VelkNotice cleared = noticeOf(QStringLiteral("k3"), QStringLiteral("Cy"));
    // The same package as the cancelled notice, so the single icon answer below would release both
    // if either were still waiting.
    cleared.package = QStringLiteral("org.example.gone");
    alerts.show(cleared, QStringLiteral("Pixel"));
    alerts.clear(kLink);
    device->hear(notice_link::icon(QStringLiteral("org.example.gone"), QByteArray("icon")));
    // Runs out the wait as well, because an alert could come back through the timeout and not only
    // through the icon. The count stays at the one alert shown earlier.
    clock.advance(NoticeHub::kIconWait);
    EXPECT_EQ(desktop.shown.size(), 1);

    // Shown again while waiting (the device updated it): one alert goes up, the newer one.
    VelkNotice first = noticeOf(QStringLiteral("k4"), QStringLiteral("Old words"));
    first.package = QStringLiteral("org.example.late");
    alerts.show(first, QStringLiteral("Pixel"));
    // The copy keeps the key and the package, so it takes the place of the waiting notice and does
    // not stand beside it.
    VelkNotice updated = first;
    updated.title = QStringLiteral("New words");
    alerts.show(updated, QStringLiteral("Pixel"));
    // An answer of "no icon" ends the wait too: the clock is not advanced here, yet the alert goes
    // up.
    device->hear(notice_link::icon(QStringLiteral("org.example.late"), std::nullopt));
    ASSERT_EQ(desktop.shown.size(), 2);
    EXPECT_EQ(desktop.shown[1].title, QStringLiteral("New words"));
}

TEST_F(LocalNoticeAlertsTest, ACallShowsWhoRingsAndOnDevice) {
    PhoneCall named{QStringLiteral("ringing"), QStringLiteral("+1555"), QStringLiteral("Ana"), {}};
    // With neither name nor number the title becomes "Unknown", and the second line of the body
    // says where to answer in place of the number.
    PhoneCall unknown{QStringLiteral("ringing"), std::nullopt, std::nullopt, {}};
    alerts.ringing(kLink, QStringLiteral("Pixel"), named);
    alerts.ringing(kLink, QStringLiteral("Pixel"), unknown);
    ASSERT_EQ(desktop.shown.size(), 2);
    EXPECT_EQ(desktop.shown[0].title, QStringLiteral("Ana"));
    EXPECT_EQ(desktop.shown[0].body, QStringLiteral("Incoming call on Pixel\n+1555"));
    EXPECT_EQ(desktop.shown[1].title, QStringLiteral("Unknown"));
    EXPECT_EQ(desktop.shown[1].body, QStringLiteral("Incoming call on Pixel\nAnswer it on Pixel or here"));
    EXPECT_TRUE(desktop.shown[1].urgent);
    // The id depends on the link and not on the caller, so a second ring on the same link reuses
    // it and one ringOff is enough to close it.
    EXPECT_EQ(desktop.shown[0].id, desktop.shown[1].id);
    EXPECT_EQ(payloadOf(desktop.shown[0]),
              (QJsonObject{{QStringLiteral("w"), QStringLiteral("call")}, {QStringLiteral("d"), kLink}}));
    alerts.ringOff(kLink);
    EXPECT_EQ(desktop.closed, QList<int>{desktop.shown[0].id});
}

TEST_F(LocalNoticeAlertsTest, EachTapSendsItsFrameOrIsLeftToTheNextHandler) {
    const QString notice = QStringLiteral(R"({"w":"notice","d":"fp:a","k":"k1","r":-1})");
    const QString call = QStringLiteral(R"({"w":"call","d":"fp:a"})");
    const QString replies = QStringLiteral(R"({"w":"notice","d":"fp:a","k":"k1","r":1})");
    const QString reply = QStringLiteral("reply");
    // In each row, taken says whether the alerts keep the tap from later handlers, and frames
    // lists exactly what the device is sent. The two are separate: a payload that names a link and
    // is a notice or a call is taken even when the tap is unusable, such as "act:3" or a blank
    // reply, and then sends nothing. Other payloads are passed on.
    const struct {
        const char* name;
        NotificationTap tap;
        bool taken;
        QList<QJsonObject> frames;
    } cases[] = {
        {"click on a notice", {QString(), notice, {}}, true, {notice_link::keyed(QStringLiteral("open"), QStringLiteral("k1"))}},
        {"open there", {QStringLiteral("open"), notice, {}}, true, {notice_link::keyed(QStringLiteral("open"), QStringLiteral("k1"))}},
        {"its button", {QStringLiteral("act:2"), notice, {}}, true, {notice_link::action(QStringLiteral("k1"), 2, std::nullopt)}},
        {"a button it cannot have", {QStringLiteral("act:3"), notice, {}}, true, {}},
        {"a key that is not text", {QString(), QStringLiteral(R"({"w":"notice","d":"fp:a","k":4})"), {}}, true, {}},
        {"a typed reply", {reply, replies, QStringLiteral("  On my way \n")}, true,
         {notice_link::action(QStringLiteral("k1"), 1, QStringLiteral("On my way"))}},
        {"a blank reply", {reply, replies, QStringLiteral(" \t ")}, true, {}},
        {"a reply to a notice without a reply button", {reply, notice, QStringLiteral("Hi")}, true, {}},
        {"a reply whose button is not a number",
         {reply, QStringLiteral(R"({"w":"notice","d":"fp:a","k":"k1","r":"1"})"), QStringLiteral("Hi")}, true, {}},
        {"answer", {QStringLiteral("answer"), call, {}}, true, {notice_link::callDo(QStringLiteral("answer"))}},
        {"decline", {QStringLiteral("decline"), call, {}}, true, {notice_link::callDo(QStringLiteral("end"))}},
        {"click on a call", {QString(), call, {}}, true, {}},
        {"the low-storage warning", {QString(), QStringLiteral("space"), {}}, false, {}},
        {"another word", {QString(), QStringLiteral(R"({"w":"space","d":"x"})"), {}}, false, {}},
        {"no link", {QString(), QStringLiteral(R"({"w":"notice","k":"k1"})"), {}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->sent.clear();
        bool passedOn = false;
        // The assignment also yields true, so this handler takes whatever reaches it. It is added
        // after the alerts' own handler and removed after each row, so passedOn never belongs to
        // an earlier row.
        const int next = taps.addHandler([&passedOn](const NotificationTap&) { return passedOn = true; });
        taps.respond(c.tap);
        taps.removeHandler(next);
        EXPECT_EQ(passedOn, !c.taken);
        EXPECT_EQ(device->sent, c.frames);
    }
}

} // namespace
} // namespace parvolan
