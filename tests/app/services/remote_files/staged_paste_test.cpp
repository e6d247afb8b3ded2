// A copy on another device's page is fetched once for the desktop's file manager; a paste here
// then takes those copies, so one copy and paste is one fetch and one history row, whether
// the paste comes after the copy for Files ended or while it still runs.

#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_device_clipboard.h"
#include "tests/app/services/peer/features/files/fake_hand_off_clipboard.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"

#include "app/core/async/detached.h"
#include "tests/support/test_files.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

class StagedPasteTest : public RemoteDeviceTest {
protected:
    FilesHandOffOptions options() {
        FilesHandOffOptions made;
        made.clipboard = handOffClipboardOn(&m_clipboard);
        made.storage = [] { return storageWith(qint64(1) << 40); };
        made.cacheFolder = m_base + QStringLiteral("/cache");
        made.clip = &m_clip;
        made.pull.transfers = m_pulls.get();
        made.pull.onProgress = [this](qint64, qint64) {
            if (m_duringPull)
                std::exchange(m_duringPull, {})();
        };
        return made;
    }
    RemoteDeviceClipboard clipboard() {
        return RemoteDeviceClipboard(&m_clip, [this] {
            RemotePasteOptions made;
            made.transfers = m_pulls.get();
            return made;
        });
    }
    FakeClipboard m_clipboard;
    PeerClipSlot m_clip;
    std::function<void()> m_duringPull; // run once, at the first progress of the copy for Files
};

TEST_F(StagedPasteTest, APasteTakesTheCopyForFilesSoTheItemsAreFetchedOnce) {
    const QByteArray big(600'000, 'n');
    put(m_root + "/notes.bin", big);
    const RemoteEntry notes{QStringLiteral("/notes.bin"), false, big.size(), {}};
    for (const bool whileItComes : {false, true}) {
        SCOPED_TRACE(whileItComes ? "pasted while the copy for Files comes" : "pasted after it");
        const QString folder = m_local + (whileItComes ? "/during" : "/after");
        QDir().mkpath(folder);
        const int pulledBefore = int(m_pulls->items().size());
        m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {notes}, false, std::nullopt});
        FilesHandOff handOff(options());
        auto clip = std::make_shared<RemoteDeviceClipboard>(clipboard());
        auto pasted = std::make_shared<std::optional<std::optional<QStringList>>>();
        auto paste = [](std::shared_ptr<RemoteDeviceClipboard> from, QString into,
                        std::shared_ptr<std::optional<std::optional<QStringList>>> out) -> Task<void> {
            std::optional<QStringList> made = co_await from->pull(into, false);
            *out = std::move(made);
        };
        if (whileItComes)
            m_duringPull = [&] { startDetached(paste(clip, folder, pasted), QStringLiteral("test")); };
        await(handOff.stageForPaste(m_client, {notes}, QStringLiteral("Phone"), [](const QString&, bool) {}));
        if (!whileItComes)
            startDetached(paste(clip, folder, pasted), QStringLiteral("test"));
        ASSERT_TRUE(runUntil([&] { return pasted->has_value(); }));
        ASSERT_TRUE(pasted->value().has_value());
        EXPECT_EQ(*pasted->value(), QStringList{folder + "/notes.bin"});
        EXPECT_EQ(readFile(folder + "/notes.bin"), big);
        EXPECT_EQ(m_clipboard.files.size(), 1) << "the copy for Files is still on the clipboard";
        EXPECT_TRUE(QFile::exists(m_clipboard.files.value(0)));
        // Each fetch from the device is one row of the history: one fetch, one row.
        EXPECT_EQ(m_pulls->items().size(), pulledBefore + 1);
        EXPECT_EQ(m_pulls->jobs().last().note.value_or(QString()), "Copied from Phone");
    }
    // Pasted again, the copies take the name a pull would have given them, still with no fetch.
    const qsizetype rows = m_pulls->items().size();
    RemoteDeviceClipboard again = clipboard();
    const std::optional<QStringList> second = await(again.pull(m_local + "/during", false));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, QStringList{m_local + "/during/notes (1).bin"});
    EXPECT_EQ(readFile(m_local + "/during/notes (1).bin"), big);
    EXPECT_EQ(m_pulls->items().size(), rows);
}

// A paste stopped while it waits for the copy for Files ends at once, fetching nothing, while
// the copy for Files goes on for the file manager.
TEST_F(StagedPasteTest, APasteStoppedWhileItWaitsEndsAtOnce) {
    put(m_root + "/notes.bin", QByteArray(600'000, 'n'));
    const RemoteEntry notes{QStringLiteral("/notes.bin"), false, 600'000, {}};
    m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {notes}, false, std::nullopt});
    FilesHandOff handOff(options());
    auto clip = std::make_shared<RemoteDeviceClipboard>(clipboard());
    auto pasted = std::make_shared<std::optional<std::optional<QStringList>>>();
    bool endedWhileWaiting = false;
    m_duringPull = [&] {
        auto paste = [](std::shared_ptr<RemoteDeviceClipboard> from, QString into,
                        std::shared_ptr<std::optional<std::optional<QStringList>>> out) -> Task<void> {
            std::optional<QStringList> made = co_await from->pull(into, false);
            *out = std::move(made);
        };
        startDetached(paste(clip, m_local, pasted), QStringLiteral("test"));
        m_pulls->stopJob(m_pulls->jobs().last().id);
        endedWhileWaiting = pasted->has_value();
    };
    await(handOff.stageForPaste(m_client, {notes}, QStringLiteral("Phone"), [](const QString&, bool) {}));
    EXPECT_TRUE(endedWhileWaiting) << "the paste waited for the copy for Files after its stop";
    ASSERT_TRUE(pasted->has_value());
    EXPECT_FALSE(pasted->value().has_value());
    EXPECT_EQ(m_pulls->jobs().last().note.value_or(QString()), "Paste stopped");
    EXPECT_FALSE(QFile::exists(m_local + "/notes.bin"));
    EXPECT_EQ(m_clipboard.files.size(), 1) << "the copy for Files went on";
    EXPECT_EQ(m_pulls->items().size(), 1);
}

// When the copy for Files fails, the paste fetches the items itself.
TEST_F(StagedPasteTest, APasteFetchesItselfWhenTheCopyForFilesFailed) {
    put(m_root + "/notes.txt", "notes");
    const RemoteEntry notes{QStringLiteral("/notes.txt"), false, 5, {}};
    const RemoteEntry gone{QStringLiteral("/gone.txt"), false, 5, {}};
    m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {notes}, false, std::nullopt});
    FilesHandOff handOff(options());
    // The copy for Files of a file that is not there fails; its staging still went on the clip.
    await(handOff.stageForPaste(m_client, {gone}, QStringLiteral("Phone"), [](const QString&, bool) {}));
    ASSERT_TRUE(m_clip.clip() && m_clip.clip()->staged);
    RemoteDeviceClipboard paste = clipboard();
    const std::optional<QStringList> made = await(paste.pull(m_local, false));
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, QStringList{m_local + "/notes.txt"});
    EXPECT_EQ(readFile(m_local + "/notes.txt"), "notes");
}

} // namespace
