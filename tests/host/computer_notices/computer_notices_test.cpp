// This computer's notifications read off a bus of the test's own: other programs (notify-send,
// and a connection that posts as one) put them up on a notification service of the test's, the
// host's monitor reads them, and the notice hub tells them to the links that may see them.

#include "app/core/host/platform_channels.h"
#include "app/services/phone_link/host_notices_link.h"
#include "app/services/phone_link/notice_hub.h"
#include "host/computer_notices/application_icon.h"
#include "host/computer_notices/computer_notices.h"
#include "host/computer_notices/notice_text.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/host/fake_notifications.h"
#include "tests/support/test_env.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// An application that can be brought forward by its desktop file's name.
class FakeApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Goes up by one for each Activate that arrives, so a test can tell "brought forward once"
    // from "never" and from "twice".
    int activated = 0;
public slots:
    // Reached over the bus because the object is registered with ExportAllSlots; the class info
    // above gives it the interface name. The map is the caller's platform data, which is not
    // needed here.
    void Activate(const QVariantMap&) { ++activated; }
};

// The toolkit's notification service, as a desktop that owns org.gtk.Notifications runs it:
// programs using GLib's notifications then post here and never call the desktop's own service.
class FakeToolkitNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gtk.Notifications")
public:
    // Entries read "app/id", for example "org.example.Painter/render", the same form that follows
    // the prefix in the key the host gives such a notice.
    QStringList added;
    QStringList removed;
public slots:
    void AddNotification(const QString& app, const QString& id, const QVariantMap&) { added.append(app + '/' + id); }
    void RemoveNotification(const QString& app, const QString& id) { removed.append(app + '/' + id); }
};

// Joins both sides of the program over one messenger: the host sits on its host end, while the
// link and hub reach the library end through PlatformChannels. A test either calls startHub and
// looks at what the two fake links received, or asks the host directly over the method channel.
// The private bus, its notification service and the client connection come from the base fixture.
class ComputerNoticesTest : public test::PrivateDesktopTest {
protected:
    void SetUp() override {
        PrivateDesktopTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before the bus is used.
        if (HasFatalFailure())
            return;
        // A connection apart from `client`, which the host is given as its own. What is posted
        // through this one therefore counts as another program's.
        poster = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("poster")));
        ComputerNotices::Options options;
        options.address = bus.address().toUtf8();
        options.bus = *client;
        // Steps one millisecond at each reading, so no two readings are equal and anything ordered
        // by time has a definite order.
        options.nowMs = [this] { return ++now; };
        host = std::make_unique<ComputerNotices>(messenger.hostEnd(), options);
        // Has to come before startHub: HostNoticesLink is built without a messenger and depends on
        // the one installed here.
        PlatformChannels::install(&messenger.libraryEnd());
    }
    // The hub holds a bare pointer to the link, so it goes first. The messenger is uninstalled
    // only when nothing on the library side is left, and the host goes last.
    void TearDown() override {
        hub.reset();
        link.reset();
        PlatformChannels::install(nullptr);
        host.reset();
    }
    // The host again, over the test's bus and with `icons` for the applications it knows.
    ComputerNotices::Options hostOptions(ApplicationIcon icons) {
        // nowMs is left unset, so a host made from these options runs on its default clock and not
        // on the fixture's `now`.
        ComputerNotices::Options options;
        options.address = bus.address().toUtf8();
        options.bus = *client;
        options.icons = std::move(icons);
        return options;
    }
    // The old host is destroyed before the new one is built, so two hosts never share the
    // messenger's host end. The tests call this before startHub, so the hub only ever meets the
    // new host.
    void restartHost(ComputerNotices::Options options) {
        host.reset();
        host = std::make_unique<ComputerNotices>(messenger.hostEnd(), std::move(options));
    }
    // The hub over the host, a link that may see this computer's notices and one that may not.
    void startHub() {
        link = std::make_unique<HostNoticesLink>();
        hub = std::make_unique<NoticeHub>(link.get(), nullptr);
        // The last argument is the hub's question whether this link may see the notices. The two
        // links get opposite answers, so each test can check what was told and what was held back.
        hub->attach(allowedLink, QStringLiteral("full"), QStringLiteral("computer"), QStringLiteral("Desk"),
                    [] { return true; });
        hub->attach(deniedLink, QStringLiteral("view"), QStringLiteral("computer"), QStringLiteral("Laptop"),
                    [] { return false; });
        // Start alone is not enough: the tests wait until the host has said that reading is
        // allowed, since a notification posted before the monitor listens could pass unseen.
        test::await(hub->start());
        ASSERT_TRUE(test::runUntil([&] { return hub->allowed(); }));
    }
    // Notify as another program calls it; answers once the service has shown it.
    void post(QDBusConnection& from, const QString& app, const QString& title, const QString& body,
              QVariantMap hints = {}, uint replaces = 0) {
        // The arguments follow Notify's fixed order: application, id to replace, icon, title,
        // body, actions, hints, timeout. The types matter as much as the order, since D-Bus
        // matches the signature; hence the explicit qint32. A timeout of -1 leaves the expiry to
        // the service, and 0 for `replaces` means a new notification.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << app << replaces << QString() << title << body << QStringList() << hints << qint32(-1);
        // Counted before the call goes out, so that only this notification can end the wait and
        // not one shown earlier.
        const qsizetype before = desktop.notified.size();
        from.asyncCall(call);
        ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() > before; }));
    }
    // Picks the "posted" messages out of all that the link was sent, in the order of sending; each
    // carries its notice under "n".
    QList<QJsonObject> postedTo(const test::FakeNoticeChannel& to) const { return to.of(QStringLiteral("posted")); }

    std::unique_ptr<QDBusConnection> poster;
    std::unique_ptr<ComputerNotices> host;
    std::unique_ptr<HostNoticesLink> link;
    std::unique_ptr<NoticeHub> hub;
    std::shared_ptr<test::FakeNoticeChannel> allowedLink = std::make_shared<test::FakeNoticeChannel>();
    std::shared_ptr<test::FakeNoticeChannel> deniedLink = std::make_shared<test::FakeNoticeChannel>();
    qint64 now = 1'700'000'000'000;
};

TEST_F(ComputerNoticesTest, NotifySendReachesTheLinkWithFullAccessOnlyAndGoesWhenTheDesktopClosesIt) {
    startHub();
    QProcess notifySend;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's environment is changed, so notify-send talks to the private bus and not to
    // the session of whoever runs the tests.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    notifySend.setProcessEnvironment(environment);
    notifySend.start(QStringLiteral("notify-send"),
                     {QStringLiteral("--app-name=Builder"), QStringLiteral("--hint=string:desktop-entry:org.example.Builder"),
                      QStringLiteral("Build done"), QStringLiteral("All 12 tests passed")});
    ASSERT_TRUE(notifySend.waitForStarted()) << "notify-send (package libnotify-bin) is needed";
    ASSERT_TRUE(test::runUntil([&] { return !postedTo(*allowedLink).isEmpty(); }, 10'000))
        << "shown: " << desktop.notified.size() << " notify-send: " << notifySend.readAllStandardError().toStdString();
    // waitForFinished blocks without running this thread's event loop, so it comes only after the
    // loop has delivered the notice.
    notifySend.waitForFinished();

    const QJsonObject notice = postedTo(*allowedLink).first().value(QStringLiteral("n")).toObject();
    EXPECT_EQ(notice.value(QStringLiteral("title")).toString(), QStringLiteral("Build done"));
    EXPECT_EQ(notice.value(QStringLiteral("text")).toString(), QStringLiteral("All 12 tests passed"));
    // The name shown comes from the --app-name argument and the package from the desktop-entry
    // hint; the two are independent of each other.
    EXPECT_EQ(notice.value(QStringLiteral("app")).toString(), QStringLiteral("Builder"));
    EXPECT_EQ(notice.value(QStringLiteral("package")).toString(), QStringLiteral("org.example.Builder"));
    const QString key = notice.value(QStringLiteral("key")).toString();
    // The id is chosen by the service and comes back in its reply to Notify, so the key has to be
    // built from the reply and not from the call alone.
    EXPECT_EQ(key, ComputerNotices::kKeyPrefix + QString::number(desktop.lastId));
    EXPECT_TRUE(postedTo(*deniedLink).isEmpty());

    // The service's own signal, with the id and a reason; 2 is the value for a notification the
    // user dismissed.
    emit desktop.NotificationClosed(desktop.lastId, 2);
    ASSERT_TRUE(test::runUntil([&] { return !allowedLink->of(QStringLiteral("removed")).isEmpty(); }));
    EXPECT_EQ(allowedLink->of(QStringLiteral("removed")).first().value(QStringLiteral("key")).toString(), key);
    // A removal sent to this link would give away that there had been a notification, so it is
    // held back like the notice itself.
    EXPECT_TRUE(deniedLink->of(QStringLiteral("removed")).isEmpty());
}

TEST_F(ComputerNoticesTest, OurOwnNotificationsAndEmptyOnesAreNeverTold) {
    startHub();
    // From this program's own connection, under this program's name, with its desktop file.
    post(*client, QStringLiteral("Mail"), QStringLiteral("From our connection"), QString());
    post(*poster, QStringLiteral("Parvolan"), QStringLiteral("Under our name"), QString());
    post(*poster, QStringLiteral("Mail"), QStringLiteral("With our desktop file"), QString(),
         {{QStringLiteral("desktop-entry"), QStringLiteral("parvolan")}});
    // Title and body hold only white space, so nothing is left of either once they are trimmed.
    post(*poster, QStringLiteral("Mail"), QStringLiteral("  \n"), QStringLiteral("\t"));
    // The one notice that must get through. It is posted last, so its arrival shows that the host
    // has already dealt with the four before it.
    post(*poster, QStringLiteral("Mail"), QStringLiteral("Theirs"), QString());
    ASSERT_TRUE(test::runUntil([&] { return !postedTo(*allowedLink).isEmpty(); }));
    // The bus keeps the order: had any earlier one been told, it would have come first.
    test::runUntil([] { return false; }, 200);
    ASSERT_EQ(postedTo(*allowedLink).size(), 1);
    EXPECT_EQ(postedTo(*allowedLink).first().value(QStringLiteral("n")).toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Theirs"));
}

TEST_F(ComputerNoticesTest, WhatAnotherProgramWritesIsBoundedPlainTextAndAReplacementIsToldAgain) {
    // With body-markup announced, tags are dropped from the body and entities decoded. A service
    // that takes plain text has its body left as written, as the GLib test below shows.
    desktop.capabilities << QStringLiteral("body-markup");
    startHub();
    // Has to be longer than kTitleLimit, or the comparison below would hold without any cut.
    const QString longTitle = QString(400, QLatin1Char('t'));
    // Traced: the b tags go, "&amp;" becomes "&", the control character 7 is dropped, and
    // "&lt;hi&gt;" becomes "<hi>". That last part stays because tags are removed before entities
    // are decoded. The colon also ends the \x07 escape, as it is no hex digit.
    post(*poster, QStringLiteral("Chat"), longTitle, QStringLiteral("<b>Ana</b> &amp; Bo\x07: &lt;hi&gt;"));
    ASSERT_TRUE(test::runUntil([&] { return postedTo(*allowedLink).size() == 1; }));
    const QJsonObject first = postedTo(*allowedLink).first().value(QStringLiteral("n")).toObject();
    EXPECT_EQ(first.value(QStringLiteral("title")).toString(), longTitle.left(ComputerNotices::kTitleLimit));
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), QStringLiteral("Ana & Bo: <hi>"));

    const uint id = desktop.lastId;
    // Passing the id asks the service to replace that notification. The id stays the same and so
    // does the key, which lets a link update the notice it has; it hears a second "posted" with
    // the new text.
    post(*poster, QStringLiteral("Chat"), QStringLiteral("Ana"), QStringLiteral("Two new messages"), {}, id);
    ASSERT_TRUE(test::runUntil([&] { return postedTo(*allowedLink).size() == 2; }));
    const QJsonObject again = postedTo(*allowedLink).last().value(QStringLiteral("n")).toObject();
    EXPECT_EQ(again.value(QStringLiteral("key")).toString(), first.value(QStringLiteral("key")).toString());
    EXPECT_EQ(again.value(QStringLiteral("text")).toString(), QStringLiteral("Two new messages"));
}

TEST(NoticePlainText, CutsAtWholeCharactersAndKeepsTextThatOnlyLooksLikeMarkup) {
    // Three emoji held together by zero-width joiners: eight UTF-16 units that a reader sees as
    // one character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The limit counts characters as seen, not units: at 2, both families stay whole, all 16
    // units, and only the "x" goes; at 1, the "e" keeps its accent. Entities are decoded once, so
    // "&amp;lt;" gives "&lt;" and not "<". A line break is kept while the escape character is
    // dropped, leaving "[31m" as ordinary text.
    const struct {
        QString in;
        int limit;
        bool markup;
        QString out;
    } cases[] = {
        {QStringLiteral("  hello  "), 10, false, QStringLiteral("hello")},
        {family + family + QStringLiteral("x"), 2, false, family + family},
        {QStringLiteral("e\u0301e\u0301"), 1, false, QStringLiteral("e\u0301")},
        {QStringLiteral("a < b > c"), 20, false, QStringLiteral("a < b > c")},
        {QStringLiteral("<i>a</i> &amp;lt;"), 20, true, QStringLiteral("a &lt;")},
        {QStringLiteral("line\none\u001b[31m"), 20, false, QStringLiteral("line\none[31m")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noticePlainText(c.in, c.limit, c.markup), c.out) << c.in.toStdString();
}

TEST_F(ComputerNoticesTest, OpenBringsForwardTheApplicationThatNamedItsDesktopFileAndOnlyThat) {
    FakeApplication application;
    // Desktop file name, bus name and object path go together: org.example.Chat is reached at
    // /org/example/Chat. Both must be registered for the host's call to arrive.
    ASSERT_TRUE(poster->registerService(QStringLiteral("org.example.Chat")));
    ASSERT_TRUE(poster->registerObject(QStringLiteral("/org/example/Chat"), &application, QDBusConnection::ExportAllSlots));
    startHub();
    post(*poster, QStringLiteral("Chat"), QStringLiteral("Ana"), QStringLiteral("Hi"),
         {{QStringLiteral("desktop-entry"), QStringLiteral("org.example.Chat")}});
    // "../notes" cannot be a bus name. The notice is still told, as the wait for two shows, but
    // there is nothing that opening it could bring forward.
    post(*poster, QStringLiteral("Notes"), QStringLiteral("Reminder"), QStringLiteral("Now"),
         {{QStringLiteral("desktop-entry"), QStringLiteral("../notes")}});
    ASSERT_TRUE(test::runUntil([&] { return postedTo(*allowedLink).size() == 2; }));
    const QJsonObject chat = postedTo(*allowedLink).first().value(QStringLiteral("n")).toObject();
    const QJsonObject notes = postedTo(*allowedLink).last().value(QStringLiteral("n")).toObject();

    // Asks the host over the same channel the link uses, so the answers are seen without the hub
    // in between.
    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    const QVariantMap openChat{{QStringLiteral("key"), chat.value(QStringLiteral("key")).toString()}};
    EXPECT_EQ(test::await(channel.call(QStringLiteral("open"), openChat)), QVariant(true));
    EXPECT_EQ(application.activated, 1);
    const QVariantMap openNotes{{QStringLiteral("key"), notes.value(QStringLiteral("key")).toString()}};
    EXPECT_EQ(test::await(channel.call(QStringLiteral("open"), openNotes)), QVariant(false));
    // A key that was never given out is answered with false, not with an error.
    const QVariantMap openUnknown{{QStringLiteral("key"), QStringLiteral("computer:999")}};
    EXPECT_EQ(test::await(channel.call(QStringLiteral("open"), openUnknown)), QVariant(false));

    const QVariant active = test::await(channel.call(QStringLiteral("active")));
    ASSERT_EQ(active.toList().size(), 2);
    // The newest comes first: "Reminder" was posted after "Ana".
    EXPECT_EQ(active.toList().first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Reminder"));
}

// The library stops listening while its questions wait for the monitor to start: they are
// answered all the same.
TEST_F(ComputerNoticesTest, QuestionsAskedAsTheListenerLeavesAreAnswered) {
    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    toolkit::EventChannel events(messenger.libraryEnd(), QStringLiteral("parvolan/notices/events"));
    std::unique_ptr<toolkit::EventSubscription> listening = events.listen();
    // Both calls are sent but not awaited, so they are still open when the subscription is dropped
    // two lines on. Awaiting either one here would let the host finish starting, and the case
    // would be lost.
    auto allowed = channel.call(QStringLiteral("allowed"));
    auto active = channel.call(QStringLiteral("active"));
    listening.reset();
    EXPECT_EQ(test::await(std::move(allowed), 10'000), QVariant(true));
    EXPECT_TRUE(test::await(std::move(active), 10'000).toList().isEmpty());
}

TEST_F(ComputerNoticesTest, ABusThatCannotBeMonitoredAnswersNotAllowed) {
    host.reset();
    ComputerNotices::Options options;
    // Only the monitor's address is bad; options.bus still works. What is tested is thus a failure
    // to listen, not the loss of the bus.
    options.address = QByteArrayLiteral("unix:path=/nonexistent/bus");
    options.bus = *client;
    host = std::make_unique<ComputerNotices>(messenger.hostEnd(), options);
    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    // The failure comes back as a plain false, and the list of active notices as an empty one, so
    // a caller needs no separate error path.
    EXPECT_EQ(test::await(channel.call(QStringLiteral("allowed"))), QVariant(false));
    EXPECT_EQ(test::await(channel.call(QStringLiteral("active"))).toList().size(), 0);
}

// Data folders of the test's own: an application's desktop file and its icon in the theme.
class InstalledApplications {
public:
    // The name may hold a slash, which puts the desktop file in a subfolder; write makes the
    // folders needed.
    void install(const QString& name, const QByteArray& desktopFile) {
        write(QStringLiteral("applications/%1.desktop").arg(name), desktopFile);
    }
    // Returns the full path, so that a desktop file can name the picture directly instead of by
    // its name in the theme.
    QString icon(const QString& relative, QSize size, QColor colour) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        image.save(path, "PNG");
        return path;
    }
    // Returns nothing because ASSERT_TRUE can only be used in a void function. A failure ends this
    // function but not the test that called it.
    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Deleted from disk along with this object, so it has to live for as long as an
    // ApplicationIcon is asked about it.
    QTemporaryDir folder;
};

TEST(ApplicationIcon, AnInstalledApplicationsIconIsDrawnSquareAndAnythingElseIsNone) {
    InstalledApplications installed;
    installed.icon(QStringLiteral("icons/hicolor/48x48/apps/chat.png"), QSize(48, 48), Qt::red);
    // Only "Icon = chat" in the [Desktop Entry] group may count, spaces and all. The action's icon
    // comes earlier and the German one stands in the same group; both name "other", which has no
    // picture, so picking either would give none.
    installed.install(QStringLiteral("org.example.Chat"),
                      "[Desktop Action New]\nIcon=other\n[Desktop Entry]\nName=Chat\nIcon[de]=other\nIcon = chat\n");
    // A wide picture named by its path keeps its shape inside the square.
    const QString wide = installed.icon(QStringLiteral("elsewhere/wide.png"), QSize(200, 100), Qt::blue);
    installed.install(QStringLiteral("wide"), "[Desktop Entry]\nIcon=" + wide.toUtf8() + "\n");
    installed.install(QStringLiteral("bare"), "[Desktop Entry]\nName=Bare\n");
    installed.install(QStringLiteral("lost"), "[Desktop Entry]\nIcon=nowhere\n");
    // A relative path is neither a theme name nor a full path, so it gives no icon, although the
    // same picture is found through its full path in "wide".
    installed.install(QStringLiteral("climber"), "[Desktop Entry]\nIcon=../../../elsewhere/wide\n");
    // A vendor's subfolder: "acme-paint" is applications/acme/paint.desktop.
    installed.install(QStringLiteral("acme/paint"), "[Desktop Entry]\nIcon=chat\n");
    const ApplicationIcon icons({installed.folder.path()});

    const std::optional<QByteArray> chat = icons.pngOf(QStringLiteral("org.example.Chat"));
    ASSERT_TRUE(chat.has_value());
    const QImage drawn = QImage::fromData(*chat, "PNG");
    EXPECT_EQ(drawn.size(), QSize(ApplicationIcon::kSide, ApplicationIcon::kSide));
    EXPECT_EQ(drawn.pixelColor(48, 48), QColor(Qt::red));

    EXPECT_TRUE(icons.pngOf(QStringLiteral("acme-paint")).has_value());
    // The slash form is refused even though a file lies at exactly that path: a desktop file's
    // name never holds a slash, so only the dashed form is looked up.
    EXPECT_FALSE(icons.pngOf(QStringLiteral("acme/paint")).has_value());

    const std::optional<QByteArray> wideIcon = icons.pngOf(QStringLiteral("wide"));
    ASSERT_TRUE(wideIcon.has_value());
    const QImage fitted = QImage::fromData(*wideIcon, "PNG");
    EXPECT_EQ(fitted.pixelColor(48, 48), QColor(Qt::blue));
    // The 200 by 100 picture fills the width and half the height. In a square of side S it covers
    // the rows from S/4 to 3S/4, so row 5 lies above it and must be transparent, not stretched
    // over or filled.
    EXPECT_EQ(fitted.pixelColor(48, 5).alpha(), 0);

    // Each fails in its own way: no Icon line, an icon with no picture, a relative path, no
    // desktop file, a name that is itself a path, and an empty name.
    for (const QString& none : {QStringLiteral("bare"), QStringLiteral("lost"), QStringLiteral("climber"),
                                QStringLiteral("not.installed"), QStringLiteral("../applications/bare"), QString()})
        EXPECT_FALSE(icons.pngOf(none).has_value()) << none.toStdString();
}

TEST_F(ComputerNoticesTest, IconAnswersTheApplicationsPictureOrNothing) {
    InstalledApplications installed;
    installed.icon(QStringLiteral("pixmaps/notes.png"), QSize(96, 96), Qt::green);
    installed.install(QStringLiteral("org.example.Notes"), "[Desktop Entry]\nIcon=notes\n");
    // The fixture's first host was given no icons, so it is replaced. The hub is not needed, as
    // icons are asked for over the channel.
    restartHost(hostOptions(ApplicationIcon({installed.folder.path()})));
    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    const QVariant png = test::await(channel.call(QStringLiteral("icon"), QVariantMap{{QStringLiteral("package"), QStringLiteral("org.example.Notes")}}));
    EXPECT_EQ(QImage::fromData(png.toByteArray(), "PNG").pixelColor(10, 10), QColor(Qt::green));
    EXPECT_FALSE(test::await(channel.call(QStringLiteral("icon"), QVariantMap{{QStringLiteral("package"), QStringLiteral("org.example.Gone")}})).isValid());
    // A package that is not a string is answered like an unknown one, with an invalid QVariant.
    EXPECT_FALSE(test::await(channel.call(QStringLiteral("icon"), QVariantMap{{QStringLiteral("package"), 7}})).isValid());
}

TEST_F(ComputerNoticesTest, OpenStartsAnInstalledApplicationTheBusCannotBringForward) {
    InstalledApplications installed;
    installed.install(QStringLiteral("notes"), "[Desktop Entry]\nExec=notes\n");
    installed.install(QStringLiteral("org.example.Gone"), "[Desktop Entry]\nExec=gone\n");
    QStringList launched;
    ComputerNotices::Options options = hostOptions(ApplicationIcon({installed.folder.path()}));
    // Stands in for starting a program, so nothing is really run; its true becomes the answer to
    // "open". It refers to a local of this test, so nothing may be opened once the test body has
    // ended.
    options.launch = [&launched](const QString& desktopFile) {
        // Only the file name is kept, as the folder's path differs from run to run.
        launched.append(QFileInfo(desktopFile).fileName());
        return true;
    };
    restartHost(std::move(options));
    startHub();
    // A plain name, a bus-style name nobody owns, and one that is neither installed nor owned.
    for (const QString& entry : {QStringLiteral("notes"), QStringLiteral("org.example.Gone"), QStringLiteral("org.example.Missing")})
        post(*poster, entry, QStringLiteral("From ") + entry, QStringLiteral("Hi"), {{QStringLiteral("desktop-entry"), entry}});
    ASSERT_TRUE(test::runUntil([&] { return postedTo(*allowedLink).size() == 3; }));

    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    QList<QVariant> opened;
    for (const QJsonObject& sent : postedTo(*allowedLink)) {
        const QJsonObject notice = sent.value(QStringLiteral("n")).toObject();
        opened.append(test::await(channel.call(QStringLiteral("open"), QVariantMap{{QStringLiteral("key"), notice.value(QStringLiteral("key")).toString()}})));
    }
    // The answers follow the order of posting. The third application has no desktop file, so
    // launch is never called for it and the answer is false.
    EXPECT_EQ(opened, (QList<QVariant>{true, true, false}));
    EXPECT_EQ(launched, (QStringList{QStringLiteral("notes.desktop"), QStringLiteral("org.example.Gone.desktop")}));
}

// A GLib application under a desktop whose shell owns the toolkit's service: GLib sends its
// notification there, with an application id and an id of its own and no application name.
TEST_F(ComputerNoticesTest, AGlibApplicationsNotificationIsToldAndGoesWhenItWithdrawsIt) {
    FakeToolkitNotifications toolkit;
    // Owned before the script starts, since GLib looks at whether this name has an owner when it
    // decides where to post.
    ASSERT_TRUE(services->registerService(QStringLiteral("org.gtk.Notifications")));
    ASSERT_TRUE(services->registerObject(QStringLiteral("/org/gtk/Notifications"), &toolkit, QDBusConnection::ExportAllSlots));
    InstalledApplications installed;
    // The call to the toolkit's service carries only an application id, so the name "Painter" can
    // come only from this file.
    installed.install(QStringLiteral("org.example.Painter"), "[Desktop Entry]\nName=Painter\nExec=painter\n");
    restartHost(hostOptions(ApplicationIcon({installed.folder.path()})));
    startHub();

    // Sends one notification, takes it back at the test's word, and says when it is brought forward.
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("painter.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first activation sends the notification and holds the application open, as it has no
    // window to keep it running; a later one only prints. On standard input "withdraw" takes the
    // notification back, and any other line releases the hold and so ends the program. Output is
    // flushed because a pipe is otherwise buffered and the test would wait in vain.
    file.write(R"(import sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
app = Gio.Application(application_id='org.example.Painter')
started = []
def activate(a):
    if started:
        print('activated', flush=True)
        return
    started.append(True)
    a.hold()
    n = Gio.Notification.new('Render done')
    n.set_body('Frame 12 of 12 <b>kept</b>')
    n.set_default_action('app.show')
    a.send_notification('render', n)
    def line(source, condition):
        if sys.stdin.readline().strip() == 'withdraw':
            a.withdraw_notification('render')
        else:
            a.release()
        return True
    GLib.io_add_watch(sys.stdin, GLib.IO_IN, line)
app.connect('activate', activate)
app.run([])
)");
    file.close();
    QProcess painter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    painter.setProcessEnvironment(environment);
    painter.start(QStringLiteral("/usr/bin/python3"), {script});
    ASSERT_TRUE(painter.waitForStarted()) << "python3 with GObject introspection (python3-gi) is needed";
    ASSERT_TRUE(test::runUntil([&] { return !postedTo(*allowedLink).isEmpty(); }, 10'000))
        << "sent to the toolkit's service: " << toolkit.added.join(' ').toStdString()
        << " " << painter.readAllStandardError().toStdString();

    const QJsonObject notice = postedTo(*allowedLink).first().value(QStringLiteral("n")).toObject();
    EXPECT_EQ(notice.value(QStringLiteral("title")).toString(), QStringLiteral("Render done"));
    // The toolkit's service takes plain text: what looks like markup is the program's own words.
    EXPECT_EQ(notice.value(QStringLiteral("text")).toString(), QStringLiteral("Frame 12 of 12 <b>kept</b>"));
    EXPECT_EQ(notice.value(QStringLiteral("app")).toString(), QStringLiteral("Painter"));
    EXPECT_EQ(notice.value(QStringLiteral("package")).toString(), QStringLiteral("org.example.Painter"));
    const QString key = notice.value(QStringLiteral("key")).toString();
    // Here the key is made of the application's id and the notification's own id, both of them in
    // the call, so no number from the service is needed.
    EXPECT_EQ(key, ComputerNotices::kKeyPrefix + QStringLiteral("org.example.Painter/render"));
    EXPECT_TRUE(postedTo(*deniedLink).isEmpty());

    const toolkit::MethodChannel channel(messenger.libraryEnd(), HostNoticesLink::kChannel);
    EXPECT_EQ(test::await(channel.call(QStringLiteral("open"), QVariantMap{{QStringLiteral("key"), key}})), QVariant(true));
    // Waits through the event loop for a whole line; reading at once could return nothing or only
    // part of it.
    EXPECT_TRUE(test::runUntil([&] { return painter.canReadLine(); }, 10'000));
    EXPECT_EQ(painter.readLine().trimmed(), QByteArray("activated"));

    painter.write("withdraw\n");
    ASSERT_TRUE(test::runUntil([&] { return !allowedLink->of(QStringLiteral("removed")).isEmpty(); }, 10'000));
    EXPECT_EQ(allowedLink->of(QStringLiteral("removed")).first().value(QStringLiteral("key")).toString(), key);
    // The withdrawn notice must leave the host's own list too, not just the link.
    EXPECT_TRUE(test::await(channel.call(QStringLiteral("active"))).toList().isEmpty());
    // Any word but "withdraw" would do: the script then releases its hold and its run returns.
    painter.write("quit\n");
    EXPECT_TRUE(painter.waitForFinished(10'000));
}

} // namespace

#include "computer_notices_test.moc"
