// The resume record of a running download: how far the written prefix reaches when pieces land
// out of order, and how often the record follows it.

#include "app/services/peer/client/download_resume.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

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

} // namespace
