/*
 * Checks the facts shown about one file, using real files in a temporary folder. The root is set
 * once and then one path after another; after each, the test waits until ready is true before it
 * reads any fact.
 */
#include "app/presentation/workspace/velk_file_details.h"

#include "app/core/fs/paths.h"
#include "app/platform/velk_platform.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

using namespace parvolan;

TEST(VelkFileDetails, TellsTypeSizeTimeAndPlaceOrLeavesOutWhatCannotBeRead) {
    QTemporaryDir dir;
    // The file paths are built on the normalised root, so that the location can be told as the
    // part after it.
    const QString root = paths::normalisedAbsolute(dir.filePath(QStringLiteral("root")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Documents")));
    const QString report = root + QStringLiteral("/Documents/report.pdf");
    // 1536 is 1.5 x 1024, which gives the size text below.
    ASSERT_TRUE(test::writeFile(report, QByteArray(1536, 'x')));
    const utimbuf times{1'700'000'000, 1'700'000'000};
    // utime takes bytes, so the path is first put into the encoding of the file system.
    ASSERT_EQ(utime(QFile::encodeName(report).constData(), &times), 0);

    VelkFileDetails details;
    details.setRoot(root);
    details.setPath(report);
    ASSERT_TRUE(test::runUntil([&] { return details.ready(); }));
    EXPECT_EQ(details.name(), "report.pdf");
    EXPECT_EQ(details.type(), "PDF document");
    EXPECT_EQ(details.sizeText(), "1.5 KB");
    EXPECT_FALSE(details.modifiedText().isEmpty());
    EXPECT_EQ(details.location(), "Documents/report.pdf");

    // Outside the root: the host's own words for the place.
    const QString outside = paths::normalisedAbsolute(dir.filePath(QStringLiteral("loose.txt")));
    ASSERT_TRUE(test::writeFile(outside, "x"));
    details.setPath(outside);
    ASSERT_TRUE(test::runUntil([&] { return details.ready(); }));
    EXPECT_EQ(details.location(), VelkPlatform::host().placeOf(outside));
    EXPECT_EQ(details.sizeText(), "1 B");

    // A file that is gone has no size and no time; the other facts stay.
    details.setPath(root + QStringLiteral("/gone.mp3"));
    // The type is told by the name and the location by the path, so neither needs the file to
    // exist.
    ASSERT_TRUE(test::runUntil([&] { return details.ready(); }));
    EXPECT_TRUE(details.sizeText().isEmpty());
    EXPECT_TRUE(details.modifiedText().isEmpty());
    EXPECT_EQ(details.type(), "MP3 audio");
    EXPECT_EQ(details.location(), "gone.mp3");
}
