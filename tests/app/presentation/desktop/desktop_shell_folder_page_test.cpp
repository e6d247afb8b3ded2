// A folder's page in the shell: what it lists, the pictures that fly between its tiles, the viewer
// and the folder pages, and a folder that is not there.
#include "desktop_shell_fixture.h"

#include "app/presentation/workspace/velk_workspace_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJSValue>
#include <QSet>

using namespace parvolan;
using parvolan::test::DesktopShellTest;

// The file a peek's card (or a face on its way) shows: its entry reaches C++ as a script value.
static QString entryPathOf(QObject* face) {
    const QVariant entry = face->property("entry");
    if (entry.metaType() == QMetaType::fromType<QJSValue>())
        return entry.value<QJSValue>().property(QStringLiteral("path")).toString();
    return entry.toMap().value(QStringLiteral("path")).toString();
}

TEST_F(DesktopShellTest, AFolderPageListsItsFilesAndAFolderThatIsNotThereSaysSo) {
    const QString pictures = tabs().home() + "/Pictures";
    ASSERT_TRUE(QDir().mkpath(pictures));
    // A real picture: its tile decodes it.
    QImage beach(8, 8, QImage::Format_RGB32);
    beach.fill(Qt::blue);
    ASSERT_TRUE(beach.save(pictures + "/beach.jpg", "JPG"));
    // The files page on top of the tab's page stack.
    const auto topPage = [this]() -> VelkWorkspacePage* {
        QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        QQuickItem* page = top ? find(top, QStringLiteral("filesPage")) : nullptr;
        return page ? page->property("model").value<VelkWorkspacePage*>() : nullptr;
    };
    tabs().openFolder(pictures);
    ASSERT_TRUE(test::runUntil([&] {
        VelkWorkspacePage* page = topPage();
        return page && page->order().size() == 1 && page->order()[0].endsWith("/Pictures/beach.jpg");
    }));
    EXPECT_EQ(topPage()->title(), "Pictures");
    // A folder at the top of home is placed in the computer, never by its absolute path.
    EXPECT_EQ(topPage()->subtitle(), QStringLiteral("1 item  \u00B7  Computer"));

    // Opened, the picture flies from its tile to where the viewer shows it whole.
    QQuickItem* thumb = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* tile = item("fileItem:beach.jpg");
        for (QQuickItem* child : tile ? tile->findChildren<QQuickItem*>() : QList<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                thumb = child;
        return thumb && thumb->property("pictureSize").toSizeF().width() > 0;
    }));
    const QRectF tileRect(thumb->mapToScene(QPointF(0, 0)), thumb->size());
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, tileRect.center().toPoint());
    QQuickItem* flight = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (flight = item("viewerFlight")) && flight->property("flying").toBool(); }));
    QQuickItem* proxy = find(flight, QStringLiteral("heroProxy"));
    ASSERT_TRUE(proxy);
    EXPECT_NEAR(proxy->mapToScene(QPointF(0, 0)).x(), tileRect.x(), 40);
    // What flies is the tile's picture, which the flight hides in its place.
    QQuickItem* picture = find(flight, QStringLiteral("heroPicture"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->property("sourceItem").value<QQuickItem*>(), thumb);
    QQuickItem* landing = item("viewerLanding");
    ASSERT_TRUE(landing);
    // A square picture lands square, centred across the viewer.
    EXPECT_DOUBLE_EQ(landing->width(), landing->height());
    EXPECT_NEAR(landing->x() + landing->width() / 2, window.width() / 2.0, 1);
    // The viewer's own picture waits hidden until the flight lands.
    QQuickItem* shown = item("imageContent");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->opacity(), 0);
    ASSERT_TRUE(test::runUntil([&] { return !flight->property("flying").toBool(); }));
    EXPECT_EQ(shown->opacity(), 1);
    // The viewer starts from the tile's picture, in its shape, which the page keeps.
    QQuickItem* viewer = item("fileViewer");
    ASSERT_TRUE(viewer);
    EXPECT_DOUBLE_EQ(viewer->property("aspectRatio").toDouble(), 1.0);
    EXPECT_EQ(item("imagePreview")->property("source").toString(), viewer->property("thumbnail").toString());
    EXPECT_FALSE(viewer->property("thumbnail").toString().isEmpty());
    QQuickItem* frame = item("imageFrame");
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->width(), frame->height(), 0.5);
    EXPECT_NEAR(frame->mapToScene(QPointF(0, 0)).x(), landing->x(), 1) << "the flight lands on the page's picture";
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return item("fileViewer") == nullptr; }));

    // A folder opened from its tile: each picture fanned on the tile flies onto the tile of its
    // file on the folder's page, which shows again once it has landed.
    const QString trips = tabs().home() + "/Outer/Trips";
    ASSERT_TRUE(QDir().mkpath(trips));
    ASSERT_TRUE(beach.save(trips + "/sea.jpg", "JPG"));
    ASSERT_TRUE(beach.save(trips + "/hill.jpg", "JPG"));
    tabs().openFolder(tabs().home() + "/Outer");
    QQuickItem* faces = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* tile = item("fileItem:Trips");
        faces = tile ? find(tile, QStringLiteral("folderPeek")) : nullptr;
        QQuickItem* fan = faces ? find(faces, QStringLiteral("fan")) : nullptr;
        return fan && fan->opacity() == 1 && faces->property("entries").toList().size() == 2 &&
               find(faces, QStringLiteral("peekCard1"));
    }));
    QHash<QString, QRectF> faceRects;
    for (const char* name : {"peekCard0", "peekCard1"}) {
        QQuickItem* card = find(faces, QString::fromLatin1(name));
        faceRects.insert(entryPathOf(card),
                         card->mapRectToScene(QRectF(0, 0, card->width(), card->height())));
    }
    QQuickItem* folderTile = item("fileItem:Trips");
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       folderTile->mapToScene(QPointF(folderTile->width() / 2, folderTile->height() / 2)).toPoint());
    QList<QQuickItem*> faceFlights;
    ASSERT_TRUE(test::runUntil([&] {
        faceFlights.clear();
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                faceFlights.append(child);
        return faceFlights.size() == 2;
    }));
    QSet<QString> flown;
    for (QQuickItem* flight : faceFlights) {
        QQuickItem* face = find(flight, QStringLiteral("flyingFace"));
        ASSERT_TRUE(face) << "a face flies, not a bare picture";
        const QString path = entryPathOf(face);
        flown.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(start.center().x(), faceRects.value(path).center().x(), 6) << "from its card: " << path.toStdString();
        QQuickItem* thumb = nullptr;
        for (QQuickItem* child : item(("fileItem:" + QFileInfo(path).fileName()).toLatin1().constData())->findChildren<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                thumb = child;
        ASSERT_TRUE(thumb);
        const QRectF end = flight->property("endRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(end.x(), thumb->mapToScene(QPointF(0, 0)).x(), 40) << "onto its file's tile";
        EXPECT_EQ(thumb->opacity(), 0) << "the tile waits for its face";
    }
    EXPECT_EQ(flown, (QSet<QString>{trips + "/sea.jpg", trips + "/hill.jpg"}));
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight"))
                return false;
        return true;
    }));
    for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
        for (QQuickItem* child : item(name)->findChildren<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                EXPECT_EQ(child->opacity(), 1) << name;
    // Going back, each file's picture flies from its tile back onto its face of the folder's
    // tile, tilting and framing again; the faces show once they have landed.
    const auto measured = [&] {
        QHash<QString, QRectF> rects;
        for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
            for (QQuickItem* child : item(name)->findChildren<QQuickItem*>())
                if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                    rects.insert(trips + "/" + QString::fromLatin1(name).mid(9),
                                 child->mapRectToScene(QRectF(0, 0, child->width(), child->height())));
        return rects;
    };
    // Measured once the tiles are still: on a busy machine they may still be rising into place.
    QHash<QString, QRectF> tileRects = measured();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(test::runUntil([&] {
        const QHash<QString, QRectF> now = measured();
        if (now != tileRects) {
            tileRects = now;
            still.restart();
        }
        return still.elapsed() >= 300;
    }));
    tabs().back();
    QList<QQuickItem*> returns;
    ASSERT_TRUE(test::runUntil([&] {
        returns.clear();
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                returns.append(child);
        return returns.size() == 2;
    }));
    QSet<QString> returned;
    for (QQuickItem* flight : returns) {
        QQuickItem* face = find(flight, QStringLiteral("returningFace"));
        ASSERT_TRUE(face) << "a face flies back, not a bare picture";
        const QString path = entryPathOf(face);
        returned.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(start.center().x(), tileRects.value(path).center().x(), 6) << "from its file's tile: " << path.toStdString();
        const QRectF end = flight->property("endRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(end.center().x(), faceRects.value(path).center().x(), 12) << "onto its card: " << path.toStdString();
    }
    EXPECT_EQ(returned, (QSet<QString>{trips + "/sea.jpg", trips + "/hill.jpg"}));
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight"))
                return false;
        return true;
    }));
    for (const char* name : {"peekCard0", "peekCard1"})
        EXPECT_EQ(find(item("fileItem:Trips"), QString::fromLatin1(name))->opacity(), 1) << name;
    // Opened any other way, nothing flies.
    ASSERT_TRUE(QDir().mkpath(tabs().home() + "/Outer/Empty"));
    tabs().openFolder(tabs().home() + "/Outer");
    test::drainEvents();
    for (QQuickItem* child : item("folderArrival")->childItems())
        EXPECT_FALSE(child->objectName().startsWith("folderFlight"));
    // A folder with nothing to fan shows its art, which flies into the heading of its page.
    QQuickItem* emptyTile = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (emptyTile = item("fileItem:Empty")) && emptyTile->width() > 0; }));
    test::runUntil([] { return false; }, 400);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       emptyTile->mapToScene(QPointF(emptyTile->width() / 2, emptyTile->height() / 2)).toPoint());
    QQuickItem* artFlight = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                artFlight = child;
        return artFlight != nullptr;
    }));
    EXPECT_FALSE(find(artFlight, QStringLiteral("flyingFace")));
    const QRectF artEnd = artFlight->property("endRect").toRectF().translated(artFlight->mapToScene(QPointF(0, 0)));
    EXPECT_LT(artEnd.y(), 200) << "into the heading at the top of the page";
    // This window is narrow: the heading draws its art at 52 (the tile at 78).
    EXPECT_NEAR(artEnd.width(), 52, 1) << "the heading's art, not the tile's";
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder().endsWith("/Outer/Empty"); }));

    // The new page goes on top of the first, which stays beneath it.
    tabs().openFolder(tabs().home() + "/Nowhere");
    EXPECT_TRUE(test::runUntil([&] {
        VelkWorkspacePage* page = topPage();
        return page && page->folder().endsWith("/Nowhere") && page->state() == "failed" && !page->failure().isEmpty();
    }));
}
