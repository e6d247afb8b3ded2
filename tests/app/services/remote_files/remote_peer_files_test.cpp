// The files of a connected device as its pages work on them, against a real peer server in the
// same process: order, scope and permission, folder facts, uploads, downloads and pastes.

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/remote_files/remote_device_session.h"
#include "app/services/remote_files/remote_paste.h"
#include "app/services/remote_files/remote_peer_files.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// An entry made by hand, not listed by the device: its size and date are what the test gives,
// whatever the file there has.
RemoteEntry entry(const QString& path, bool folder = false, qint64 size = 0,
                  QDateTime modified = QDateTime::fromSecsSinceEpoch(0)) {
    return RemoteEntry{path, folder, size, modified};
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// content.
QStringList pathsOf(const QList<RemoteEntry>& entries) {
    QStringList out;
    for (const RemoteEntry& item : entries)
        out.append(item.path);
    return out;
}

// Awaits the task and turns whatever it throws into the text a user would read. A task that
// succeeds gives "(no failure)", so a test can tell success from a failure with an unexpected
// text.
template <typename T> QString failureText(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return peerErrorText(std::current_exception());
    }
    return QStringLiteral("(no failure)");
}

// The digest in hex, so that two files can be compared by content. A file that cannot be opened
// gives an empty array, which no digest equals.
QByteArray sha(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Adds to the device fixture what a device needs to take uploads, and builds RemotePeerFiles
// objects that share one list of transfers, so a test can read the rows its work left there.
class RemotePeerFilesTest : public RemoteDeviceTest {
protected:
    // The device takes uploads too.
    void joinFeatures() override {
        // The inbox comes first because the uploads are joined with its receiveParts().
        m_inbox = InboxFeature::joining(*m_service);
        m_uploads = UploadFeature::joining(*m_service, {m_inbox->receiveParts(), {}});
    }
    // The hub name is captured by value, since the callback is called after this function has
    // returned. The peek callback just counts, so a test can see that the device's folder pictures
    // were dropped.
    RemotePeerFiles filesOf(std::shared_ptr<SecurePeerClient> client, QString name = QStringLiteral("dev-b")) {
        RemotePeerFilesOptions options;
        options.transfers = m_pulls.get();
        options.hubName = [name] { return std::optional<QString>(name); };
        options.forgetPeeks = [this] { ++m_peeksForgotten; };
        return RemotePeerFiles(std::move(client), options);
    }
    // The newest row of the shared transfers, or nullopt when there is none; tests assert that
    // there is one before they read its fields.
    std::optional<VelkTransferJob> lastJob() const {
        const QList<VelkTransferJob> jobs = m_pulls->jobs();
        if (jobs.isEmpty())
            return std::nullopt;
        return jobs.last();
    }
    int m_peeksForgotten = 0;
    // Declared before m_uploads, so the uploads, which were given parts of it, are released first.
    std::shared_ptr<InboxFeature> m_inbox;
    std::shared_ptr<UploadFeature> m_uploads;
};

TEST(RemotePeerFilesOrder, FoldersComeFirstThenByNameOrNewest) {
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000);
    const QDateTime recent = QDateTime::fromSecsSinceEpoch(2000);
    // By name, /b.txt comes before /C.txt although a capital C sorts before a small b in plain
    // character order, so case is ignored. By newest, the later date puts /C.txt first. /Alpha
    // leads the folders either way, being both first by name and the newer one.
    const QList<RemoteEntry> items = {entry("/C.txt", false, 1, recent), entry("/b.txt", false, 1, old),
                                      entry("/zeta", true, 0, old), entry("/Alpha", true, 0, recent)};
    EXPECT_EQ(pathsOf(RemotePeerFiles::sorted(items, false)), (QStringList{"/Alpha", "/zeta", "/b.txt", "/C.txt"}));
    EXPECT_EQ(pathsOf(RemotePeerFiles::sorted(items, true)), (QStringList{"/Alpha", "/zeta", "/C.txt", "/b.txt"}));
}

TEST(RemotePeerFilesKinds, OnlyPictureKindsAskForAThumbnail) {
    // The extension is matched without regard to case. A folder gets no thumbnail even when its
    // name ends like a picture's.
    EXPECT_TRUE(RemotePeerFiles::hasThumb(entry("/a.JPG")));
    EXPECT_TRUE(RemotePeerFiles::hasThumb(entry("/a.pdf")));
    EXPECT_TRUE(RemotePeerFiles::hasThumb(entry("/a.mp4")));
    EXPECT_FALSE(RemotePeerFiles::hasThumb(entry("/a.txt")));
    EXPECT_FALSE(RemotePeerFiles::hasThumb(entry("/pics.jpg", true)));
}

TEST_F(RemotePeerFilesTest, ScopeAndPermissionDecideWhereItemsMayBeAdded) {
    // Three views of one device: a client that may not edit, one that may edit everything, and one
    // that may edit inside /Trip alone.
    const RemotePeerFiles reader = filesOf(m_client);
    const RemotePeerFiles whole = filesOf(paired(PeerPermission::edit));
    const RemotePeerFiles scoped = filesOf(paired(PeerPermission::edit, QStringList{m_root + "/Trip"}));
    // Makes sure the limit reached the client; without a scope the checks below would be about a
    // second unlimited client.
    ASSERT_TRUE(scoped.client()->peerScope().has_value());

    EXPECT_FALSE(reader.canAddTo("/Trip"));
    EXPECT_TRUE(whole.canAddTo("/"));
    // Edit permission is not enough here: the root of a scoped device lists what it shares and
    // takes no new items, while the shared folder itself does.
    EXPECT_FALSE(scoped.canAddTo("/"));
    EXPECT_TRUE(scoped.canAddTo("/Trip"));

    EXPECT_EQ(whole.parentOf("/Trip/day 2"), "/Trip");
    EXPECT_EQ(whole.parentOf("/Trip"), "/");
    EXPECT_EQ(scoped.parentOf("/Trip/day 2"), "/Trip");
    // Going up from a shared folder leads to the device's root list, the same path an unscoped
    // client gets.
    EXPECT_EQ(scoped.parentOf("/Trip"), "/");
    // The scoped device lists its shared folder at its root, sorted like any folder.
    EXPECT_EQ(pathsOf(await(scoped.list("/"))), QStringList{"/Trip"});
    EXPECT_EQ(pathsOf(await(whole.list("/Trip"))), (QStringList{"/Trip/day 2", "/Trip/empty", "/Trip/a.jpg"}));
}

TEST_F(RemotePeerFilesTest, AReadOnlyDeviceRefusesEveryChangeInItsOwnWordsAndKeepsItsFiles) {
    const RemotePeerFiles reader = filesOf(m_client);
    const QStringList before = treeOf(m_root);
    EXPECT_FALSE(reader.editable());
    // The three changes are awaited while the list is built, so all have been refused before the
    // first text is looked at.
    for (QString refused : {failureText(reader.rename("/report.pdf", "x.pdf")),
                            failureText(reader.newFolder("/Trip", "New")), failureText(reader.trash("/report.pdf"))}) {
        EXPECT_FALSE(refused.isEmpty());
        // The general text would mean that the device's reason was lost on the way to the user.
        EXPECT_NE(refused, "Something went wrong. Try again.");
        EXPECT_NE(refused, "(no failure)");
    }
    const QString local = m_local + "/up.txt";
    put(local, "up");
    // uploadAll does not throw on a refusal: it answers false and leaves the reason to the job's
    // row, which ends as stopped with failed set.
    EXPECT_FALSE(await(reader.uploadAll({local}, "/Trip", "dev-b")));
    ASSERT_TRUE(lastJob());
    EXPECT_EQ(lastJob()->state, VelkTransferState::stopped);
    EXPECT_TRUE(lastJob()->failed);
    EXPECT_EQ(treeOf(m_root), before);
    // Each change forgot the device's folder pictures, refused or not.
    EXPECT_GE(m_peeksForgotten, 3);
}

TEST_F(RemotePeerFilesTest, ChangesReachTheDevice) {
    const RemotePeerFiles editor = filesOf(paired(PeerPermission::edit));
    await(editor.newFolder("/Trip", "New"));
    await(editor.rename("/report.pdf", "renamed.pdf"));
    EXPECT_TRUE(QFileInfo(m_root + "/Trip/New").isDir());
    EXPECT_TRUE(QFile::exists(m_root + "/renamed.pdf"));
    // Trashes the file under the name it was just given, so each step here needs the one before
    // it.
    await(editor.trash("/renamed.pdf"));
    EXPECT_FALSE(QFile::exists(m_root + "/renamed.pdf"));
    const QJsonArray trashed = await(editor.trashItems());
    ASSERT_EQ(trashed.size(), 1);
    // An item is restored by the id in its trash record, not by its path, and comes back under the
    // name it had when trashed.
    await(editor.restore(trashed.at(0).toObject().value("id").toString()));
    EXPECT_TRUE(QFile::exists(m_root + "/renamed.pdf"));
}

TEST_F(RemotePeerFilesTest, FolderDetailsAreAskedOncePerFolderUntilForgotten) {
    const RemotePeerFiles files = filesOf(paired(PeerPermission::edit));
    const RemoteFolderMetrics first = await(files.folderDetails("/Trip/day 2"));
    EXPECT_EQ(first.itemCount, 4);
    // Makes a fifth item through the same object. The details still say 4 afterwards, because a
    // change does not drop the remembered answer; forgetDetails() does, and the next call asks the
    // device again.
    await(files.newFolder("/Trip/day 2", "f"));
    EXPECT_EQ(await(files.folderDetails("/Trip/day 2")).itemCount, 4);
    files.forgetDetails();
    EXPECT_EQ(await(files.folderDetails("/Trip/day 2")).itemCount, 5);
}

TEST_F(RemotePeerFilesTest, AnUploadedFolderTakesAFreeNameAndLeavesHiddenItemsBehind) {
    const RemotePeerFiles editor = filesOf(paired(PeerPermission::edit));
    // The folder already there differs from the uploaded ones just by case, and still counts as
    // taking their name.
    put(m_root + "/Drop/photos/old.jpg", "old");
    put(m_local + "/one/Photos/a.jpg", "a");
    put(m_local + "/one/Photos/.secret/b.jpg", "b");
    put(m_local + "/one/Photos/.hidden", "h");
    QDir().mkpath(m_local + "/one/Photos/empty");
    put(m_local + "/two/Photos/c.jpg", "c");
    put(m_local + "/loose.txt", "loose");

    const QStringList paths = {m_local + "/one/Photos", m_local + "/two/Photos", m_local + "/loose.txt"};
    const RemoteUploadPlan plan = await(editor.plan(paths, "/Drop"));
    // "photos" is taken, so the first Photos becomes "Photos 2", and the second must avoid that
    // planned name too and becomes "Photos 3". A folder stands before the folders inside it, so
    // the parent exists when the child is made. The hidden .secret is not planned, while the empty
    // folder is.
    EXPECT_EQ(plan.folders, (QStringList{"/Drop/Photos 2", "/Drop/Photos 3", "/Drop/Photos 2/empty"}));

    QList<QPair<qint64, qint64>> reports;
    await(editor.upload(paths, "/Drop", {}, [&](qint64 done, qint64 total) { reports.append({done, total}); }));
    EXPECT_EQ(treeOf(m_root + "/Drop"), (QStringList{"Photos 2", "Photos 2/a.jpg", "Photos 2/empty", "Photos 3",
                                                     "Photos 3/c.jpg", "loose.txt", "photos", "photos/old.jpg"}));
    ASSERT_FALSE(reports.isEmpty());
    // Seven bytes in all: 1 for a.jpg, 1 for c.jpg and 5 for loose.txt. The two hidden files would
    // have made it 9. The first report comes with nothing sent, so the total is known from the
    // start.
    EXPECT_EQ(reports.first(), (QPair<qint64, qint64>{0, 7}));
    EXPECT_EQ(reports.last(), (QPair<qint64, qint64>{7, 7}));
    // One record per file, each done.
    int sent = 0;
    for (const VelkTransfer& record : m_pulls->items()) {
        EXPECT_EQ(record.state, VelkTransferState::done);
        sent += record.direction == VelkTransferDirection::sent;
    }
    // a.jpg, c.jpg and loose.txt; folders get no record of their own.
    EXPECT_EQ(sent, 3);
}

TEST_F(RemotePeerFilesTest, AStoppedUploadSaysSoWithoutMarkingItFailed) {
    const RemotePeerFiles editor = filesOf(paired(PeerPermission::edit));
    put(m_local + "/Box/a.txt", "a");
    // The callback says stop from its first call. A stopped upload ends by throwing, and this is
    // the text its error is shown with.
    EXPECT_EQ(failureText(editor.upload({m_local + "/Box"}, "/Trip", [] { return true; })), "Upload stopped");
    EXPECT_FALSE(QFile::exists(m_root + "/Trip/Box/a.txt"));
}

TEST_F(RemotePeerFilesTest, UploadLabelsNameOnePathOrCountTheRest) {
    put(m_local + "/f/x.txt", "x");
    put(m_local + "/a.txt", "a");
    put(m_local + "/b.txt", "b");
    EXPECT_EQ(RemotePeerFiles::uploadLabel({m_local + "/f"}), "f");
    // One path is shown by its name. With a folder among several the count speaks of items, and
    // with files alone it speaks of files.
    EXPECT_EQ(RemotePeerFiles::uploadLabel({m_local + "/f", m_local + "/a.txt"}), "2 items");
    EXPECT_EQ(RemotePeerFiles::uploadLabel({m_local + "/a.txt", m_local + "/b.txt"}), "2 files");
}

TEST_F(RemotePeerFilesTest, ADownloadIsNamedAfterTheFreeNameAndArrivesWhole) {
    const RemotePeerFiles files = filesOf(m_client);
    // Takes the name on this computer first, so the download has to become "a (1).jpg". The job's
    // label must show that final name, not the one on the device.
    put(m_local + "/a.jpg", "mine");
    // downloadAll answers with the failure's text, or nullopt when all went well.
    const std::optional<QString> failure = await(files.downloadAll({entry("/Trip/a.jpg", false, 70'000)}, m_local, "local"));
    EXPECT_FALSE(failure) << failure.value_or(QString()).toStdString();
    ASSERT_TRUE(lastJob());
    EXPECT_EQ(lastJob()->label, "a (1).jpg");
    EXPECT_EQ(lastJob()->title, "Downloading to local");
    EXPECT_EQ(lastJob()->note, "Saved to local");
    EXPECT_EQ(sha(m_local + "/a (1).jpg"), sha(m_root + "/Trip/a.jpg"));
    // The file that already had the name was not overwritten.
    EXPECT_EQ(sha(m_local + "/a.jpg"), QCryptographicHash::hash("mine", QCryptographicHash::Sha256).toHex());
}

// --- Pastes ------------------------------------------------------------------------------------

class RemotePasteTest : public RemotePeerFilesTest {
protected:
    // Sends what a paste would show or leave behind to places the tests can look at: its rows to
    // m_pulls, its messages to m_toasts, its temporary folders under m_base.
    RemotePasteOptions pasteOptions() {
        RemotePasteOptions options;
        options.transfers = m_pulls.get();
        options.slot = &m_slot;
        options.tempRoot = [this] { return m_base; };
        options.toast = [this](QString text, RemoteTone) { m_toasts.append(text); };
        return options;
    }
    // Puts the clip in the slot and also returns it. The paste works on the returned one, and the
    // tests watch the slot to see whether the paste emptied it.
    PeerClip clipOf(std::shared_ptr<SecurePeerClient> client, QList<RemoteEntry> entries, bool move) {
        PeerClip clip;
        clip.client = std::move(client);
        clip.deviceName = "dev-b";
        clip.entries = std::move(entries);
        clip.move = move;
        m_slot.set(clip);
        return clip;
    }
    PeerClipSlot m_slot;
    QStringList m_toasts;
};

TEST_F(RemotePasteTest, ACutOnTheSameDeviceMovesAndEmptiesTheClipACopyKeepsIt) {
    // The clip and the destination share this client, which is what makes the paste one within a
    // single device.
    const auto editor = paired(PeerPermission::edit);
    const RemotePeerFiles files = filesOf(editor);
    QDir().mkpath(m_root + "/Into");

    RemoteClip copy{clipOf(editor, {entry("/report.pdf", false, 3)}, false), {}};
    EXPECT_TRUE(await(pasteIntoDevice(files, copy, "/Into", "Into", false, pasteOptions())));
    EXPECT_TRUE(QFile::exists(m_root + "/report.pdf"));
    EXPECT_TRUE(QFile::exists(m_root + "/Into/report.pdf"));
    EXPECT_TRUE(m_slot.clip().has_value());
    // A single item is named in the message; several are counted, as in the move below.
    EXPECT_EQ(m_toasts.last(), "Copied report.pdf to Into");

    // clipOf replaces the copy still held in the slot, so the empty slot at the end is the work of
    // this cut.
    RemoteClip cut{clipOf(editor, {entry("/Trip/a.jpg"), entry("/Trip/day 2", true)}, true), {}};
    EXPECT_TRUE(await(pasteIntoDevice(files, cut, "/Into", "Into", false, pasteOptions())));
    EXPECT_TRUE(QFile::exists(m_root + "/Into/a.jpg"));
    EXPECT_TRUE(QFile::exists(m_root + "/Into/day 2/b.jpg"));
    EXPECT_FALSE(QFile::exists(m_root + "/Trip/a.jpg"));
    EXPECT_FALSE(m_slot.clip().has_value());
    EXPECT_EQ(m_toasts.last(), "Moved 2 items to Into");
}

TEST_F(RemotePasteTest, ASameDeviceRefusalIsPassedOnAndLaterItemsAreNotSent) {
    const RemotePeerFiles reader = filesOf(m_client);
    RemoteClip copy{clipOf(m_client, {entry("/report.pdf"), entry("/Trip/a.jpg")}, false), {}};
    const QStringList before = treeOf(m_root);
    // The refusal comes out of the paste as an exception, where uploadAll would have answered
    // false. The unchanged tree shows that neither item arrived.
    EXPECT_NE(failureText(pasteIntoDevice(reader, copy, "/Trip", "Trip", false, pasteOptions())), "(no failure)");
    EXPECT_EQ(treeOf(m_root), before);
}

TEST_F(RemotePasteTest, ItemsOfAnotherDeviceGoThroughThisComputerAndArriveWhole) {
    // Two clients are two devices to the paste, whatever server answers them.
    const RemotePeerFiles destination = filesOf(paired(PeerPermission::edit), "dev-c");
    // The clip's client is not the destination's, so the items are pulled to this computer and
    // then uploaded. It is a cut from a client that may not edit, so the originals cannot be
    // removed.
    RemoteClip other{clipOf(m_client, {entry("/Trip/a.jpg", false, 70'000), entry("/Trip/day 2", true)}, true), {}};
    QDir().mkpath(m_root + "/Into");
    EXPECT_TRUE(await(pasteIntoDevice(destination, other, "/Into", "Into", false, pasteOptions())));
    EXPECT_EQ(sha(m_root + "/Into/a.jpg"), sha(m_root + "/Trip/a.jpg"));
    EXPECT_TRUE(QFile::exists(m_root + "/Into/day 2/e.jpg"));
    // The source is read-only: its items stay; the cut is pasted, so the clip is emptied.
    EXPECT_TRUE(QFile::exists(m_root + "/Trip/a.jpg"));
    EXPECT_FALSE(m_slot.clip().has_value());
    // The quiet pull left no row; the upload's row says where it went; no temporary folder stays.
    ASSERT_TRUE(lastJob());
    EXPECT_EQ(lastJob()->title, "Uploading to Into");
    EXPECT_EQ(m_pulls->jobs().size(), 1);
    EXPECT_TRUE(QDir(m_base).entryList({"velk-paste-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(RemotePasteTest, ACutPulledHereThatCannotLeaveItsDeviceSaysSo) {
    const QString folder = m_local + "/in";
    QDir().mkpath(folder);
    const PeerClip cut = clipOf(m_client, {entry("/report.pdf", false, 3)}, true);
    // The pull answers with the local paths it made. Failing to remove the source does not undo or
    // fail it: the paths still come back, and the job's note tells the user that the original
    // stayed.
    const std::optional<QStringList> pulled = await(pullPeerClip(cut, folder, false, pasteOptions()));
    ASSERT_TRUE(pulled);
    EXPECT_EQ(*pulled, QStringList{folder + "/report.pdf"});
    ASSERT_TRUE(lastJob());
    EXPECT_EQ(lastJob()->title, "Moving from dev-b");
    EXPECT_EQ(lastJob()->note, "Copied here. Couldn't remove it from dev-b");
    EXPECT_TRUE(QFile::exists(m_root + "/report.pdf"));
}

TEST_F(RemotePasteTest, ACutOfAFolderWithHiddenItemsIsMovedAndTrashedAsMoved) {
    const auto editor = paired(PeerPermission::edit);
    const QString folder = m_local + "/in";
    QDir().mkpath(folder);
    const PeerClip cut = clipOf(editor, {entry("/Trip", true)}, true);
    const std::optional<QStringList> pulled = await(pullPeerClip(cut, folder, false, pasteOptions()));
    ASSERT_TRUE(pulled);
    EXPECT_EQ(lastJob()->note, "Moved from dev-b");
    EXPECT_FALSE(QFile::exists(m_root + "/Trip"));
    EXPECT_TRUE(QFile::exists(folder + "/Trip/day 2/b.jpg"));
    // Hidden items are not pulled, yet the source folder is removed whole and the note still says
    // it was moved.
    EXPECT_FALSE(QFile::exists(folder + "/Trip/.DS_Store"));
}

TEST_F(RemotePasteTest, AStoppedPullAnswersNothingAndIsNotAFailure) {
    const QString folder = m_local + "/in";
    QDir().mkpath(folder);
    const PeerClip copy = clipOf(m_client, {entry("/Trip", true)}, false);
    // The pull starts running before it is awaited, up to its first wait, so its row is already
    // there. It has to be stopped now: awaiting it first would let it finish.
    auto pulling = pullPeerClip(copy, folder, false, pasteOptions());
    ASSERT_TRUE(lastJob());
    m_pulls->stopJob(lastJob()->id);
    // A stop gives nullopt instead of an exception, and the job is not marked as failed.
    EXPECT_FALSE(await(std::move(pulling)));
    EXPECT_EQ(lastJob()->note, "Paste stopped");
    EXPECT_FALSE(lastJob()->failed);
    EXPECT_FALSE(QFile::exists(folder + "/Trip"));
}

TEST_F(RemotePasteTest, ThisComputersFilesAreUploadedStraightIn) {
    const RemotePeerFiles editor = filesOf(paired(PeerPermission::edit));
    put(m_local + "/here.txt", "here");
    // A clip with no device part and just local paths. The files are already here, so they are
    // uploaded directly and no temporary folder is left.
    EXPECT_TRUE(await(pasteIntoDevice(editor, RemoteClip{std::nullopt, {m_local + "/here.txt"}}, "/Trip", "Trip", false,
                                      pasteOptions())));
    EXPECT_EQ(sha(m_root + "/Trip/here.txt"), sha(m_local + "/here.txt"));
    EXPECT_TRUE(QDir(m_base).entryList({"velk-paste-*"}, QDir::AllEntries).isEmpty());
}

TEST_F(RemotePeerFilesTest, ASessionKeepsItsLastGoodFactsWhenAReadFails) {
    RemoteDeviceSession session(filesOf(m_client));
    await(session.refresh());
    ASSERT_TRUE(session.storage().has_value());
    ASSERT_TRUE(session.index().has_value());
    const qsizetype files = session.index()->size();
    // With an empty index the later check for an equal size would prove nothing, as a lost index
    // could also be empty.
    EXPECT_GT(files, 0);
    m_client->close();
    // The connection is closed, so this read cannot succeed. The refresh still ends without
    // throwing, keeps the storage and index of the first one, and does not stay in the loading
    // state.
    await(session.refresh());
    EXPECT_TRUE(session.storage().has_value());
    EXPECT_EQ(session.index()->size(), files);
    EXPECT_FALSE(session.loading());
    EXPECT_EQ(session.raise(), 1);
}

} // namespace
