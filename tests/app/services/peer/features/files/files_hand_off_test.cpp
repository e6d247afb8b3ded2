// Handing another device's items to the file manager, both ends in one process on loopback and a
// clipboard of the test's own: copies staged in the cache and put on the clipboard, the newest
// copy winning, the user's own copy kept, and pulls to an exact path through a hidden folder.

#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "tests/app/services/peer/features/files/fake_hand_off_clipboard.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The fixture builds a FilesHandOff whose clipboard, storage and progress reports are all under
// the test's control, and serves it items from m_root. A copy first holds a sentence on the
// clipboard, then pulls into a numbered cache folder, and at the end puts the paths on the
// clipboard and sends a note. The fakes record each of these steps, so the tests check the
// clipboard, the notes and the files on disk. Interruptions are staged through m_duringPull, which
// runs in the middle of a pull.
struct Note {
    QString message;
    bool failed = false;
    bool operator==(const Note&) const = default;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Note; a failed
// comparison then prints the sentence instead of raw bytes.
void PrintTo(const Note& note, std::ostream* out) {
    *out << (note.failed ? "failed: " : "") << note.message.toStdString();
}

class FilesHandOffTest : public RemoteDeviceTest {
protected:
    void SetUp() override {
        RemoteDeviceTest::SetUp();
        m_cache = m_base + QStringLiteral("/cache");
        // kNotes lists this file with size 5, the length of the content written here, so change
        // the two together.
        put(m_root + "/notes.txt", "notes");
    }
    // The callbacks hold pointers into the fixture, so a hand-off built from these options must
    // not outlive the test.
    FilesHandOffOptions options() {
        FilesHandOffOptions made;
        FakeClipboard* clipboard = &m_clipboard;
        // The text is moved into a by-value parameter of the coroutine, whose frame then owns it
        // after this lambda has returned.
        made.clipboard.holdText = [clipboard](QString text) {
            return holdTextOn(clipboard, std::move(text));
        };
        made.clipboard.changeCount = [clipboard] { return countOf(clipboard); };
        made.clipboard.writeFiles = [clipboard](QStringList paths) {
            return writeFilesOn(clipboard, std::move(paths));
        };
        made.clipboard.stamp = [clipboard] { return stampOf(clipboard); };
        // Captured as a pointer, so the free space is read when the hand-off asks, not when the
        // options are made.
        const qint64* freeBytes = &m_freeBytes;
        made.storage = [freeBytes] { return storageWith(*freeBytes); };
        made.cacheFolder = m_cache;
        made.clip = &m_clip;
        made.pull.device = QStringLiteral("Phone");
        made.pull.transfers = m_pulls.get();
        made.pull.onProgress = [this](qint64, qint64) {
            // The hook is emptied before it is called, so progress reported while it runs, for
            // instance by a newer copy it starts, cannot run it a second time.
            if (m_duringPull)
                std::exchange(m_duringPull, {})();
        };
        return made;
    }
    FilesHandOff::Notify notify() {
        return [this](const QString& message, bool failed) { m_notes.append({message, failed}); };
    }
    void stage(FilesHandOff& handOff, const QList<RemoteEntry>& items) {
        await(handOff.stageForPaste(m_client, items, QStringLiteral("Phone"), notify()));
    }
    // The generation counts the copies staged by one hand-off, starting at 1: the second copy's
    // notes.txt lies at Copied/2/notes.txt under the cache.
    QString copied(int generation, const QString& name) const {
        return QStringLiteral("%1/Copied/%2/%3").arg(m_cache).arg(generation).arg(name);
    }

    static inline const RemoteEntry kReport{QStringLiteral("/report.pdf"), false, 3, {}};
    static inline const RemoteEntry kNotes{QStringLiteral("/notes.txt"), false, 5, {}};
    static inline const RemoteEntry kTrip{QStringLiteral("/Trip"), true, 0, {}};

    QString m_cache;
    // 1 TiB, so the room check passes unless a test lowers it.
    qint64 m_freeBytes = qint64(1) << 40;
    FakeClipboard m_clipboard;
    PeerClipSlot m_clip;
    QList<Note> m_notes;
    std::function<void()> m_duringPull; // run once, at the first progress of a pull
};

// Without a name of its own in the pull's options, the history row of a copy and of a drag
// names the device it came from; with no name told at all, where the device is reached, never a
// stand-in.
TEST_F(FilesHandOffTest, TheCopysAndTheDragsHistoryRowsNameTheDevice) {
    // The clip names another device than the calls below, so a row that took its name from the
    // clip would show up as "Phone".
    m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {kReport}, false, 7});
    FilesHandOffOptions unnamed = options();
    unnamed.pull.device.clear();
    FilesHandOff handOff(unnamed);
    await(handOff.stageForPaste(m_client, {kReport}, QStringLiteral("Ben's desk"), notify()));
    await(handOff.pullTo(m_client, kNotes, m_local + "/dragged.txt", QStringLiteral("Ben's desk")));
    await(handOff.pullTo(m_client, kNotes, m_local + "/nameless.txt"));
    QStringList devices;
    for (const VelkTransfer& row : m_pulls->items())
        devices.append(row.device);
    // Sorted because the order of the history rows is not what is tested.
    devices.sort();
    EXPECT_EQ(devices, (QStringList{"127.0.0.1", "Ben's desk", "Ben's desk"}));
}

TEST_F(FilesHandOffTest, OneFileIsFetchedIntoTheCacheAndPutOnTheClipboard) {
    m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {kReport}, false, 7});
    FilesHandOff handOff(options());
    stage(handOff, {kReport});
    EXPECT_EQ(m_clipboard.heldTexts, QStringList{"Getting report.pdf from Phone for Files"});
    EXPECT_EQ(m_clipboard.files, QStringList{copied(1, "report.pdf")});
    EXPECT_EQ(m_notes, (QList<Note>{{"Ready to paste in Files", false}}));
    // While the clipboard shows these files, a paste still takes the device's clip.
    ASSERT_TRUE(m_clip.clip());
    // Holding the sentence makes the count 1 and writing the files makes it 2, so the clip's stamp
    // has to move from 7 to 2.
    EXPECT_EQ(m_clip.clip()->stamp, m_clipboard.count);

    // The next copy clears away the last one's files.
    stage(handOff, {kReport});
    EXPECT_EQ(treeOf(m_cache + "/Copied"), (QStringList{"2", "2/report.pdf"}));
}

TEST_F(FilesHandOffTest, SeveralItemsGoOnTheClipboardTogetherInTheirOrder) {
    // Folders count nothing towards the room needed: only their files are known.
    m_freeBytes = qint64(250) << 20;
    // The folder claims 1 TiB against 250 MiB free; the copy passes only because the two files
    // alone count, 3 + 5 bytes.
    const RemoteEntry trip{QStringLiteral("/Trip"), true, qint64(1) << 40, {}};
    FilesHandOff handOff(options());
    stage(handOff, {kReport, trip, kNotes});
    EXPECT_EQ(m_clipboard.heldTexts, QStringList{"Getting 3 items from Phone for Files"});
    EXPECT_EQ(m_clipboard.files,
              (QStringList{copied(1, "report.pdf"), copied(1, "Trip"), copied(1, "notes.txt")}));
    EXPECT_TRUE(QFileInfo::exists(copied(1, "Trip/day 2/b.jpg")));
    EXPECT_EQ(m_notes, (QList<Note>{{"3 items ready to paste in Files", false}}));
}

TEST_F(FilesHandOffTest, ANewerCopyTakesOverAndTheEarlierOneEndsWithoutAWord) {
    FilesHandOff handOff(options());
    // Declared outside the hook so that the newer copy's task lives on after the hook returns.
    std::optional<Task<void>> newer;
    m_duringPull = [&] {
        newer.emplace(handOff.stageForPaste(m_client, {kNotes}, QStringLiteral("Phone"), notify()));
    };
    stage(handOff, {kTrip, kReport});
    ASSERT_TRUE(newer);
    // The earlier copy has ended by now, but the newer one may still be running; it has to finish
    // before the checks and before the locals it uses go away.
    await(std::move(*newer));
    // A single write shows that the overtaken copy never reached the clipboard, not merely that it
    // was overwritten.
    EXPECT_EQ(m_clipboard.fileWrites, 1);
    EXPECT_EQ(m_clipboard.files, QStringList{copied(2, "notes.txt")});
    EXPECT_EQ(m_notes, (QList<Note>{{"Ready to paste in Files", false}}));
}

TEST_F(FilesHandOffTest, WhatTheUserCopiedMeanwhileStaysOnTheClipboard) {
    m_clip.set(PeerClip{m_client, QStringLiteral("Phone"), {kReport}, false, 7});
    FilesHandOff handOff(options());
    // The held sentence left the count at 1 and this copy raises it to 2, which is what tells the
    // hand-off that the clipboard has changed hands.
    m_duringPull = [&] { m_clipboard.userCopies(QStringLiteral("my own text")); };
    stage(handOff, {kReport});
    EXPECT_EQ(m_clipboard.text, "my own text");
    EXPECT_EQ(m_clipboard.fileWrites, 0);
    EXPECT_TRUE(m_notes.isEmpty());
    // The device's items no longer stand for what the clipboard shows.
    EXPECT_EQ(m_clip.clip()->stamp, std::nullopt);
}

TEST_F(FilesHandOffTest, WithoutRoomInTheCacheNothingMovesAndTheSentenceIsShown) {
    m_freeBytes = qint64(250) << 20;
    FilesHandOff handOff(options());
    // The listing claims 1 GiB, more than the 250 MiB free; the check goes by listed sizes, so it
    // can refuse before any byte is fetched.
    const RemoteEntry huge{QStringLiteral("/report.pdf"), false, qint64(1) << 30, {}};
    stage(handOff, {kNotes, huge});
    // Stops the test here if there is no note, since first() needs a list that is not empty.
    ASSERT_EQ(m_notes.size(), 1);
    EXPECT_TRUE(m_notes.first().message.startsWith("Not enough space on Desk: it needs "))
        << m_notes.first().message.toStdString();
    EXPECT_TRUE(m_notes.first().failed);
    // The refusal comes before the sentence is held, so what the user had on the clipboard
    // survives.
    EXPECT_TRUE(m_clipboard.heldTexts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_cache + "/Copied"));
}

TEST_F(FilesHandOffTest, AnItemArrivesAtExactlyTheTargetAndTheHiddenFolderGoes) {
    struct Case {
        RemoteEntry entry;
        QString target;
        QStringList tree;
    };
    // Each target differs from the item's own name, so an item that arrived under its remote name
    // would fail.
    const QList<Case> cases = {
        {kReport, "Dropped.pdf", {"Dropped.pdf"}},
        {kTrip,
         "Holiday",
         {"Holiday", "Holiday/a.jpg", "Holiday/day 2", "Holiday/day 2/b.jpg", "Holiday/day 2/c.jpg",
          "Holiday/day 2/d.jpg", "Holiday/day 2/e.jpg", "Holiday/empty"}},
    };
    FilesHandOff handOff(options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Each case starts from an empty folder, so the tree compared below comes from this pull
        // alone.
        QDir(m_local).removeRecursively();
        QDir().mkpath(m_local);
        await(handOff.pullTo(m_client, c.entry, m_local + "/" + c.target));
        EXPECT_EQ(treeOf(m_local), c.tree);
    }
}

TEST_F(FilesHandOffTest, AFailedPullToLeavesNothingAndNeverReplacesWhatIsThere) {
    FilesHandOff handOff(options());
    // Listed but absent on the device, so the failure comes from the pull itself.
    const RemoteEntry missing{QStringLiteral("/missing.pdf"), false, 3, {}};
    EXPECT_ANY_THROW(await(handOff.pullTo(m_client, missing, m_local + "/missing.pdf")));
    EXPECT_TRUE(treeOf(m_local).isEmpty());

    put(m_local + "/taken.pdf", "mine");
    EXPECT_THROW(await(handOff.pullTo(m_client, kReport, m_local + "/taken.pdf")), FileSystemException);
    // Unlike pullFromPeer, which would choose "taken (1).pdf", a pull to an exact path fails when
    // the name is in use.
    EXPECT_EQ(treeOf(m_local), QStringList{"taken.pdf"});
    // The name alone would look the same after a replacement, so the content is checked too.
    QFile kept(m_local + "/taken.pdf");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
}

} // namespace
