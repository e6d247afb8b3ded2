/*
 * Checks a settings store that keeps typed values in one JSON file: a value set must be readable
 * at once, reach the file, and come back unchanged when a new store opens the same path. Setters
 * answer later whether the write succeeded, so a test awaits that answer before it looks at the
 * file. The failure tests break a write at a chosen moment, then check that the file on disk is
 * still whole or that the value is still held in memory.
 */
#include "app/core/store/atomic_file.h"
#include "app/core/store/settings_store.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    // Each test gets a fixture of its own, so it starts with an empty folder that is deleted at
    // its end.
    QTemporaryDir dir;
    // The parvolan folder is not created here, so a store's first write has to make it.
    QString path() const { return dir.filePath(QStringLiteral("parvolan/settings.json")); }

    // A file that cannot be opened reads as empty.
    static QByteArray read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList asideFiles() const {
        return QDir(dir.filePath(QStringLiteral("parvolan")))
            .entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
    }
    // Puts bytes in place without a store. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void writeRaw(const QByteArray& bytes) const {
        QDir().mkpath(dir.filePath(QStringLiteral("parvolan")));
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(SettingsStoreTest, EveryTypeSurvivesARestartExactly) {
    // A double would round this to 9007199254740992, so the test fails if integers are stored as
    // JSON doubles.
    const qint64 beyondDoubles = 9'007'199'254'740'993LL; // 2^53 + 1
    {
        SettingsStore store(path());
        EXPECT_TRUE(await(store.setBool(QStringLiteral("parvolan.peer.visible"), true)));
        EXPECT_TRUE(await(store.setInt(QStringLiteral("count"), -42)));
        EXPECT_TRUE(await(store.setInt(QStringLiteral("big"), beyondDoubles)));
        EXPECT_TRUE(await(store.setDouble(QStringLiteral("ratio"), 0.1)));
        EXPECT_TRUE(await(store.setDouble(QStringLiteral("whole"), 3.0)));
        EXPECT_TRUE(await(store.setString(QStringLiteral("velk_appearance"), QStringLiteral("dark ✓"))));
        EXPECT_TRUE(await(store.setStringList(QStringLiteral("parvolan.favorites"),
                                              {QStringLiteral("/a"), QString(), QStringLiteral("é")})));
    }
    SettingsStore reopened(path());
    EXPECT_EQ(reopened.getBool(QStringLiteral("parvolan.peer.visible")), true);
    EXPECT_EQ(reopened.getInt(QStringLiteral("count")), -42);
    EXPECT_EQ(reopened.getInt(QStringLiteral("big")), beyondDoubles);
    EXPECT_EQ(reopened.getDouble(QStringLiteral("ratio")), 0.1);
    // Types stay apart: a double that happens to be whole is not an int.
    EXPECT_EQ(reopened.getDouble(QStringLiteral("whole")), 3.0);
    EXPECT_FALSE(reopened.getInt(QStringLiteral("whole")).has_value());
    EXPECT_EQ(reopened.getString(QStringLiteral("velk_appearance")), QStringLiteral("dark ✓"));
    EXPECT_EQ(reopened.getStringList(QStringLiteral("parvolan.favorites")),
              (QStringList{QStringLiteral("/a"), QString(), QStringLiteral("é")}));
    // Asking for the wrong type gives no value, not -42 turned into text.
    EXPECT_FALSE(reopened.getString(QStringLiteral("count")).has_value());
    EXPECT_FALSE(reopened.getBool(QStringLiteral("absent")).has_value());
}

TEST_F(SettingsStoreTest, ChangesMadeWithoutWaitingAllReachTheFile) {
    {
        SettingsStore store(path());
        // Callers may leave these writes unawaited on purpose: the change is visible at once and
        // the store itself sees it to the file.
        for (int i = 0; i < 50; ++i)
            (void)store.setInt(QStringLiteral("n"), i);
        (void)store.setString(QStringLiteral("gone"), QStringLiteral("x"));
        (void)store.remove(QStringLiteral("gone"));
        EXPECT_EQ(store.getInt(QStringLiteral("n")), 49); // visible at once
        // Awaited before the store is destroyed, so the reopened one must find the last of the 50
        // values and the removal.
        EXPECT_TRUE(await(store.flush()));
    }
    SettingsStore reopened(path());
    EXPECT_EQ(reopened.getInt(QStringLiteral("n")), 49);
    EXPECT_FALSE(reopened.contains(QStringLiteral("gone")));
}

TEST_F(SettingsStoreTest, ACrashBetweenWriteAndRenameKeepsTheOldFileWhole) {
    {
        SettingsStore store(path());
        ASSERT_TRUE(await(store.setString(QStringLiteral("k"), QStringLiteral("old"))));
    }
    const QByteArray before = read(path());
    const QByteArray replacement = QByteArray(1 << 20, 'x'); // a big write, cut at the worst moment

    // A child process lets the write die midway without ending the test. The child has to leave
    // through _exit: returning from the test would destroy its copy of dir and delete the folder
    // the parent still uses.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicWriteOptions options;
        // Runs when the temporary file is written but not yet renamed. Exit code 0 tells the
        // parent this point was reached, 1 that the write went past it.
        options.beforeRename = [] { _exit(0); };
        writeFileAtomically(path(), replacement, nullptr, options);
        _exit(1); // not reached when the crash point works
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read(path()), before);
    const QDir folder(dir.filePath(QStringLiteral("parvolan")));
    // The leftover shows that the crash came after the temporary file was made. QDir::Hidden is
    // needed because its name starts with a dot.
    EXPECT_EQ(folder.entryList({QStringLiteral(".settings.json.tmp-*")}, QDir::Files | QDir::Hidden).size(), 1);

    SettingsStore reopened(path());
    EXPECT_EQ(reopened.getString(QStringLiteral("k")), QStringLiteral("old"));
    // The half-made file of the crashed write is swept on the next start.
    EXPECT_TRUE(folder.entryList({QStringLiteral(".settings.json.tmp-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SettingsStoreTest, AReaderSeesTheOldWholeFileUntilTheNewWholeFileReplacesIt) {
    {
        SettingsStore store(path());
        ASSERT_TRUE(await(store.setString(QStringLiteral("k"), QStringLiteral("old"))));
    }
    const QByteArray before = read(path());
    const QString temporaries = QStringLiteral(".settings.json.tmp-*");
    const QDir folder(dir.filePath(QStringLiteral("parvolan")));

    // Looks at the file at the last moment of each write; when asked, the write fails right
    // there by losing its finished temporary file.
    QList<QByteArray> seenBeforeReplace;
    bool failHere = false;
    SettingsStore::Options options;
    // Called in the middle of a write. The test changes failHere and reads the list only when no
    // write is pending, and both are declared before the store so that they outlive it.
    options.beforeReplace = [&] {
        seenBeforeReplace.append(read(path()));
        if (failHere) {
            for (const QString& name : folder.entryList({temporaries}, QDir::Files | QDir::Hidden))
                QFile::remove(folder.filePath(name));
        }
    };
    SettingsStore store(path(), options);
    // About a million characters, so a write straight into the file would show up as an empty or
    // partial one.
    const QString big(1 << 20, QLatin1Char('n'));
    ASSERT_TRUE(await(store.setString(QStringLiteral("k"), big)));
    ASSERT_EQ(seenBeforeReplace, QList<QByteArray>{before});
    const QByteArray after = read(path());
    // A second store has to read the file, while the first could answer from memory.
    EXPECT_EQ(SettingsStore(path()).getString(QStringLiteral("k")), big);

    failHere = true;
    // With its temporary file gone the write has nothing to put in place, so it answers false and
    // the file keeps the big value.
    EXPECT_FALSE(await(store.setString(QStringLiteral("k"), QStringLiteral("newer"))));
    ASSERT_EQ(seenBeforeReplace.size(), 2);
    EXPECT_EQ(seenBeforeReplace[1], after);
    EXPECT_EQ(read(path()), after);
    EXPECT_EQ(SettingsStore(path()).getString(QStringLiteral("k")), big);
    EXPECT_TRUE(folder.entryList({temporaries}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SettingsStoreTest, AFileThatCannotBeParsedIsKeptAsideNotOverwritten) {
    const QList<QByteArray> broken = {
        QByteArrayLiteral("{\"version\":1,\"values\":{\"k\":{\"string\":\"v\""), // cut short
        QByteArrayLiteral("[1,2,3]"),                                         // valid JSON, not ours
        QByteArrayLiteral("\xff\xfe garbage"),
    };
    for (const QByteArray& content : broken) {
        SCOPED_TRACE(content.toStdString());
        // Clears what the round before left, so the single file counted below belongs to this
        // content.
        QDir(dir.filePath(QStringLiteral("parvolan"))).removeRecursively();
        writeRaw(content);
        SettingsStore store(path());
        EXPECT_TRUE(store.keys().isEmpty());
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        // Checked before the first set: opening alone must already have moved the unreadable bytes
        // aside, unchanged.
        EXPECT_EQ(read(dir.filePath(QStringLiteral("parvolan/") + aside.first())), content);
        EXPECT_TRUE(await(store.setString(QStringLiteral("k"), QStringLiteral("new"))));
        EXPECT_EQ(SettingsStore(path()).getString(QStringLiteral("k")), QStringLiteral("new"));
        // Neither the write nor the second opening may set another file aside.
        EXPECT_EQ(asideFiles(), aside);
    }
}

TEST_F(SettingsStoreTest, EntriesOfUnknownShapeAreWrittenBackUnchanged) {
    writeRaw(R"({"version":1,"values":{"future":{"colour":[1,2]},"k":{"int":7}}})");
    {
        SettingsStore store(path());
        EXPECT_EQ(store.getInt(QStringLiteral("k")), 7);
        EXPECT_FALSE(store.contains(QStringLiteral("future")));
        // Changing 7 to 8 makes the store write its file again, which is where an entry it does
        // not understand could be lost.
        ASSERT_TRUE(await(store.setInt(QStringLiteral("k"), 8)));
    }
    EXPECT_TRUE(read(path()).contains("\"colour\""));
    EXPECT_EQ(SettingsStore(path()).getInt(QStringLiteral("k")), 8);
}

TEST_F(SettingsStoreTest, AFailedWriteAnswersFalseAndKeepsTheValueInMemory) {
    // A regular file where the settings folder should be makes every write fail.
    QFile blocker(dir.filePath(QStringLiteral("parvolan")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store(path());
    EXPECT_FALSE(await(store.setString(QStringLiteral("k"), QStringLiteral("v"))));
    // False means the value is not on disk. It is still held and readable.
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("v"));
    // Frees the name, so that the store can now make its folder there.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("parvolan"))));
    // The next change writes everything held, including what failed before.
    EXPECT_TRUE(await(store.setBool(QStringLiteral("b"), true)));
    EXPECT_EQ(SettingsStore(path()).getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(SettingsStoreTest, ChangedIsSignalledOnlyForRealChanges) {
    SettingsStore store(path());
    QStringList seen;
    QObject::connect(&store, &SettingsStore::changed, [&](const QString& key) { seen << key; });
    await(store.setInt(QStringLiteral("a"), 1));
    await(store.setInt(QStringLiteral("a"), 1));
    await(store.remove(QStringLiteral("missing")));
    await(store.remove(QStringLiteral("a")));
    // Four calls give two signals, for the first set and the removal of "a". Setting 1 again and
    // removing a missing key change nothing.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
}

} // namespace
