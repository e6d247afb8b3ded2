// The resume record of a running download: how far the written prefix reaches when pieces land
// out of order, and how often the record follows it; the part file a killed run left, as it is
// opened to go on.

#include "app/services/peer/client/download_resume.h"
#include "tests/support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

DownloadResumeRecord recordFor(const QString& finalPath) {
    DownloadResumeRecord record;
    record.finalPath = finalPath;
    record.device = QStringLiteral("desk");
    record.remotePath = QStringLiteral("/big.bin");
    record.total = 1000;
    return record;
}

TEST(ResumeKeeperTest, ThePrefixEndsAtTheFirstGap) {
    struct Case {
        const char* name;
        std::vector<std::pair<qint64, qint64>> writes; // offset, length
        qint64 prefix;
    };
    const Case cases[] = {
        {"in order", {{0, 10}, {10, 10}, {20, 5}}, 25},
        {"a later piece first", {{20, 10}, {0, 10}}, 10},
        {"the gap filled last", {{20, 10}, {0, 10}, {10, 10}}, 30},
        {"several runs joined by one write", {{40, 10}, {20, 10}, {0, 10}, {10, 10}, {30, 10}}, 50},
        {"a piece written again after a break", {{0, 10}, {5, 10}, {25, 5}}, 15},
        {"nothing from the start", {{10, 10}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keeper = std::make_shared<ResumeKeeper>(recordFor(sandboxRoot() + "/prefix.bin"), 1 << 30);
        for (const auto& [offset, length] : c.writes)
            keeper->wrote(offset, length);
        EXPECT_EQ(keeper->prefix(), c.prefix);
        await(keeper->finish());
    }
}

TEST(ResumeKeeperTest, TheRecordFollowsByWholeStepsAndGoesAtTheEnd) {
    const QString path = sandboxRoot() + "/steps.bin";
    auto keeper = std::make_shared<ResumeKeeper>(recordFor(path), 100);
    const auto doneOnDisk = [&] {
        const std::optional<DownloadResumeRecord> record = DownloadResumes::read(path);
        return record ? record->done : -1;
    };
    keeper->saveNow();
    ASSERT_TRUE(runUntil([&] { return doneOnDisk() == 0; }));
    keeper->wrote(0, 60);
    keeper->wrote(60, 39);
    // Below a whole step nothing is written.
    EXPECT_FALSE(runUntil([&] { return doneOnDisk() != 0; }, 300));
    keeper->wrote(99, 30);
    EXPECT_TRUE(runUntil([&] { return doneOnDisk() == 129; }));
    await(keeper->finish());
    EXPECT_EQ(doneOnDisk(), -1);
}

// The part keeps what the record vouches for and loses the rest, and one already as long as that is
// left alone: a cut of it, even to the length it has, makes ext4 write the whole file out at its
// close (its modification time shows whether it was cut).
TEST(LeftoverTest, ThePartIsCutOnlyWhenItIsLongerThanWhatIsKept) {
    struct Case {
        const char* name;
        qint64 partLength;
        std::optional<qint64> recordDone; // none: no record
        qint64 done;
        bool cut;
    };
    const Case cases[] = {
        {"an empty part without a record", 0, std::nullopt, 0, false},
        {"bytes without a record", 300, std::nullopt, 0, true},
        {"bytes past the kept ones", 700, 500, 500, true},
        {"as long as the kept bytes", 500, 500, 500, false},
        {"an empty part of a record at zero", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString finalPath = sandboxRoot() + "/leftover.bin";
        const QString partPath = finalPath + ".part";
        {
            QFile part(partPath);
            ASSERT_TRUE(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
            part.write(QByteArray(c.partLength, 'k'));
        }
        const timeval longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(partPath).constData(), longAgo), 0);
        DownloadResumes::remove(finalPath);
        if (c.recordDone) {
            DownloadResumeRecord record = recordFor(finalPath);
            record.done = *c.recordDone;
            ASSERT_TRUE(DownloadResumes::write(record));
        }
        const ListedFile listed{QStringLiteral("desk"), QStringLiteral("/big.bin"), 1000, {}};
        const LeftoverStart start = openLeftover(finalPath, listed);
        ::close(start.fd);
        EXPECT_EQ(start.done, c.done);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(partPath).constData(), &after), 0);
        EXPECT_EQ(after.st_size, c.done);
        EXPECT_EQ(after.st_mtime != 1'000'000'000, c.cut);
        DownloadResumes::remove(finalPath);
        QFile::remove(partPath);
    }
}

} // namespace
