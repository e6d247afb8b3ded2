// The disk side of receiving a file: only its part shows while it arrives, the final name is
// taken only once it is complete and never from anything else, and a part left behind is known
// for this program's own by its mark.

#include "app/services/peer/features/inbox/inbox_files.h"
#include "app/services/transfers/abandoned_transfers.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace parvolan;

namespace {

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void age(const QString& path, qint64 seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime);
}

} // namespace

TEST(InboxFiles, OnlyThePartShowsUntilTheFileIsCompleteAndNothingElseIsEverReplaced) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("in"));
    const QString first = reserveInboxFile(folder, QStringLiteral("a.bin"));
    const QString second = reserveInboxFile(folder, QStringLiteral("a.bin"));
    EXPECT_EQ(first, folder + QStringLiteral("/a.bin"));
    EXPECT_EQ(second, folder + QStringLiteral("/a (1).bin"));
    EXPECT_EQ(namesIn(folder), (QStringList{QStringLiteral("a (1).bin.part"), QStringLiteral("a.bin.part")}));

    // Something else takes the first name while its file arrives: it keeps it.
    write(first + QStringLiteral(".part"), "arrived");
    write(first, "someone else's");
    const QString saved = completeInboxFile(first);
    EXPECT_EQ(saved, folder + QStringLiteral("/a (2).bin"));
    EXPECT_EQ(read(first), QByteArray("someone else's"));
    EXPECT_EQ(read(saved), QByteArray("arrived"));

    // An empty file under the name (a placeholder of an earlier version) holds nothing to lose.
    write(second + QStringLiteral(".part"), "second");
    write(second, "");
    EXPECT_EQ(completeInboxFile(second), second);
    EXPECT_EQ(read(second), QByteArray("second"));
    EXPECT_EQ(namesIn(folder), (QStringList{QStringLiteral("a (1).bin"), QStringLiteral("a (2).bin"),
                                            QStringLiteral("a.bin")}));

    const QString dropped = reserveInboxFile(folder, QStringLiteral("b.bin"));
    dropInboxFile(dropped);
    EXPECT_FALSE(QFile::exists(dropped + QStringLiteral(".part")));
    EXPECT_FALSE(QFile::exists(dropped));
}

TEST(InboxFiles, AnAbandonedPartIsSweptAloneOnlyWhenItCarriesThisProgramsMark) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/inbox-files-XXXXXX"));
    const QString folder = dir.filePath(QStringLiteral("in"));
    const QString left = reserveInboxFile(folder, QStringLiteral("left.bin"));
    const QString fresh = reserveInboxFile(folder, QStringLiteral("fresh.bin"));
    char mark = 0;
    if (::getxattr(QFile::encodeName(left + QStringLiteral(".part")).constData(), "user.parvolan.part", &mark,
                   sizeof mark) < 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    // As a run that ended without letting go left them: nobody receives them now.
    TransfersHere::remove(left);
    TransfersHere::remove(fresh);
    write(folder + QStringLiteral("/foreign.bin.part"), "the user's own");
    age(left + QStringLiteral(".part"), 600);
    age(folder + QStringLiteral("/foreign.bin.part"), 600);

    sweepAbandonedTransfersIn(folder, std::chrono::seconds(120));
    // Ours and old: swept. Someone else's, or ours and recent: kept.
    EXPECT_EQ(namesIn(folder), (QStringList{QStringLiteral("foreign.bin.part"), QStringLiteral("fresh.bin.part")}));
}

TEST(InboxFiles, APartOpensAtTheBytesThatCountWithNothingOfItsOldTailLeft) {
    QTemporaryDir dir;
    struct Case {
        std::optional<QByteArray> before; // none: no part yet
        qint64 offset;
        QByteArray after; // once "+" was written at the position it opened at
    };
    const QList<Case> cases{
        {std::nullopt, 0, "+"},
        {QByteArray("abcdef"), 3, "abc+"},
        {QByteArray("abc"), 3, "abc+"},
        {QByteArray("abcdef"), 0, "+"},
        {QByteArray("ab"), 3, QByteArray("ab\0+", 4)},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString part = dir.filePath(QStringLiteral("p%1.part").arg(n++));
        if (c.before)
            write(part, *c.before);
        const int fd = openPartFile(part, c.offset);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "+", 1), 1);
        ::close(fd);
        EXPECT_EQ(read(part), c.after) << c.before.value_or("(none)").constData() << " at " << c.offset;
    }
}
