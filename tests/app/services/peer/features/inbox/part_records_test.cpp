// The notes of half-received files read at start: which are kept for their senders, which count
// their file as saved, and which go, and that a note as an earlier version wrote it still reads.

#include "app/services/peer/features/inbox/part_records.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kSize = 1500;

// Opening without Append empties an old file, so the file holds exactly `bytes` bytes. ageSeconds
// moves the modification time back, which is what the age limit given to load is tried against.
// ASSERT_TRUE leaves only this helper when the open fails: the calling test runs on.
void write(const QString& path, qint64 bytes, qint64 ageSeconds = 0) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    file.flush(); // a later flush would make the file new again
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// A note for the second of two files: index 1 picks second.bin in `files`, so kSize is the size
// its whole file must have. `part` is an id, not a path. The expiry lies 600 seconds ahead, so it
// never decides a case.
PartRecord recordFor(const QString& file, const QString& part) {
    PartRecord record;
    record.device = QStringLiteral("device-a");
    record.part = part;
    record.grant = QString(64, QLatin1Char('a'));
    record.index = 1;
    record.file = file;
    record.files = {{0, InboxItem{QStringLiteral("first.txt"), 3}}, {1, InboxItem{QStringLiteral("second.bin"), kSize}}};
    record.expires = QDateTime::currentDateTimeUtc().addSecs(600);
    return record;
}

} // namespace

TEST(PartRecords, ANoteIsKeptWhileItsPartOrItsWholeFileIsFreshAndGoesOtherwise) {
    enum class Disk { partHolds, wholeFile, wrongSize, linkToWhole, oldWholeFile, nothing };
    struct Case {
        const char* name;
        Disk disk;
        bool kept;
        bool saved;
        qint64 have;
    };
    // With kSize at 1500, a part of 1000 bytes gives have 1000 and a whole file gives have 1500
    // with saved set. A file of 1499 bytes under the final name counts as neither, and its note
    // goes.
    const Case cases[] = {
        {"a fresh part", Disk::partHolds, true, false, 1000},
        {"the part renamed whole into place", Disk::wholeFile, true, true, kSize},
        {"a file of another size under the name", Disk::wrongSize, false, false, 0},
        {"a link under the name", Disk::linkToWhole, false, false, 0},
        {"a whole file saved long ago", Disk::oldWholeFile, false, false, 0},
        {"neither part nor file", Disk::nothing, false, false, 0},
    };
    // Each case gets a directory of its own, so no note or file of one case can change what the
    // next one loads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        QDir().mkpath(received);
        const QString file = received + QStringLiteral("/second.bin");
        switch (c.disk) {
        case Disk::partHolds:
            write(file + QStringLiteral(".part"), 1000);
            break;
        case Disk::wholeFile:
            write(file, kSize);
            break;
        case Disk::wrongSize:
            write(file, kSize - 1);
            break;
        case Disk::linkToWhole:
            // The link's target has the right size and is fresh, so a check that followed the link
            // would take it for the saved file. The note must go all the same.
            write(dir.filePath(QStringLiteral("elsewhere.bin")), kSize);
            ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.bin")), file));
            break;
        case Disk::oldWholeFile:
            // This differs from the kept whole file only in its age: 600 seconds against the 120
            // that load is given below.
            write(file, kSize, 600);
            break;
        case Disk::nothing:
            break;
        }
        const PartRecords records(dir.filePath(QStringLiteral("notes")));
        records.write(recordFor(file, QStringLiteral("4444444444444444")));
        const QList<KeptPartRecord> kept = records.load(received, 120s, QDateTime::currentDateTimeUtc());
        ASSERT_EQ(kept.size(), c.kept ? 1 : 0);
        // Counted after load, so this shows that load also deletes the notes it does not return,
        // and leaves the file of a note it keeps.
        EXPECT_EQ(QDir(records.folder()).entryList(QDir::Files).size(), c.kept ? 1 : 0);
        // A whole file is never taken away with its note.
        if (c.disk != Disk::nothing && c.disk != Disk::partHolds)
            EXPECT_TRUE(QFileInfo::exists(file));
        if (!c.kept)
            continue;
        EXPECT_EQ(kept.first().saved, c.saved);
        EXPECT_EQ(kept.first().have, c.have);
        EXPECT_EQ(kept.first().record.file, file);
    }
}

// The note is put together by hand here, not by PartRecords::write, so a change to the written
// form cannot carry this test along with it. Only the part is on disk: neither second.bin nor
// first.txt exists.
TEST(PartRecords, ANoteAsTheEarlierVersionWroteItStillReads) {
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received"));
    QDir().mkpath(received);
    const QString first = received + QStringLiteral("/first.txt");
    const QString second = received + QStringLiteral("/second.bin");
    write(second + QStringLiteral(".part"), 1000);
    const QString folder = dir.filePath(QStringLiteral("notes"));
    QDir().mkpath(folder);
    const QString device = QStringLiteral("device-a");
    const QString part = QStringLiteral("4444444444444444");
    // The file name is the first 32 hex digits, so 16 bytes, of the SHA-256 of
    // "device-a:4444444444444444".
    const QByteArray name =
        QCryptographicHash::hash((device + QLatin1Char(':') + part).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    QFile note(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".json"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    const qint64 expires = QDateTime::currentDateTimeUtc().addSecs(600).toMSecsSinceEpoch();
    // The call with three strings fills %1 to %3 in one pass, and the number then takes the lowest
    // marker left, %4, so the order of the two calls matters. The paths go into the JSON unescaped
    // and must hold no quote or backslash.
    note.write(QStringLiteral(R"({"device":"device-a","part":"4444444444444444","grant":"%1","index":1,"file":"%2",)"
                              R"("files":[{"i":0,"name":"first.txt","size":3},{"i":1,"name":"second.bin","size":1500}],)"
                              R"("saved":[{"i":0,"file":"%3"}],"expires":%4})")
                   .arg(QString(64, QLatin1Char('a')), second, first)
                   .arg(expires)
                   .toUtf8());
    // Closing writes out what QFile still buffers; load opens the note by its path and would
    // otherwise find it empty or cut short.
    note.close();

    const QList<KeptPartRecord> kept = PartRecords(folder).load(received, 120s, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(kept.size(), 1);
    const PartRecord& record = kept.first().record;
    EXPECT_FALSE(kept.first().saved);
    EXPECT_EQ(kept.first().have, 1000);
    EXPECT_EQ(record.index, 1);
    EXPECT_EQ(record.file, second);
    EXPECT_EQ(record.files.size(), 2);
    // `saved` in the record lists other files of the same send, here index 0, and is apart from
    // the `saved` of the kept note, which speaks of this note's own file. first.txt was never
    // created, so its entry is read back without a look at the disk.
    EXPECT_EQ(record.saved, (QList<std::pair<int, QString>>{{0, first}}));
    EXPECT_EQ(record.expires.toMSecsSinceEpoch(), expires);
}
