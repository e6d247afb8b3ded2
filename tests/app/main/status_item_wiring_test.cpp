// The status item's sound: one line per lend of the sound engine while there are any, and
// "Stop sound" ending them.

#include "app/main/status_item_wiring.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_menu_bar_channel.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"
#include "tests/support/installed_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

// A channel pair joins two engine rigs, and a handler on the messenger's host end records each
// "update" the status item sends. The test changes the desk's lends and reads the last recorded
// update for the lines shown. In the other direction it invokes "stopSound" from the host end and
// checks what the desk's media was told to end.
TEST(StatusItemWiring, TheSoundLinesAreTheLendsAndStopSoundEndsThem) {
    toolkit::Messenger messenger;
    const test::InstalledChannels installed(messenger);
    toolkit::MethodChannel statusItem{messenger.hostEnd(), QStringLiteral("parvolan/menu_bar")};
    QList<QVariantMap> updates;
    statusItem.setMethodCallHandler([&updates](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("update"))
            updates.append(call.arguments.toMap());
        result.success();
    });
    // Empty also before the first update, so a check for no lines means something only once an
    // update has arrived.
    const auto soundShown = [&updates] {
        return updates.isEmpty() ? QStringList() : updates.last().value(QStringLiteral("sound")).toStringList();
    };

    EngineRig desk(QStringLiteral("aaa"));
    EngineRig laptop(QStringLiteral("bbb"), QStringLiteral("Laptop"));
    auto [mine, theirs] = PairedChannel::pair();
    // Each engine files its end under the other's id; the flag is true at one end only.
    desk.engine->attach(QStringLiteral("bbb"), mine, true);
    laptop.engine->attach(QStringLiteral("aaa"), theirs, false);
    ASSERT_TRUE(runUntil([&] { return desk.engine->links().live("bbb") != nullptr; }));
    const SoundLinks::LinkPtr link = desk.engine->links().live("bbb");
    {
        VelkMenuBarChannel channel;
        startStatusItem(channel, nullptr, nullptr, nullptr, desk.engine.get());
        ASSERT_TRUE(runUntil([&] { return !updates.isEmpty(); }));
        EXPECT_TRUE(soundShown().isEmpty());

        // A lend starts: the engine's change brings its line.
        desk.media.served[{link.get(), QStringLiteral("speaker")}] = {true, {}};
        desk.engine->mediaChanged();
        // The desk was given only the key "bbb", so "Laptop" has to come from the other rig.
        ASSERT_TRUE(runUntil([&] { return soundShown() == QStringList{"Laptop is playing on your speaker"}; }));

        toolkit::MethodOutcome said;
        statusItem.invokeMethod(QStringLiteral("stopSound"), {}, [&said](toolkit::MethodOutcome o) { said = std::move(o); });
        ASSERT_TRUE(runUntil([&] { return !desk.media.servingEnded.isEmpty(); }));
        EXPECT_EQ(desk.media.servingEnded, QList<QString>{"speaker"});
        EXPECT_EQ(desk.media.servingEndedOff, QList<bool>{false});
        // The test does not call mediaChanged again: stopping must itself bring the update.
        ASSERT_TRUE(runUntil([&] { return soundShown().isEmpty(); }));
    }
    // The handler refers to updates, which is destroyed before statusItem.
    statusItem.setMethodCallHandler({});
}
