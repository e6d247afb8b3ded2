/*
 * Checks the tray menu from the data it is given to the choices it sends on. The first tests are
 * pure: an update map becomes a StatusState, and from that come the text, badge, icon, tooltip and
 * menu entries. The VelkMenuBarTest fixture then joins a real VelkMenuBar to a method channel
 * through an in-process messenger, with the window, the quit command and the login entry replaced
 * by lambdas. Those lambdas and the channel's handler write to one list, `seen`, so a test makes
 * its choices, lets the messages arrive and compares the list.
 */
#include "host/velk_awake.h"
#include "host/velk_menu_bar.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// One entry of an update's `devices` list, complete and of the right types; the test of malformed
// content removes keys from it or builds its own map.
QVariantMap device(const QString& key, const QString& name, bool trouble = false, bool canOpen = true) {
    return {{QStringLiteral("key"), key}, {QStringLiteral("name"), name}, {QStringLiteral("detail"), QStringLiteral("Linked both ways")},
            {QStringLiteral("canOpen"), canOpen}, {QStringLiteral("trouble"), trouble}};
}

QVariantMap sharing(int browsers, const QString& address = QStringLiteral("http://192.168.1.5:9999")) {
    return {{QStringLiteral("address"), address}, {QStringLiteral("browsers"), browsers}};
}

// Flattens the top level of a menu to text, with a dash for each separator, so that one comparison
// covers both order and grouping. Submenus are left out and are compared by a call of their own.
QStringList titles(const QList<StatusMenuEntry>& menu) {
    QStringList out;
    for (const StatusMenuEntry& entry : menu)
        out << (entry.kind == StatusMenuEntry::Kind::Separator ? QStringLiteral("—") : entry.title);
    return out;
}

// Returns the first entry with this title, or null if there is none. The pointer reaches into
// `menu`, so it is good only as long as that list lives: with a temporary list it must be used
// within the same expression.
const StatusMenuEntry* find(const QList<StatusMenuEntry>& menu, const QString& title) {
    for (const StatusMenuEntry& entry : menu) {
        if (entry.title == title)
            return &entry;
    }
    return nullptr;
}

TEST(StatusStateTest, StatusTextBadgeAndLookFollowWhatIsConnected) {
    // Devices and browsers are added up: 3 browsers and 1 device give "Connected to 4 devices",
    // even with that device in trouble. Trouble shows in the text and as a hollow badge only when
    // the device is alone; beside a second device or a browser the badge is filled. Sharing with 0
    // browsers adds nothing to the count, but replaces the "Visible" text when no device is there.
    const struct {
        const char* name;
        QVariantMap update;
        QString text;
        StatusState::Badge badge;
    } cases[] = {
        {"nothing", {}, QStringLiteral("Visible to nearby devices"), StatusState::Badge::None},
        {"hidden", {{QStringLiteral("visible"), false}}, QStringLiteral("Hidden from nearby devices"), StatusState::Badge::None},
        {"one reconnecting",
         {{QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"), true)}}},
         QStringLiteral("Reconnecting to Pixel"), StatusState::Badge::Hollow},
        {"two, one reconnecting",
         {{QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"), true),
                                                  device(QStringLiteral("fp:b"), QStringLiteral("Tab"))}}},
         QStringLiteral("Connected to 2 devices"), StatusState::Badge::Filled},
        {"sharing, nobody", {{QStringLiteral("sharing"), sharing(0)}}, QStringLiteral("Sharing in a browser"),
         StatusState::Badge::None},
        {"sharing, one browser", {{QStringLiteral("sharing"), sharing(1)}}, QStringLiteral("Connected to a browser"),
         StatusState::Badge::Filled},
        {"sharing, 3 browsers and a device",
         {{QStringLiteral("sharing"), sharing(3)},
          {QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"), true)}}},
         QStringLiteral("Connected to 4 devices"), StatusState::Badge::Filled},
        {"one device and sharing with nobody",
         {{QStringLiteral("sharing"), sharing(0)},
          {QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"))}}},
         QStringLiteral("Connected to Pixel"), StatusState::Badge::Filled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusState state = StatusState::fromUpdate(c.update);
        EXPECT_EQ(state.statusText(), c.text);
        EXPECT_EQ(state.toolTip(), QStringLiteral("Parvolan: ") + c.text);
        EXPECT_EQ(state.badge(), c.badge);
        const QImage icon = VelkMenuBar::iconImage(state);
        // The badge makes the image 3 pixels wider and leaves its height alone.
        EXPECT_EQ(icon.width(), c.badge == StatusState::Badge::None ? 22 : 25);
        EXPECT_EQ(icon.height(), 22);
    }
    // Being hidden dims the look only while nothing else goes on; sharing lifts it even before a
    // browser has come.
    EXPECT_TRUE(StatusState::fromUpdate(QVariantMap{{QStringLiteral("visible"), false}}).looksDisabled());
    EXPECT_FALSE(StatusState::fromUpdate(QVariantMap{{QStringLiteral("visible"), false},
                                                     {QStringLiteral("sharing"), sharing(0)}})
                     .looksDisabled());
}

// A device's name is drawn as its characters in the tray's tooltip, whatever markup it holds.
TEST(StatusStateTest, TheTrayToolTipShowsADevicesNameAsItsCharacters) {
    for (const QString name : {QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">"), QStringLiteral("<b>Pixel</b> &amp;"),
                               QStringLiteral("Tab & Phone")}) {
        const StatusState state = StatusState::fromUpdate(
            QVariantMap{{QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), name)}}});
        // The document reads the tooltip as rich text and gives back what a user would see. Were
        // the name not escaped, "<b>Pixel</b> &amp;" would come back as "Pixel &" and fail the
        // comparison.
        QTextDocument shown;
        shown.setHtml(VelkMenuBar::trayToolTip(state));
        EXPECT_EQ(shown.toPlainText(), QStringLiteral("Parvolan: Connected to ") + name) << name.toStdString();
    }
}

// A bad value costs its own key and not the whole update. In the device list a bad entry is
// dropped and the others stay, whereas one bad item empties the whole sound list.
TEST(StatusStateTest, MalformedContentFallsBackKeyByKey) {
    QVariantMap nameless = device(QStringLiteral("fp:x"), QStringLiteral("x"));
    nameless.remove(QStringLiteral("name"));
    const StatusState state = StatusState::fromUpdate(QVariantMap{
        {QStringLiteral("visible"), QStringLiteral("no")},
        {QStringLiteral("devices"), QVariantList{nameless, 7, QVariantMap{{QStringLiteral("key"), QStringLiteral("fp:b")},
                                                                        {QStringLiteral("name"), QStringLiteral("Tab")},
                                                                        {QStringLiteral("trouble"), QStringLiteral("yes")}}}},
        {QStringLiteral("sound"), QVariantList{QStringLiteral("Music to Pixel"), 3}},
        {QStringLiteral("sharing"), QVariantMap{{QStringLiteral("browsers"), QStringLiteral("two")}}},
    });
    EXPECT_TRUE(state.visible);
    // Of three entries one is left: the first has no name and the 7 is not a map. The third lacks
    // a detail, which may be missing.
    ASSERT_EQ(state.devices.size(), 1);
    EXPECT_EQ(state.devices[0].name, QStringLiteral("Tab"));
    EXPECT_EQ(state.devices[0].detail, QString());
    // QVariant would convert the text "yes" to true, so false here shows that a value must really
    // be a bool to count.
    EXPECT_FALSE(state.devices[0].trouble);
    EXPECT_TRUE(state.sound.isEmpty());
    // Sharing is still on although its count is unusable and its address missing; those two fall
    // back to 0 and an empty text.
    ASSERT_TRUE(state.sharing.has_value());
    EXPECT_EQ(state.sharing->browsers, 0);
    EXPECT_EQ(state.sharing->address, QString());
    // An update that is no map at all gives the default state.
    EXPECT_EQ(StatusState::fromUpdate(42).statusText(), QStringLiteral("Visible to nearby devices"));
}

TEST(StatusMenuTest, TheMenuListsDevicesSoundAndCommandsInOrder) {
    const StatusState empty;
    EXPECT_EQ(titles(buildStatusMenu(empty, false, false)),
              (QStringList{QStringLiteral("Parvolan"), QStringLiteral("Visible to nearby devices"), QStringLiteral("—"),
                           QStringLiteral("No devices connected"), QStringLiteral("Connect a device…"), QStringLiteral("—"),
                           QStringLiteral("Visible nearby"), QStringLiteral("Stay connected in background"), QStringLiteral("—"),
                           QStringLiteral("Open Parvolan"), QStringLiteral("Disconnect all"), QStringLiteral("—"),
                           QStringLiteral("Quit Parvolan")}));
    // With nothing connected the command stays in the menu but cannot be chosen, unlike "Stop
    // sound" and "Stop sharing in a browser", which are left out.
    EXPECT_FALSE(find(buildStatusMenu(empty, false, false), QStringLiteral("Disconnect all"))->enabled);
    EXPECT_EQ(find(buildStatusMenu(empty, false, false), QStringLiteral("Visible nearby"))->checked, true);

    const StatusState busy = StatusState::fromUpdate(QVariantMap{
        {QStringLiteral("devices"), QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"), true, false)}},
        {QStringLiteral("sound"), QStringList{QStringLiteral("Music to Pixel")}},
        {QStringLiteral("sharing"), sharing(3)},
    });
    // With both flags set, the heading gains the line about staying awake and "Stay connected in
    // background" is ticked. The 4 in the heading is Pixel plus the 3 browsers, which share one
    // row below it.
    const QList<StatusMenuEntry> menu = buildStatusMenu(busy, true, true);
    EXPECT_EQ(titles(menu),
              (QStringList{QStringLiteral("Parvolan"), QStringLiteral("Connected to 4 devices"),
                           QStringLiteral("Keeping this computer awake"), QStringLiteral("—"), QStringLiteral("Connected"),
                           QStringLiteral("Pixel"), QStringLiteral("3 browsers"), QStringLiteral("Connect a device…"),
                           QStringLiteral("—"), QStringLiteral("Sound"), QStringLiteral("Music to Pixel"),
                           QStringLiteral("Stop sound"), QStringLiteral("—"), QStringLiteral("Visible nearby"),
                           QStringLiteral("Stay connected in background"), QStringLiteral("—"), QStringLiteral("Open Parvolan"),
                           QStringLiteral("Stop sharing in a browser"), QStringLiteral("Disconnect all"), QStringLiteral("—"),
                           QStringLiteral("Quit Parvolan")}));
    const StatusMenuEntry* pixel = find(menu, QStringLiteral("Pixel"));
    // The device was built with trouble set, which the menu shows by the colour of its dot.
    EXPECT_EQ(pixel->dot, StatusMenuEntry::Dot::Orange);
    // A device whose files cannot be opened offers only the detail and "Disconnect".
    EXPECT_EQ(titles(pixel->submenu), (QStringList{QStringLiteral("Linked both ways"), QStringLiteral("Disconnect")}));
    // The entry carries the device's key, since choose() needs it beside the action to tell which
    // device is meant.
    EXPECT_EQ(pixel->submenu[1].key, QStringLiteral("fp:a"));
    EXPECT_EQ(find(menu, QStringLiteral("Stop sharing in a browser"))->subtitle, QStringLiteral("http://192.168.1.5:9999"));
    EXPECT_EQ(find(menu, QStringLiteral("3 browsers"))->action, QStringLiteral("connect"));
    EXPECT_EQ(find(menu, QStringLiteral("Stay connected in background"))->checked, true);
}

// Holds both ends of the menu bar's channel. The order of the members matters: VelkAwake refers to
// the settings and the inhibitor, and the bar to VelkAwake and the messenger, so each is declared
// after what it uses and destroyed before it.
class VelkMenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
        awake = std::make_unique<VelkAwake>(*settings, inhibitor);
        bar = std::make_unique<VelkMenuBar>(
            messenger.hostEnd(), [this] { seen << QStringLiteral("reveal"); }, [this] { seen << QStringLiteral("quit"); },
            *awake,
            VelkMenuBar::LoginItems{[this] { return registered; },
                                    [this] {
                                        seen << QStringLiteral("register");
                                        // A refusal leaves the entry unregistered and is also the
                                        // answer, so a test can play a desktop that does not allow
                                        // it.
                                        registered = allowLogin;
                                        return allowLogin;
                                    },
                                    [this] {
                                        seen << QStringLiteral("unregister");
                                        registered = false;
                                    }});
        library.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            // Notes a call as its method name, followed by its arguments as compact JSON if it has
            // any, as in "openDevice {"key":"fp:a"}".
            seen << call.method + (call.arguments.isValid() ? QStringLiteral(" ") + QString::fromUtf8(QJsonDocument::fromVariant(call.arguments).toJson(QJsonDocument::Compact)) : QString());
            result.success();
        });
    }
    // Calls the host as the library would and waits for the answer. An unknown method comes out as
    // an exception.
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return test::await(channel.call(method, arguments));
    }

    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/menu-bar-XXXXXX")};
    std::unique_ptr<QSettings> settings;
    // No D-Bus connection of this name has been opened, so the inhibitor gets one that is not
    // connected and the tests leave the real session alone.
    SessionInhibitor inhibitor{QDBusConnection(QStringLiteral("none"))};
    std::unique_ptr<VelkAwake> awake;
    toolkit::Messenger messenger;
    std::unique_ptr<VelkMenuBar> bar;
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan/menu_bar")};
    // The same channel under a second name: `channel` reads as the side that calls the host,
    // `library` as the side that hears it.
    toolkit::MethodChannel& library = channel;
    QStringList seen;
    bool registered = false;
    bool allowLogin = true;
};

TEST_F(VelkMenuBarTest, ChoicesRevealTheWindowWhereNeededAndReachTheLibrary) {
    EXPECT_FALSE(call(QStringLiteral("update"), QVariantMap{{QStringLiteral("devices"),
                                                              QVariantList{device(QStringLiteral("fp:a"), QStringLiteral("Pixel"))}}})
                     .isValid());
    EXPECT_EQ(bar->state().statusText(), QStringLiteral("Connected to Pixel"));
    bar->choose(QStringLiteral("open"));
    bar->choose(QStringLiteral("connect"));
    bar->choose(QStringLiteral("openDevice"), QStringLiteral("fp:a"));
    bar->choose(QStringLiteral("disconnect"), QStringLiteral("fp:a"));
    bar->choose(QStringLiteral("disconnectAll"));
    bar->choose(QStringLiteral("stopSharing"));
    bar->choose(QStringLiteral("stopSound"));
    bar->choose(QStringLiteral("flipVisible"));
    // Checked before any event is handled: the bar flips its own state at once and does not wait
    // for the library to confirm.
    EXPECT_FALSE(bar->state().visible);
    bar->choose(QStringLiteral("quit"));
    // The library's messages arrive through the event loop, so `seen` is complete only after this.
    test::drainEvents();
    // The window is shown at once; the library hears the choices in order, without waiting.
    const QStringList host = seen.filter(QRegularExpression(QStringLiteral("^(reveal|quit)$")));
    EXPECT_EQ(host, (QStringList{QStringLiteral("reveal"), QStringLiteral("reveal"), QStringLiteral("reveal"),
                                 QStringLiteral("quit")}));
    QStringList sent = seen;
    sent.removeAll(QStringLiteral("reveal"));
    sent.removeAll(QStringLiteral("quit"));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("connect"), QStringLiteral("openDevice {\"key\":\"fp:a\"}"),
                                 QStringLiteral("disconnect {\"key\":\"fp:a\"}"), QStringLiteral("disconnectAll"),
                                 QStringLiteral("stopSharing"), QStringLiteral("stopSound"),
                                 QStringLiteral("setVisible {\"value\":false}")}));
}

// The answer is true only when the setting is on and the login entry exists. A flip looks at that
// combined answer, so from "on, but no entry" it registers rather than switching the setting off.
TEST_F(VelkMenuBarTest, StayConnectedIsTheKeepAwakeSettingTogetherWithLaunchAtLogin) {
    EXPECT_EQ(call(QStringLiteral("stayConnected")), false); // setting on by default, no login entry
    allowLogin = false;
    // Refused by the desktop: the setting is kept anyway, the answer stays false.
    EXPECT_EQ(call(QStringLiteral("setStayConnected"), QVariantMap{{QStringLiteral("value"), true}}), false);
    EXPECT_TRUE(awake->keepAwake());
    allowLogin = true;
    bar->choose(QStringLiteral("flipStayConnected")); // on, but not at login: turns it on fully
    EXPECT_TRUE(bar->stayConnected());
    bar->choose(QStringLiteral("flipStayConnected")); // fully on: turns it off
    EXPECT_FALSE(awake->keepAwake());
    EXPECT_FALSE(registered);
    // Text instead of a bool changes nothing: the list below holds no call for it.
    EXPECT_EQ(call(QStringLiteral("setStayConnected"), QVariantMap{{QStringLiteral("value"), QStringLiteral("yes")}}), false);
    // The two registers are the refused one and the one from the first flip; the second flip
    // unregisters.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("register"), QStringLiteral("register"), QStringLiteral("unregister")}));
    EXPECT_THROW(call(QStringLiteral("other")), toolkit::MissingPluginException);
}

TEST_F(VelkMenuBarTest, TheHeadingSaysWhenTheComputerIsKeptAwake) {
    call(QStringLiteral("update"), QVariantMap{});
    EXPECT_EQ(find(bar->menu(), QStringLiteral("Keeping this computer awake")), nullptr);
    // No update is sent in between, so the menu must take this from VelkAwake whenever it is
    // built.
    awake->set(QStringLiteral("sharing"), true);
    EXPECT_NE(find(bar->menu(), QStringLiteral("Keeping this computer awake")), nullptr);
    awake->set(QStringLiteral("sharing"), false);
    EXPECT_EQ(find(bar->menu(), QStringLiteral("Keeping this computer awake")), nullptr);
}

} // namespace
