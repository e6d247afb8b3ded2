/*
 * Checks how a path is given its kind of file, how its extension is cut out, and which kinds have
 * a thumbnail kind. The tests pass plain path strings and create no files.
 */
#include "app/services/files/file_kinds.h"

#include <gtest/gtest.h>

using namespace parvolan;

TEST(FileKindsTest, KindsComeFromTheExtensionThenFromTheCodeLanguageTable) {
    // The last extension alone does not settle every case: "bundle.tar.gz" is an archive, but
    // "log.gz" is not. "Makefile" and ".bashrc" are text by their whole names, and a slash at the
    // end is ignored.
    const struct {
        const char* path;
        FileKind kind;
    } cases[] = {
        {"/p/IMG_0001.HEIC", FileKind::image}, {"/p/clip.MOV", FileKind::video},  {"/p/notes.INI", FileKind::text},
        {"/p/song.opus", FileKind::audio},     {"/p/a.pdf", FileKind::pdf},        {"/p/table.tsv", FileKind::text},
        {"/p/Makefile", FileKind::text},       {"/home/u/.bashrc", FileKind::text}, {"/p/data.bin", FileKind::other},
        {"/p/bundle.tar.gz", FileKind::archive}, {"/p/backup.zip", FileKind::archive}, {"/p/app.apk", FileKind::apk},
        {"/p/src.TAR.XZ", FileKind::archive},  {"/p/a.tgz", FileKind::archive},   {"/p/log.gz", FileKind::other},
        {"/p/photo.jpg/", FileKind::image},    {"/p/..", FileKind::other},         {"/p/noext", FileKind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileKinds::kind(QString::fromUtf8(c.path)), c.kind) << c.path;
}

TEST(FileKindsTest, ExtensionsTakeTheLastDotOfTheLastName) {
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a/Photo.JPG")), QStringLiteral(".jpg"));
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a/bundle.tar.gz")), QStringLiteral(".gz"));
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a/name.")), QStringLiteral("."));
    // A dot in a folder's name does not count. No extension is nullopt here, which differs from
    // the bare "." of a name ending in a dot.
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a.b/name")), std::nullopt);
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a/.bashrc")), std::nullopt);
    EXPECT_EQ(FileKinds::extension(QStringLiteral("/a/..")), std::nullopt);
}

TEST(FileKindsTest, OnlyPicturableKindsHaveAThumbKind) {
    EXPECT_EQ(FileKinds::thumbKind(QStringLiteral("app.apk")), ThumbKind::apk);
    EXPECT_EQ(FileKinds::thumbKind(QStringLiteral("a.mp4")), ThumbKind::video);
    // Text files and archives have a kind of their own, yet no thumbnail kind.
    EXPECT_EQ(FileKinds::thumbKind(QStringLiteral("a.txt")), std::nullopt);
    EXPECT_EQ(FileKinds::thumbKind(QStringLiteral("a.zip")), std::nullopt);
    EXPECT_EQ(FileKinds::thumbKind(QStringLiteral("a.bin")), std::nullopt);
    EXPECT_EQ(thumbKindName(ThumbKind::pdf), QStringLiteral("pdf"));
    EXPECT_EQ(fileKindName(FileKind::archive), QStringLiteral("archive"));
}
