/*
 * Checks how the index keeps its rows: noting a file gives it an id and a name chunk, storing adds
 * its pieces and marks it read at a version, and later walks refresh, reread or forget it. Many
 * checks go past the index's own methods and read the tables with SQL. They rely on the chunk
 * numbering, in which the file id fills the upper bits of the row number and the piece number the
 * lower twelve. The last tests kill a separate writing process and check that the database holds
 * only whole transactions.
 */
#include "app/services/content_search/content_index.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace parvolan {
namespace content_index_test {

QDateTime at(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// A piece of plain text has neither a position nor a page.
ContentChunk text(const QString& words) {
    return {ContentSource::text, words, std::nullopt, std::nullopt};
}

// The index is held by pointer so that a test can close it and open the same file again. The
// folder is declared first and therefore outlives it.
class ContentIndexTest : public ::testing::Test {
protected:
    QString dbPath() const { return m_dir.filePath(QStringLiteral("index.db")); }
    qint64 count(const QString& sql, const QVariantList& values = {}) { return index->db().scalar(sql, values).toLongLong(); }
    // A file's chunks fill one block of 4096 row numbers, with the name at 0 and the pieces from
    // 1. File 3 owns rows 12288 to 16383.
    qint64 chunksOf(qint64 id) {
        return count(QStringLiteral("select count(*) from chunks where rowid >= ? and rowid <= ?"),
                     {id << 12, (id << 12) + 4095});
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ContentIndex> index = std::make_unique<ContentIndex>(dbPath());
};

TEST_F(ContentIndexTest, OpensInWriteAheadModeWithTheSchemaAndKeepsDataOnReopen) {
    EXPECT_EQ(index->db().scalar(QStringLiteral("pragma journal_mode")).toString(), QStringLiteral("wal"));
    EXPECT_EQ(count(QStringLiteral("pragma user_version")), 1);
    index->note(QStringLiteral("/h/a.txt"), 3, at(1000), 1);
    // Closed first, because the assignment alone would open the second connection while the first
    // is still open.
    index.reset();
    index = std::make_unique<ContentIndex>(dbPath());
    EXPECT_EQ(count(QStringLiteral("select count(*) from files")), 1);

    // An index of another version is emptied, not converted.
    index->db().exec(QStringLiteral("pragma user_version = 7"));
    index.reset();
    index = std::make_unique<ContentIndex>(dbPath());
    EXPECT_EQ(count(QStringLiteral("select count(*) from files")), 0);
    EXPECT_EQ(count(QStringLiteral("pragma user_version")), 1);
}

TEST_F(ContentIndexTest, KindsByExtensionThenSourceNames) {
    // Upper-case extensions count like lower-case ones, Makefile is known by its whole name, and
    // what is not recognised becomes `any`.
    const std::vector<std::pair<const char*, AskKind>> cases{
        {"/a/IMG.JPG", AskKind::photo},   {"/a/b.heic", AskKind::photo},   {"/a/c.webm", AskKind::video},
        {"/a/d.flac", AskKind::audio},    {"/a/e.pdf", AskKind::pdf},      {"/a/f.docx", AskKind::document},
        {"/a/g.markdown", AskKind::document}, {"/a/h.tgz", AskKind::archive}, {"/a/main.cpp", AskKind::code},
        {"/a/Makefile", AskKind::code},   {"/a/blob.bin", AskKind::any},   {"/a/noext", AskKind::any}};
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(ContentIndex::kindOf(QString::fromLatin1(path)), kind) << path;
}

TEST_F(ContentIndexTest, NameChunkHoldsTheNameAndItsWords) {
    // The name is kept as it is and then again split at its punctuation, so that a search for
    // "final" can find it as a word.
    EXPECT_EQ(ContentIndex::nameWords(QStringLiteral("notes_(final).txt")), QStringLiteral("notes_(final).txt notes final txt"));
    // The backslash is the escape character, so it has to be doubled itself, or it would change
    // the meaning of the character after it.
    EXPECT_EQ(ContentIndex::escapeLike(QStringLiteral("a_b%c\\d")), QStringLiteral("a\\_b\\%c\\\\d"));
    const auto noted = index->note(QStringLiteral("/h/notes_(final).txt"), 5, at(2000), 1);
    // Piece number 0 is the name, so its row number is just the shifted id.
    EXPECT_EQ(index->db().scalar(QStringLiteral("select text from chunks where rowid = ?"), {noted.id << 12}).toString(),
              QStringLiteral("notes_(final).txt notes final txt"));
    EXPECT_EQ(index->db().scalar(QStringLiteral("select src from chunks where rowid = ?"), {noted.id << 12}).toInt(), 0);
}

TEST_F(ContentIndexTest, AnUnchangedFileKeepsItsTextAndAChangedOneIsReadAgain) {
    const auto first = index->note(QStringLiteral("/h/a.txt"), 10, at(5000), 1);
    EXPECT_TRUE(first.changed);
    index->store(first.id, {text(QStringLiteral("alpha")), text(QStringLiteral("beta"))}, 2);
    // The name chunk and the two pieces.
    EXPECT_EQ(chunksOf(first.id), 3);

    // Same size and time in walk 2: the file is marked as seen again, and its id, its text and the
    // version it was read at stay.
    const auto same = index->note(QStringLiteral("/h/a.txt"), 10, at(5000), 2);
    EXPECT_EQ(same.id, first.id);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(chunksOf(first.id), 3);
    EXPECT_EQ(count(QStringLiteral("select read from files where id = ?"), {first.id}), 2);
    EXPECT_EQ(count(QStringLiteral("select seen from files where id = ?"), {first.id}), 2);

    // One byte more at the same time is enough to count as changed. The id stays, so the file
    // keeps its one row, and the read version falls back to 0, which puts it in line for reading
    // again.
    const auto changed = index->note(QStringLiteral("/h/a.txt"), 11, at(5000), 3);
    EXPECT_TRUE(changed.changed);
    EXPECT_EQ(changed.id, first.id);
    EXPECT_EQ(count(QStringLiteral("select read from files where id = ?"), {first.id}), 0);
    // Only the new name chunk is left until the file is read again.
    EXPECT_EQ(chunksOf(first.id), 1);
}

TEST_F(ContentIndexTest, StoreKeepsAtMost4095PiecesAndSkipsBlankOnes) {
    const auto noted = index->note(QStringLiteral("/h/big.txt"), 1, at(1), 1);
    QList<ContentChunk> chunks{text(QStringLiteral("   "))};
    for (int i = 0; i < 5000; ++i)
        chunks.append(text(QStringLiteral(" piece%1 ").arg(i)));
    index->store(noted.id, chunks, 2);
    // The name and 4095 pieces fill the block. One more piece would take the row number of the
    // next file's name.
    EXPECT_EQ(chunksOf(noted.id), 4096);
    // The blank piece took no number: the first kept one is number 1, trimmed.
    EXPECT_EQ(index->db().scalar(QStringLiteral("select text from chunks where rowid = ?"), {(noted.id << 12) + 1}).toString(),
              QStringLiteral("piece0"));
    // Pieces are named from 0 but numbered from 1, so number 4095 holds piece4094, and piece4095
    // onwards are dropped.
    EXPECT_EQ(index->db().scalar(QStringLiteral("select text from chunks where rowid = ?"), {(noted.id << 12) + 4095}).toString(),
              QStringLiteral("piece4094"));

    const int before = index->deletions();
    // Skipping removes the pieces and keeps the name. The 4095 rows removed count as one deletion.
    index->skip(noted.id, 2);
    EXPECT_EQ(index->deletions(), before + 1);
    EXPECT_EQ(chunksOf(noted.id), 1);
}

TEST_F(ContentIndexTest, ForgetTakesAFolderAndOnlyWhatIsInsideIt) {
    // The paths come with near misses: /a/bc.txt begins like /a/b, and the folders xzy and pzzq
    // would match x_y and p%q if the underscore and percent sign were taken as wildcards.
    for (const char* path : {"/a/b", "/a/b/c.txt", "/a/b/d/e.pdf", "/a/bc.txt", "/a/x_y/1.txt", "/a/xzy/2.txt",
                             "/a/p%q/3.txt", "/a/pzzq/4.txt"})
        index->note(QString::fromLatin1(path), 1, at(1), 1);
    index->forget(QStringLiteral("/a/b"));
    index->forget(QStringLiteral("/a/x_y"));
    // A closing slash makes no difference to which folder is meant.
    index->forget(QStringLiteral("/a/p%q/"));
    QStringList left;
    SqliteStatement select(index->db(), QStringLiteral("select path from files order by path"));
    while (select.step())
        left.append(select.text(0));
    EXPECT_EQ(left, (QStringList{"/a/bc.txt", "/a/pzzq/4.txt", "/a/xzy/2.txt"}));
    // One name chunk for each file left, so the chunks of the forgotten files went with them.
    EXPECT_EQ(count(QStringLiteral("select count(*) from chunks")), 3);
}

TEST_F(ContentIndexTest, ForgetUnseenDropsFilesTheLastWalkDidNotSee) {
    index->note(QStringLiteral("/h/old.txt"), 1, at(1), 1);
    index->note(QStringLiteral("/h/new.txt"), 1, at(1), 2);
    // Files whose last sighting is older than the given walk are removed, and their number is
    // returned. Here that is old.txt, seen in walk 1.
    EXPECT_EQ(index->forgetUnseen(2), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from files")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from chunks")), 1);
}

TEST_F(ContentIndexTest, PendingFollowsTheVersionsOrderNewestFirst) {
    // A higher number means a later time, so d19 is the newest document and d0 the oldest.
    for (int i = 0; i < 20; ++i)
        index->note(QStringLiteral("/h/d%1.txt").arg(i), 1, at(1000 + i), 1);
    for (int i = 0; i < 20; ++i)
        index->note(QStringLiteral("/h/p%1.jpg").arg(i), 1, at(1000 + i), 1);
    index->note(QStringLiteral("/h/song.mp3"), 1, at(5000), 1);
    const auto read = index->note(QStringLiteral("/h/done.txt"), 1, at(9000), 1);
    // Read at version 2, the very version asked for below, so this file must not wait although it
    // is the newest.
    index->store(read.id, {text(QStringLiteral("x"))}, 2);

    // The order of this list sets the order of reading: documents before photos, whatever their
    // times.
    const QList<PendingRead> pending = index->pending({{AskKind::document, 2}, {AskKind::photo, 1}});
    // Forty files wait but one call hands out at most 32: the 20 documents and then the 12 newest
    // photos.
    ASSERT_EQ(pending.size(), 32);
    EXPECT_EQ(pending.first().path, QStringLiteral("/h/d19.txt"));
    EXPECT_EQ(pending.at(19).path, QStringLiteral("/h/d0.txt"));
    EXPECT_EQ(pending.at(20).path, QStringLiteral("/h/p19.jpg"));
    EXPECT_EQ(pending.at(20).kind, AskKind::photo);
    // Kinds missing from the versions are never read; a file read at the wanted version waits no more.
    for (const PendingRead& file : pending) {
        EXPECT_NE(file.path, QStringLiteral("/h/song.mp3"));
        EXPECT_NE(file.path, QStringLiteral("/h/done.txt"));
    }
}

TEST_F(ContentIndexTest, StatsAndCompaction) {
    EXPECT_EQ(index->stats().files, 0);
    EXPECT_EQ(index->stats().read, 0);
    const auto a = index->note(QStringLiteral("/h/a.txt"), 1, at(1), 1);
    index->note(QStringLiteral("/h/b.txt"), 1, at(1), 1);
    index->store(a.id, {text(QStringLiteral("words"))}, 2);
    EXPECT_EQ(index->stats().files, 2);
    EXPECT_EQ(index->stats().read, 1);
    // Deleting is what raises the counter that compaction brings back to 0.
    index->forget(QStringLiteral("/h/b.txt"));
    EXPECT_GT(index->deletions(), 0);
    EXPECT_FALSE(index->bloated());
    index->compact();
    EXPECT_EQ(index->deletions(), 0);
    // No unused pages are left in the database file after compacting.
    EXPECT_EQ(count(QStringLiteral("pragma freelist_count")), 0);
    EXPECT_EQ(index->stats().files, 1);
}

// The writer the next test kills: notes files in batches of 50 per transaction, as a walk
// does, until it is killed. It runs only when the parent names its database.
TEST(ContentIndexChild, WritesUntilKilled) {
    const QString path = qEnvironmentVariable("PARVOLAN_INDEX_CHILD");
    if (path.isEmpty())
        GTEST_SKIP() << "run by ContentIndexTest.SurvivesAKilledWriter";
    ContentIndex index(path);
    for (int batch = 0;; ++batch) {
        // The transaction is opened here, around the calls, so that 50 files with their names and
        // texts are committed together.
        index.db().exec(QStringLiteral("begin"));
        for (int i = 0; i < 50; ++i) {
            const auto noted = index.note(QStringLiteral("/h/f%1.txt").arg(batch * 50 + i), 10, at(1000), 1);
            index.store(noted.id, {text(QStringLiteral("words of file %1").arg(batch * 50 + i))}, 2);
        }
        index.db().exec(QStringLiteral("commit"));
        // One line for every four batches, or 200 files, printed after the commit. It is flushed
        // at once because output to a pipe is buffered and the parent would otherwise wait for it.
        if (batch % 4 == 3)
            fputs("batch\n", stdout), fflush(stdout);
    }
}

TEST_F(ContentIndexTest, SurvivesAKilledWriterAndResumesWithoutDoubles) {
    // The parent lets go of the database so that the child is the only one using it.
    index.reset();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARVOLAN_INDEX_CHILD"), dbPath());
    child.setProcessEnvironment(env);
    // The child is this same test program, limited to the one test that writes.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ContentIndexChild.WritesUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    // Killed in the middle of its work, after a few batches have been committed.
    int batches = 0;
    // One read can bring several lines, so the lines are counted, not the reads. The loop gives up
    // after 30 seconds without output.
    while (batches < 3 && child.waitForReadyRead(30'000))
        batches += child.readAll().count("batch");
    ASSERT_GE(batches, 3);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // The process must be gone, and its file locks with it, before the database is opened again.
    child.waitForFinished();

    index = std::make_unique<ContentIndex>(dbPath());
    EXPECT_EQ(index->db().scalar(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
    const qint64 kept = count(QStringLiteral("select count(*) from files"));
    // Three reports of four batches of 50 files make 600 committed files at the least. The child
    // may have got further before it was killed.
    EXPECT_GE(kept, 600);
    EXPECT_EQ(kept % 50, 0) << "a batch is kept whole or not at all";
    // Two chunks for each file, its name and its one piece of text, so no file was kept without
    // its content.
    EXPECT_EQ(count(QStringLiteral("select count(*) from chunks")), kept * 2);

    // The next walk notes every file again: what was kept is only seen, the rest is added, and
    // nothing is listed twice.
    const qint64 total = kept + 120;
    index->db().exec(QStringLiteral("begin"));
    for (qint64 i = 0; i < total; ++i)
        index->note(QStringLiteral("/h/f%1.txt").arg(i), 10, at(1000), 2);
    index->db().exec(QStringLiteral("commit"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from files")), total);
    EXPECT_EQ(count(QStringLiteral("select count(*) from chunks where src = 0")), total);
    // Only the files kept from the child are still marked as read. The 120 added by this walk have
    // a name and no text yet.
    EXPECT_EQ(count(QStringLiteral("select count(*) from files where read = 2")), kept);
    // Those 120 now wait for reading, and one call returns its maximum of 32.
    EXPECT_EQ(index->pending({{AskKind::document, 2}}).size(), 32);
}

} // namespace content_index_test
} // namespace parvolan
