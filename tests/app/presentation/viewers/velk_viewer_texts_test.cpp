/*
 * Checks the short texts the viewer shows about a file: its type, the place of its folder, grouped
 * numbers and its name without the extension. Each helper works on its arguments alone, the home
 * folder included, so the paths need not exist.
 */
#include "app/presentation/viewers/velk_viewer_texts.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(ViewerTextsTest, TheTypeReadsTheShortExtensionAndTheKindsNoun) {
    // The extension is shown in capitals before the noun. A name without an extension, or with one
    // as long as verylongext, reads just File.
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a/photo.jpeg", "JPEG photo"}, {"/a/clip.mp4", "MP4 video"}, {"/a/notes.pdf", "PDF document"},
        {"/a/b.zip", "ZIP archive"},     {"/a/app.apk", "APK app"},    {"/a/Makefile", "File"},
        {"/a/x.verylongext", "File"},    {"/a/song.flac", "FLAC audio"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelkViewerTexts::typeString(QString::fromLatin1(c.path)), QString::fromLatin1(c.type)) << c.path;
}

TEST(ViewerTextsTest, ThePlaceIsTheFolderFromHomeAndNumbersAreGroupedByThousands) {
    // The home folder itself becomes the word Home, and the file's own name is left out.
    EXPECT_EQ(VelkViewerTexts::placeOf(QStringLiteral("/home/u/Documents/Notes/a.txt"), QStringLiteral("/home/u")),
              QStringLiteral("Home  ›  Documents  ›  Notes"));
    EXPECT_EQ(VelkViewerTexts::placeOf(QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u")), QStringLiteral("Home"));
    // Outside home the place starts at Computer, and a part that is only a dot is skipped.
    EXPECT_EQ(VelkViewerTexts::placeOf(QStringLiteral("/mnt/disk/./a.txt"), QStringLiteral("/home/u")),
              QStringLiteral("Computer  ›  mnt  ›  disk"));
    // A device's file: the device, then its folders on the device.
    EXPECT_EQ(VelkViewerTexts::devicePlaceOf(QStringLiteral("Pixel"), QStringLiteral("/DCIM/./Camera//a.jpg")),
              QStringLiteral("Pixel  ›  DCIM  ›  Camera"));
    EXPECT_EQ(VelkViewerTexts::devicePlaceOf(QStringLiteral("Pixel"), QStringLiteral("/a.jpg")), QStringLiteral("Pixel"));
    // 999 is the largest number without a comma.
    EXPECT_EQ(VelkViewerTexts::grouped(999), QStringLiteral("999"));
    EXPECT_EQ(VelkViewerTexts::grouped(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(VelkViewerTexts::grouped(1000), QStringLiteral("1,000"));
    EXPECT_EQ(VelkViewerTexts::stem(QStringLiteral("/a/report.final.pdf")), QStringLiteral("report.final"));
    // A leading dot starts the name and not an extension, so nothing is cut. In report.final.pdf
    // only the part after the last dot goes.
    EXPECT_EQ(VelkViewerTexts::stem(QStringLiteral("/a/.bashrc")), QStringLiteral(".bashrc"));
}

} // namespace
