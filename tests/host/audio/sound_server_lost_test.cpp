// The sound server going away mid-run (its service restarted, the session ending) is survived:
// players and captures made on it fail, the channel says so, and the next server is used.

#include "host/audio/audio_devices.h"
#include "host/velk_audio.h"
#include "tests/support/private_pipewire.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(SoundServerLostTest, WhatWasMadeOnAServerThatWentAwayFailsAndTheNextServerIsUsed) {
    auto first = std::make_unique<test::PrivatePipeWire>();
    if (!first->start())
        GTEST_SKIP() << "no private sound server here (pipewire, wireplumber, dbus-daemon)";
    first->useInThisProcess();
    toolkit::Messenger messenger;
    QStringList logged;
    VelkAudio::Options options;
    options.log = [&](const QString& line) { logged.append(line); };
    VelkAudio audio(messenger.hostEnd(), std::move(options));
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
    const auto open = [&](const QString& id) {
        try {
            return test::await(channel.call(QStringLiteral("openPlayer"), QVariantMap{{QStringLiteral("id"), id}}))
                .toMap()
                .contains(QStringLiteral("latencyMs"));
        } catch (const toolkit::PlatformException&) {
            return false;
        }
    };
    ASSERT_TRUE(open(QStringLiteral("a")));
    ASSERT_EQ(test::await(channel.call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}})),
              QVariant(true));

    first.reset(); // the server ends
    ASSERT_TRUE(test::runUntil([&] { return logged.join(QLatin1Char('\n')).contains(QStringLiteral("the sound server went away")); }, 5000));
    EXPECT_FALSE(open(QStringLiteral("b")));
    // Writing to a player of the old server still answers; it simply plays nowhere.
    EXPECT_GE(test::await(channel.call(QStringLiteral("write"), QVariantMap{{QStringLiteral("id"), QStringLiteral("a")},
                                                                           {QStringLiteral("samples"), QByteArray(400, 0)}}))
                  .toInt(),
              0);

    test::PrivatePipeWire second;
    ASSERT_TRUE(second.start());
    second.useInThisProcess();
    EXPECT_TRUE(open(QStringLiteral("c")));
    // The capture made on the old server ends cleanly and a new one works on the new server.
    test::await(channel.call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}));
    EXPECT_EQ(test::await(channel.call(QStringLiteral("startCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}})),
              QVariant(true));
    EXPECT_TRUE(audio.devices().device(QStringLiteral("parvolan-sound")).has_value());
    test::await(channel.call(QStringLiteral("stopCapture"), QVariantMap{{QStringLiteral("source"), QStringLiteral("system")}}));
    test::await(channel.call(QStringLiteral("closePlayer"), QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}}));
}

} // namespace
