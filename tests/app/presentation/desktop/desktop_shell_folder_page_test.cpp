// A folder's page in the shell: what it lists, the pictures that fly between its tiles, the viewer
// and the folder pages, and a folder that is not there.
#include "desktop_shell_fixture.h"

#include "app/presentation/workspace/velk_workspace_page.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJSValue>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QSet>

#include <functional>

using namespace parvolan;
using parvolan::test::DesktopShellTest;

namespace {

// A limit for a page to list, decode its pictures or play its way in, generous enough for a
// loaded machine: the waits end on what they wait for, this only ends a wait that never does.
constexpr int kLoadedMachineMs = 30'000;

// Calls `tookOff` with each flight of `arrival` (an item that makes its flights as children) in
// the very turn it takes off. A flight measures its two ends then, while the pages under it may
// still be moving (one fading in, the other out, each drifting a little as it goes); what the
// test measures in that turn is where the flight saw its ends, however late a busy machine lets
// the test look afterwards.
class TakeOffWatch : public QObject {
    Q_OBJECT
public:
    TakeOffWatch(QQuickItem* arrival, std::function<void(QQuickItem*)> tookOff)
        : m_arrival(arrival)
        , m_tookOff(std::move(tookOff)) {
        connect(arrival, &QQuickItem::childrenChanged, this, &TakeOffWatch::watchNewFlights);
        watchNewFlights();
    }

private slots:
    void watchNewFlights() {
        const QMetaMethod onFlying = metaObject()->method(metaObject()->indexOfSlot("flyingChanged()"));
        for (QQuickItem* child : m_arrival->childItems()) {
            const int flying = child->metaObject()->indexOfProperty("flying");
            if (flying < 0 || m_watched.contains(child))
                continue;
            m_watched.insert(child);
            connect(child, &QObject::destroyed, this, [this, child] { m_watched.remove(child); });
            connect(child, child->metaObject()->property(flying).notifySignal(), this, onFlying);
        }
    }
    void flyingChanged() {
        auto* flight = qobject_cast<QQuickItem*>(sender());
        if (flight && flight->property("flying").toBool())
            m_tookOff(flight);
    }

private:
    QQuickItem* m_arrival;
    std::function<void(QQuickItem*)> m_tookOff;
    QSet<QObject*> m_watched;
};

} // namespace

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
    }, kLoadedMachineMs));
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
    }, kLoadedMachineMs));
    const QRectF tileRect(thumb->mapToScene(QPointF(0, 0)), thumb->size());
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, tileRect.center().toPoint());
    QQuickItem* flight = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (flight = item("viewerFlight")) && flight->property("flying").toBool(); }, kLoadedMachineMs));
    // It sets off from the tile, and what it draws is where it has got to: how far that is by now
    // depends on how busy the machine is, so the two are checked apart.
    const QRectF setOff = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
    EXPECT_NEAR(setOff.x(), tileRect.x(), 40);
    QQuickItem* proxy = find(flight, QStringLiteral("heroProxy"));
    ASSERT_TRUE(proxy);
    const QRectF underWay = flight->property("flightRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
    EXPECT_NEAR(proxy->mapToScene(QPointF(0, 0)).x(), underWay.x(), 1);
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
    ASSERT_TRUE(test::runUntil([&] { return !flight->property("flying").toBool(); }, kLoadedMachineMs));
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
    ASSERT_TRUE(test::runUntil([&] { return item("fileViewer") == nullptr; }, kLoadedMachineMs));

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
    }, kLoadedMachineMs));
    // Where the folder tile's cards and the files' tiles were, by file, as each flight took off.
    struct Ends {
        QHash<QString, QRectF> cards;
        QHash<QString, QRectF> tiles;
    };
    const auto measuredEnds = [&] {
        Ends ends;
        QQuickItem* folder = item("fileItem:Trips");
        for (const char* name : {"peekCard0", "peekCard1"})
            if (QQuickItem* card = folder ? find(folder, QString::fromLatin1(name)) : nullptr)
                ends.cards.insert(entryPathOf(card), card->mapRectToScene(QRectF(0, 0, card->width(), card->height())));
        for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
            for (QQuickItem* child : item(name) ? item(name)->findChildren<QQuickItem*>() : QList<QQuickItem*>())
                if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                    ends.tiles.insert(trips + "/" + QString::fromLatin1(name).mid(9),
                                      child->mapRectToScene(QRectF(0, 0, child->width(), child->height())));
        return ends;
    };
    QHash<QQuickItem*, Ends> endsAtTakeOff;
    int takeOffs = 0;
    const TakeOffWatch watch(item("folderArrival"), [&](QQuickItem* flight) {
        endsAtTakeOff.insert(flight, measuredEnds());
        ++takeOffs;
    });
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
    }, kLoadedMachineMs));
    QSet<QString> flown;
    for (QQuickItem* flight : faceFlights) {
        ASSERT_TRUE(endsAtTakeOff.contains(flight)) << "seen as it took off";
        QQuickItem* face = find(flight, QStringLiteral("flyingFace"));
        ASSERT_TRUE(face) << "a face flies, not a bare picture";
        const QString path = entryPathOf(face);
        flown.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(start.center().x(), endsAtTakeOff.value(flight).cards.value(path).center().x(), 6)
            << "from its card: " << path.toStdString();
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
    }, kLoadedMachineMs));
    for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
        for (QQuickItem* child : item(name)->findChildren<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb")) {
                EXPECT_EQ(child->opacity(), 1) << name;
            }
    // Going back, each file's picture flies from its tile back onto its face of the folder's
    // tile, tilting and framing again; the faces show once they have landed.
    tabs().back();
    QList<QQuickItem*> returns;
    ASSERT_TRUE(test::runUntil([&] {
        returns.clear();
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                returns.append(child);
        return returns.size() == 2;
    }, kLoadedMachineMs));
    QSet<QString> returned;
    for (QQuickItem* flight : returns) {
        ASSERT_TRUE(endsAtTakeOff.contains(flight)) << "seen as it took off";
        QQuickItem* face = find(flight, QStringLiteral("returningFace"));
        ASSERT_TRUE(face) << "a face flies back, not a bare picture";
        const QString path = entryPathOf(face);
        returned.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        const Ends& ends = endsAtTakeOff.value(flight);
        EXPECT_NEAR(start.center().x(), ends.tiles.value(path).center().x(), 6) << "from its file's tile: " << path.toStdString();
        const QRectF end = flight->property("endRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(end.center().x(), ends.cards.value(path).center().x(), 12) << "onto its card: " << path.toStdString();
    }
    EXPECT_EQ(returned, (QSet<QString>{trips + "/sea.jpg", trips + "/hill.jpg"}));
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight"))
                return false;
        return true;
    }, kLoadedMachineMs));
    for (const char* name : {"peekCard0", "peekCard1"})
        EXPECT_EQ(find(item("fileItem:Trips"), QString::fromLatin1(name))->opacity(), 1) << name;
    ASSERT_TRUE(QDir().mkpath(tabs().home() + "/Outer/Empty"));
    const int tookOff = takeOffs;
    tabs().openFolder(tabs().home() + "/Outer");
    // A folder with nothing to fan shows its art, which flies into the heading of its page. Its
    // tile is pressed once the page has come in whole and the tile has risen into place.
    QQuickItem* emptyTile = nullptr;
    const auto cameIn = [&] {
        QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        QQuickItem* layer = top && top->parentItem() ? top->parentItem()->parentItem() : nullptr;
        if (!layer || layer->opacity() != 1.0 || layer->x() != 0.0)
            return false;
        emptyTile = item("fileItem:Empty");
        for (QQuickItem* up = emptyTile; up; up = up->parentItem())
            if (QString::fromLatin1(up->metaObject()->className()).startsWith("VelkReveal"))
                return up->property("v").toReal() == 1.0 && emptyTile->width() > 0;
        return false;
    };
    ASSERT_TRUE(test::runUntil(cameIn, kLoadedMachineMs));
    EXPECT_EQ(takeOffs, tookOff) << "opened any other way, nothing flies";
    for (QQuickItem* child : item("folderArrival")->childItems())
        EXPECT_FALSE(child->objectName().startsWith("folderFlight"));
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       emptyTile->mapToScene(QPointF(emptyTile->width() / 2, emptyTile->height() / 2)).toPoint());
    QQuickItem* artFlight = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                artFlight = child;
        return artFlight != nullptr;
    }, kLoadedMachineMs));
    EXPECT_FALSE(find(artFlight, QStringLiteral("flyingFace")));
    const QRectF artEnd = artFlight->property("endRect").toRectF().translated(artFlight->mapToScene(QPointF(0, 0)));
    EXPECT_LT(artEnd.y(), 200) << "into the heading at the top of the page";
    // This window is narrow: the heading draws its art at 52 (the tile at 78).
    EXPECT_NEAR(artEnd.width(), 52, 1) << "the heading's art, not the tile's";
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder().endsWith("/Outer/Empty"); }, kLoadedMachineMs));

    // The new page goes on top of the first, which stays beneath it.
    tabs().openFolder(tabs().home() + "/Nowhere");
    EXPECT_TRUE(test::runUntil([&] {
        VelkWorkspacePage* page = topPage();
        return page && page->folder().endsWith("/Nowhere") && page->state() == "failed" && !page->failure().isEmpty();
    }, kLoadedMachineMs));
}

#include "desktop_shell_folder_page_test.moc"
