/*
 * Checks the captions for files and folders: a short text and a tooltip that says more. The tests
 * build their input in memory, so no folder is read. A folder's input holds metrics once they are
 * known, then a flag for failure and one for a timeout; with none of them set, the folder is still
 * being counted.
 */
#include "app/presentation/workspace/velk_entry_texts.h"

#include <gtest/gtest.h>

using namespace parvolan;
namespace texts = velk_entry_texts;

TEST(VelkEntryTexts, ItemCountsAreGroupedByThousands) {
    // Only 1 takes the singular; 0 is plural like the rest.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 items"}, {1, "1 item"}, {2, "2 items"}, {999, "999 items"}, {1234, "1,234 items"},
        {1'000'000, "1,000,000 items"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(texts::items(count), QString::fromUtf8(text));
}

TEST(VelkEntryTexts, AFolderCountIsBlankWhileCountingAndUnavailableWithItsReasonWhenItFails) {
    EXPECT_EQ(texts::folderCount({}).text, QString());
    // The count uses just the first number. The second is the size in bytes and the third marks it
    // as partial, which matter to folderMetadata below.
    EXPECT_EQ(texts::folderCount({FolderMetrics{1234, 10, false}}).text, "1,234 items");
    // The first flag reports the failure and the second picks the wording about time in the
    // tooltip.
    const VelkCaption slow = texts::folderCount({std::nullopt, true, true});
    EXPECT_EQ(slow.text, "Unavailable");
    EXPECT_EQ(slow.tooltip, "Folder details took too long. You can still open this folder.");
    EXPECT_EQ(texts::folderCount({std::nullopt, true, false}).tooltip,
              "Folder details could not be read. You can still open this folder.");
}

TEST(VelkEntryTexts, FileMetadataNamesTheTypeSizeAndDay) {
    const QDateTime when(QDate(2025, 1, 5), QTime(9, 5));
    const VelkCaption photo = texts::fileMetadata(LocalEntry::make("/h/photo.jpeg", false, 2048, when));
    // 2048 bytes are 2 x 1024, hence 2.0 KB. The day has no leading zero, and only the tooltip
    // adds the time.
    EXPECT_EQ(photo.text, QString::fromUtf8("JPEG \u00B7 2.0 KB \u00B7 5 Jan 2025"));
    EXPECT_EQ(photo.tooltip, QString::fromUtf8("JPEG file \u00B7 2.0 KB \u00B7 Modified 5 Jan 2025, 09:05"));
    // With 2 as the last argument the date goes on a second line instead of after another dot.
    const VelkCaption plain = texts::fileMetadata(LocalEntry::make("/h/README", false, 10, when), 2);
    EXPECT_EQ(plain.text, QString::fromUtf8("File \u00B7 10 B\n5 Jan 2025"));
    EXPECT_TRUE(plain.tooltip.startsWith(QString::fromUtf8("File \u00B7 10 B")));
}

TEST(VelkEntryTexts, FolderMetadataMarksAPartialSizeAndAFailure) {
    EXPECT_EQ(texts::folderMetadata({FolderMetrics{1, 10, false}}).text, QString::fromUtf8("1 item \u00B7 10 B"));
    const VelkCaption partial = texts::folderMetadata({FolderMetrics{3, 2048, true}});
    // The plus says that the true size may be larger, as only readable files were added up.
    EXPECT_EQ(partial.text, QString::fromUtf8("3 items \u00B7 2.0 KB+"));
    EXPECT_EQ(partial.tooltip, "Some contents could not be read. Size includes accessible files only.");
    // Nothing known and no failure: unlike folderCount, which stays blank, this caption says that
    // work is going on.
    EXPECT_EQ(texts::folderMetadata({}).text, QString::fromUtf8("Calculating\u2026"));
    const VelkCaption failed = texts::folderMetadata({std::nullopt, true});
    EXPECT_EQ(failed.text, "Details unavailable");
    EXPECT_EQ(failed.tooltip, "Folder details could not be read. Open the folder to check access.");
}
