// The connected devices' one clip as a local paste takes it: its stamp, and a cut pasted once.
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_device_clipboard.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

TEST(RemoteDeviceClipboard, ACutOrAMovingPasteLetsGoOfTheClipAndACopyKeepsIt) {
    QTemporaryDir folder;
    PeerClipSlot slot;
    RemoteDeviceClipboard clipboard(&slot, {});
    EXPECT_FALSE(clipboard.holds());
    EXPECT_FALSE(await(clipboard.pull(folder.path(), false)).has_value());

    // A clip with nothing in it needs no device: the pull ends at once with nothing made.
    PeerClip copied;
    copied.deviceName = QStringLiteral("Phone");
    copied.stamp = 12;
    slot.set(copied);
    EXPECT_TRUE(clipboard.holds());
    EXPECT_EQ(clipboard.stamp(), 12);
    EXPECT_EQ(await(clipboard.pull(folder.path(), false)), QStringList());
    EXPECT_TRUE(clipboard.holds());

    // Pasted as a move: pasted once.
    EXPECT_EQ(await(clipboard.pull(folder.path(), true)), QStringList());
    EXPECT_FALSE(clipboard.holds());

    PeerClip cut = copied;
    cut.move = true;
    slot.set(cut);
    EXPECT_EQ(await(clipboard.pull(folder.path(), false)), QStringList());
    EXPECT_FALSE(clipboard.holds());

    slot.set(copied);
    clipboard.clear();
    EXPECT_FALSE(slot.clip().has_value());
}
