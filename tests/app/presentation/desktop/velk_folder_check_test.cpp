/*
 * Checks whether paths count as folders, using real files, links and missing paths, with one
 * exception: asking about the received folder creates it, parents included, if it is missing.
 */
#include "app/presentation/desktop/velk_folder_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkFolderCheck, OnlyFoldersArePresentAndTheReceivedFolderIsMadeOnDemand) {
    QTemporaryDir home;
    const QDir dir(home.path());
    ASSERT_TRUE(dir.mkdir("Music"));
    QFile file(dir.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(dir.filePath("Music"), dir.filePath("Tunes")));
    const QString received = dir.filePath("Downloads/Parvolan");

    EXPECT_TRUE(VelkFolderCheck::present(dir.filePath("Music"), received));
    EXPECT_TRUE(VelkFolderCheck::present(dir.filePath("Tunes"), received)) << "a link to a folder is a folder";
    EXPECT_FALSE(VelkFolderCheck::present(dir.filePath("notes.txt"), received));
    EXPECT_FALSE(VelkFolderCheck::present(dir.filePath("Movies"), received));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Movies"))) << "a missing folder is not made";
    EXPECT_FALSE(VelkFolderCheck::present({}, received));

    // The trailing slash must not hide that this is the received folder, or it would be treated as
    // any missing folder and not be made.
    EXPECT_TRUE(VelkFolderCheck::present(received + "/", received));
    EXPECT_TRUE(QFileInfo(received).isDir());
}
