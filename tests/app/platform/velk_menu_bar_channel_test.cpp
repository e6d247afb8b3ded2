/*
 * Plays the status item at the host end of an in-memory messenger and checks what the menu bar
 * channel sends it and how it acts on its calls. Outgoing, the sources are read into a summary,
 * and a summary goes out when it differs from the last one delivered. Incoming, a menu action
 * names a device by key and reaches its hook if the current device list still allows it. Delivery
 * goes through the event loop, so the tests drain or wait before they look at results.
 */
#include "app/platform/velk_menu_bar_channel.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

// Installs the library end for the length of one test and records, as maps, the summaries that
// reach the host end.
class VelkMenuBarChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        statusItem.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            updates.append(call.arguments.toMap());
            result.success();
        });
    }
    void TearDown() override {
        PlatformChannels::install(nullptr);
    }

    // The callbacks read the fixture's fields when called, not when this is built, so a test
    // changes the next summary by assigning `visible` or `devices`. Sharing is absent unless a
    // test replaces that source.
    VelkMenuBarChannel::Sources sources() {
        return {[this] { return visible; }, [this] { return devices; }, [] { return QStringList(); },
                [] { return std::optional<MenuBarSharing>(); }};
    }

    // Calls the library as the menu would and waits for the answer. An unimplemented method
    // becomes a marker text, so a test can tell it from a method that answered with nothing.
    QVariant hostSends(const QString& method, const QVariant& argument) {
        std::optional<toolkit::MethodOutcome> outcome;
        statusItem.invokeMethod(method, argument, [&](toolkit::MethodOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        if (outcome && std::holds_alternative<toolkit::NotImplemented>(*outcome))
            return QStringLiteral("<not implemented>");
        return outcome ? std::get<QVariant>(*outcome) : QVariant();
    }

    // Declared before the channel, which takes its host end on construction and is destroyed
    // first.
    toolkit::Messenger messenger;
    toolkit::MethodChannel statusItem{messenger.hostEnd(), QStringLiteral("parvolan/menu_bar")};
    QList<QVariantMap> updates;
    bool visible = true;
    QList<MenuBarDevice> devices;
};

TEST_F(VelkMenuBarChannelTest, DescribesEachDeviceByTheFirstRuleThatFits) {
    struct Case {
        MenuBarDevice device;
        QString detail;
    };
    // The rows fix the order of the rules. The first three differ in the last two flags alone:
    // with both set the third flag wins, with the fourth left the device has gone quiet, and with
    // neither the two directions decide.
    const std::vector<Case> cases = {
        {{"k", "n", true, true, true, true}, QStringLiteral("Reconnecting…")},
        {{"k", "n", true, true, false, true}, QStringLiteral("Gone quiet")},
        {{"k", "n", true, true, false, false}, QStringLiteral("Linked both ways")},
        {{"k", "n", true, false, false, false}, QStringLiteral("You are browsing its files")},
        {{"k", "n", false, true, false, false}, QStringLiteral("Browsing files on this computer")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkMenuBarChannel::detail(c.device), c.detail);

    devices = {{"fp:1", "Phone", false, true, true, true}};
    VelkMenuBarChannel::Sources withSharing = sources();
    withSharing.sharing = [] { return std::optional<MenuBarSharing>(MenuBarSharing{"http://10.0.0.2:9999", 2}); };
    const QVariantMap summary = VelkMenuBarChannel::summary(withSharing);
    // Compares the whole row, so an extra key fails too. An empty list would yield an empty map
    // here and fail the comparison rather than crash.
    EXPECT_EQ(summary.value("devices").toList().value(0).toMap(),
              (QVariantMap{{"key", "fp:1"}, {"name", "Phone"}, {"detail", "Reconnecting…"}, {"canOpen", false},
                           {"trouble", true}}));
    EXPECT_EQ(summary.value("sharing").toMap(), (QVariantMap{{"address", "http://10.0.0.2:9999"}, {"browsers", 2}}));
    // Without sharing the key is left out altogether, not sent with an empty value.
    EXPECT_FALSE(VelkMenuBarChannel::summary(sources()).contains("sharing"));
}

TEST_F(VelkMenuBarChannelTest, SendsEachDistinctSummaryOnceAndAgainAfterAFailedSend) {
    VelkMenuBarChannel channel;
    channel.changed(); // before start: nothing
    // Starting and the change right after it describe the same state, so together they must
    // produce one update.
    channel.start(sources(), {});
    channel.changed();
    drainEvents();
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].value("visible"), true);

    // Two notices for one new state add one update, which brings the total from 1 to 2.
    visible = false;
    channel.changed();
    channel.changed();
    drainEvents();
    EXPECT_EQ(updates.size(), 2);

    // A status item that was not there to take the summary gets the same one again.
    statusItem.setMethodCallHandler({});
    // This state is new, but with the handler removed nothing records it. It must not count as
    // delivered.
    devices = {{"fp:1", "Phone", true, false, false, false}};
    channel.changed();
    drainEvents();
    statusItem.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        updates.append(call.arguments.toMap());
        result.success();
    });
    // Nothing has changed since the failed send, so a third update can come only from the channel
    // trying the same summary again.
    channel.changed();
    drainEvents();
    ASSERT_EQ(updates.size(), 3);
    EXPECT_EQ(updates[2].value("devices").toList().size(), 1);
}

TEST_F(VelkMenuBarChannelTest, TheMenusActionsReachOnlyRowsThatStillFit) {
    QStringList done;
    // A device browsed from here opens only once its files have a page in this program.
    devices = {{"fp:1", "Laptop", true, false, false, false, true},
               {"fp:3", "Desk", true, false, false, false, false},
               {"session:2", "Tablet", false, true, false, false}};
    // Hooks not set here stay empty, which the "stopSound" call below relies on.
    VelkMenuBarChannel::Actions actions;
    actions.openDevice = [&](QString key) { done << "open " + key; };
    actions.disconnect = [&](QString key) { done << "disconnect " + key; };
    // The `co_return` makes this lambda a coroutine, as the `Task<void>` hook type needs. The flag
    // is formatted as a number, so false is noted as "visible 0".
    actions.setVisible = [&](bool value) -> Task<void> {
        done << QStringLiteral("visible %1").arg(value);
        co_return;
    };
    VelkMenuBarChannel channel;
    // The device list must be filled by the time the calls arrive, since they are checked against
    // it.
    channel.start(sources(), actions);

    hostSends("openDevice", QVariantMap{{"key", "session:2"}}); // browses this computer only
    hostSends("openDevice", QVariantMap{{"key", "fp:3"}});      // no page for its files
    hostSends("openDevice", QVariantMap{{"key", "fp:1"}});
    hostSends("disconnect", QVariantMap{{"key", "fp:gone"}});
    // Disconnecting has a looser rule than opening: this same row was refused for "openDevice"
    // above but can be disconnected.
    hostSends("disconnect", QVariantMap{{"key", "session:2"}});
    hostSends("setVisible", QVariantMap{{"value", "yes"}}); // only an exact true counts
    hostSends("stopSound", {});                              // no hook: nothing
    EXPECT_EQ(hostSends("somethingNew", {}), QStringLiteral("<not implemented>"));
    // Seven known calls leave three entries. "yes" is not dropped but passed on as false, and the
    // refused calls leave no trace.
    EXPECT_EQ(done, (QStringList{"open fp:1", "disconnect session:2", "visible 0"}));
}

} // namespace
