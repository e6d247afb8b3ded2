// The viewer in a window while the files it shows are deleted or renamed from inside it.

#include "tests/app/presentation/viewers/file_viewer_window_fixture.h"

using namespace parvolan;
using test::FileViewerMusicTest;
using test::FileViewerWindowTest;
using test::runUntil;

namespace {

// A file deleted or renamed from inside the viewer changes only its own page: the viewer stays
// on the file it showed (or, for the shown file deleted, on the one that took its place), and the
// pages of the other files are the same pages, not remade ones.
TEST_F(FileViewerWindowTest, DeletingOrRenamingAFileKeepsTheViewerOnItsFileAndTheOtherPages) {
    struct Case {
        const char* name;
        int openOn;
        QString change;
        QString shownAfter;
    };
    const Case cases[] = {
        {"deleting the file before the one shown", 2, QStringLiteral("deleted"), QStringLiteral("c.txt")},
        {"deleting the file shown", 1, QStringLiteral("deleted"), QStringLiteral("c.txt")},
        {"deleting the last file, shown", 2, QStringLiteral("deleted"), QStringLiteral("b.txt")},
        {"renaming the file shown", 1, QStringLiteral("renamed"), QStringLiteral("b2.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList files{make(QStringLiteral("a.txt"), "first"), make(QStringLiteral("b.txt"), "second"),
                                make(QStringLiteral("c.txt"), "third")};
        open(files, files.at(c.openOn));
        QQuickItem* pager = find(viewer.get(), QStringLiteral("viewerPager"));
        ASSERT_TRUE(runUntil([&] { return shownPage() && shownPage()->property("path") == files.at(c.openOn); }));
        // The pages made so far (the shown one and its neighbours), so that a remade one shows.
        for (const int i : {c.openOn - 1, c.openOn + 1}) {
            if (i >= 0 && i < 3) {
                ASSERT_TRUE(runUntil([&] { return page(i) && page(i)->property("page").value<QQuickItem*>(); })) << i;
            }
        }
        QHash<QString, QQuickItem*> before;
        for (int i = 0; i < 3; ++i) {
            if (QQuickItem* host = page(i))
                before.insert(files.at(i), host->property("page").value<QQuickItem*>());
        }

        if (c.change == QLatin1String("deleted")) {
            const QString gone = c.shownAfter == QLatin1String("b.txt") ? files.at(2) : files.at(1);
            ASSERT_TRUE(QFile::remove(gone));
            const QVariantMap result{{QStringLiteral("change"), c.change}, {QStringLiteral("path"), gone}};
            QMetaObject::invokeMethod(viewer.get(), "changed", Q_ARG(QVariant, result));
        } else {
            ASSERT_TRUE(QFile::rename(files.at(1), dir.filePath(c.shownAfter)));
            const QVariantMap result{{QStringLiteral("change"), c.change}, {QStringLiteral("path"), files.at(1)},
                                     {QStringLiteral("newPath"), dir.filePath(c.shownAfter)}};
            QMetaObject::invokeMethod(viewer.get(), "changed", Q_ARG(QVariant, result));
        }
        test::drainEvents();

        const QString shown = dir.filePath(c.shownAfter);
        EXPECT_EQ(frame()->property("path").toString().toStdString(), shown.toStdString());
        EXPECT_EQ(pager->property("currentIndex").toInt(), current());
        ASSERT_NE(shownPage(), nullptr);
        EXPECT_EQ(shownPage()->property("path").toString().toStdString(), shown.toStdString());
        for (const QString& kept : files) {
            const int at = frame()->property("files").toStringList().indexOf(kept);
            if (at >= 0 && before.contains(kept)) {
                ASSERT_NE(page(at), nullptr);
                EXPECT_EQ(page(at)->property("page").value<QQuickItem*>(), before.value(kept)) << "remade " << kept.toStdString();
            }
        }
        viewer.reset();
        test::drainEvents();
        for (const QString& file : files)
            QFile::remove(file);
        QFile::remove(shown);
    }
}

} // namespace
