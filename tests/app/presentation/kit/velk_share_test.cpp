/*
 * Checks how VelkShare words a share title and turns file paths into clipboard data. One list of
 * paths must come out as URLs, a file manager's copy list and plain text, with ".." resolved in
 * all three, and one bad path refuses the whole list.
 */
#include "app/presentation/kit/velk_share.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(VelkShare, TitleCountsTheFiles) {
    EXPECT_EQ(VelkShare::title(1), QStringLiteral("Share file"));
    EXPECT_EQ(VelkShare::title(2), QStringLiteral("Share 2 files"));
    EXPECT_EQ(VelkShare::title(3), QStringLiteral("Share 3 files"));
}

TEST(VelkShare, ClipboardCarriesTheFilesForFileManagersAndText) {
    const auto data = VelkShare::filesMimeData(
        {QStringLiteral("/home/ana/Photos/beach day.jpg"), QStringLiteral("/home/ana/notes/../todo.txt")});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/ana/Photos/beach day.jpg")),
                                         QUrl::fromLocalFile(QStringLiteral("/home/ana/todo.txt"))}));
    // The verb leads, then one percent-encoded URL per line with no closing newline.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///home/ana/Photos/beach%20day.jpg\nfile:///home/ana/todo.txt"));
    EXPECT_EQ(data->text(), QStringLiteral("/home/ana/Photos/beach day.jpg\n/home/ana/todo.txt"));
}

TEST(VelkShare, RefusesWhatAPastingProgramWouldMisread) {
    // In turn: no paths, a relative one, an empty one after a good one, and a newline that would
    // split one path into two entries.
    const QList<QStringList> refused = {
        {},
        {QStringLiteral("relative/file.txt")},
        {QStringLiteral("/ok.txt"), QString()},
        {QStringLiteral("/two\nlines.txt")},
    };
    for (const QStringList& paths : refused)
        EXPECT_EQ(VelkShare::filesMimeData(paths), nullptr) << paths.join(u'|').toStdString();
    EXPECT_FALSE(VelkShare::copyFiles({QStringLiteral("relative.txt")}));
}

} // namespace
