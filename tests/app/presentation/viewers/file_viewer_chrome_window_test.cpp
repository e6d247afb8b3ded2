/*
 * Drives the file viewer through real key and mouse events in a shown window and reads the outcome
 * from QML properties, the clipboard and the toast messages. The fixture builds a scene from
 * inline QML, then a test writes files into a temporary folder and opens the viewer on them inside
 * that scene. Menus appear outside the viewer's own items, so the menu helpers search the whole
 * window by object name. Nearly every effect arrives through the event loop, which is why the
 * tests poll for a state before acting on it.
 */
#include "tests/app/presentation/viewers/viewer_fixtures.h"
#include "app/presentation/music/music_context.h"
#include "app/services/playback/music_player.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;
using test::findItem;
using test::runUntil;

namespace {

// The viewer as the window holds it: inside the home screen's route, under the mini player and
// the sheets and menus, with the run's music player over made-up media players. Any QML
// warning fails the test.
class FileViewerChromeTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, and the order matters: the
    // playback service takes the players' factory and the speaker, the music player takes the
    // playback service and the details loader, and the engine must outlive the scene and the
    // viewer made with it.
    test::TestServices services;
    test::FakePlayers players;
    SpeakerTurns speaker;
    AudioPlaybackService playback{{players.factory(), RemoteStreamLookup::none(), {}, {}}, speaker};
    AudioDetailsLoader details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                               [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer music{playback, details};
    // Holds plain pointers to the music player and the loader, so it has to come after both and go
    // before them.
    MusicContextScope musicScope{MusicContext{.music = &music, .audioDetails = &details}};
    QTemporaryDir dir;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> scene;
    // Owned here although it is shown inside the scene: a visual parent set with setParentItem
    // does not own its child.
    std::unique_ptr<QQuickItem> viewer;
    test::QtWarningCapture qml;

    void SetUp() override {
        // Capturing starts before any QML is loaded, so warnings from building the scene count
        // too.
        qml.start();
        window.resize(1000, 720);
        QQmlComponent component(&engine);
        // Later siblings are drawn over earlier ones, so the music overlay lies above the route
        // and the overlay host above both. The two aliases let the C++ side reach items that are
        // otherwise known only by id.
        component.setData(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Music
            Item {
                width: 1000; height: 720
                property alias home: home
                property alias mini: mini
                VelkRouteScope {
                    id: home
                    anchors.fill: parent
                    route: home
                    Component.onCompleted: VelkBottomChrome.push(home)
                }
                VelkMusicOverlay { id: mini; anchors.fill: parent }
                VelkOverlayHost { anchors.fill: parent }
            })",
                          QUrl());
        scene.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(scene) << component.errorString().toStdString();
        scene->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // The viewer goes first, while the home item it sits in still exists. Events are drained
        // before capturing stops, so that warnings raised during teardown also fail the test.
        viewer.reset();
        scene.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // Returns the path even when the write fails; the failed expectation still marks the test,
    // since a fatal assertion cannot be used in a function that returns a value.
    QString make(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeBytes(path, bytes));
        return path;
    }
    void open(const QStringList& files, const QString& initial, bool local = true) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Viewers/FileViewerScreen.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Initial properties are set before the component completes, so the viewer's completion
        // handlers already see the files and the starting path.
        QObject* made = component.createWithInitialProperties({{QStringLiteral("files"), files},
                                                               {QStringLiteral("initialPath"), initial},
                                                               {QStringLiteral("instant"), true},
                                                               {QStringLiteral("local"), local}});
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        viewer.reset(qobject_cast<QQuickItem*>(made));
        // Placed under the route rather than the window, which keeps the mini player and the
        // overlays stacked above it.
        viewer->setParentItem(scene->property("home").value<QQuickItem*>());
        viewer->setSize(window.size());
        // Key events such as Escape and Ctrl+C go to the item with active focus.
        viewer->forceActiveFocus();
        test::drainEvents();
    }
    QQuickItem* mini() const { return scene->property("mini").value<QQuickItem*>(); }
    QQuickItem* find(const QString& name) const { return findItem(window.contentItem(), name); }

    // The labels of the rows of the menu open now.
    QStringList menuLabels(QQuickItem* from = nullptr) const {
        // Without a starting item the walk covers the whole window. It is depth first, a parent
        // before its children, so labels come out in the order of the child items; hidden rows are
        // left out.
        from = from ? from : window.contentItem();
        QStringList labels;
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible())
            labels.append(from->property("entry").toMap().value(QStringLiteral("label")).toString());
        for (QQuickItem* child : from->childItems())
            labels += menuLabels(child);
        return labels;
    }
    QQuickItem* menuRow(const QString& label, QQuickItem* from = nullptr) const {
        from = from ? from : window.contentItem();
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible() &&
            from->property("entry").toMap().value(QStringLiteral("label")).toString() == label)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = menuRow(label, child))
                return found;
        }
        return nullptr;
    }
    // The row once the menu has grown into place and takes clicks.
    QQuickItem* settledRow(const QString& label) {
        // A row counts as settled when two polls in a row find it enabled with the same rectangle
        // in scene coordinates. The remembered rectangle starts empty, so the first sighting of a
        // row with a size never passes. If the wait runs out, the last row seen is returned,
        // possibly null, which click then reports.
        QQuickItem* row = nullptr;
        QRectF last;
        runUntil([&] {
            row = menuRow(label);
            if (!row)
                return false;
            const QRectF now = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            const bool still = now == last && row->isEnabled();
            last = now;
            // Spaces the measurements out and lets the animation run; two readings taken at once
            // would match even in mid-growth.
            QTest::qWait(30);
            return still;
        });
        return row;
    }
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
        // A fatal assertion leaves only this helper, so the calling test goes on after a null
        // item.
        ASSERT_NE(item, nullptr);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, button, Qt::NoModifier, centre);
    }
};

// A song plays on in the mini player while a photo is open: the bar keeps off the photo and
// comes back as the viewer starts to close.
TEST_F(FileViewerChromeTest, TheMiniPlayerHidesWhileTheViewerShowsAndComesBackAsItCloses) {
    const QString song = make(QStringLiteral("song.mp3"), QByteArray(2048, '\0'));
    const QString png = make(QStringLiteral("a.png"), test::picture(40, 30, "PNG"));
    music.start(song, {song});
    ASSERT_TRUE(runUntil([&] { return music.playing(); }));
    // The bar must be seen first, or its absence below would prove nothing about the viewer.
    ASSERT_TRUE(runUntil([&] { return mini()->property("shown").toBool(); }));

    open({png}, png);
    ASSERT_TRUE(runUntil([&] { return !mini()->property("shown").toBool(); }));
    EXPECT_TRUE(music.playing());

    QTest::keyClick(&window, Qt::Key_Escape);
    // Checked without waiting, because the key click is delivered before the call returns.
    ASSERT_TRUE(viewer->property("closing").toBool());
    EXPECT_TRUE(runUntil([&] { return mini()->property("shown").toBool(); }));
}

// The right click and the grip of a file here open the same menu the files page gives the file
// (nothing a page of files does alone); its rows act on the file.
TEST_F(FileViewerChromeTest, TheViewersMenuIsTheFilesMenuAndCopyPathCopiesThePath) {
    const QString png = make(QStringLiteral("a.png"), test::picture(40, 30, "PNG"));
    open({png}, png);
    ASSERT_TRUE(runUntil([&] { return findItem(viewer.get(), QStringLiteral("viewerPager")) != nullptr; }));

    click(findItem(viewer.get(), QStringLiteral("viewerPager")), Qt::RightButton);
    ASSERT_TRUE(runUntil([&] { return !menuLabels().isEmpty(); }));
    // The whole list is compared, so an added, missing or reordered row fails.
    EXPECT_EQ(menuLabels(), (QStringList{"Open with default app", "Copy", "Copy Path", "Rename", "Copy to…", "Move to…",
                                         "Share", "Add to favorites", "Set as desktop picture", "Get Info",
                                         "Show in Files", "Move to Trash"}));
    // Emptied first so that text left from earlier cannot satisfy the wait.
    QGuiApplication::clipboard()->clear();
    click(settledRow(QStringLiteral("Copy Path")));
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text() == png; }))
        << QGuiApplication::clipboard()->text().toStdString() << " menu: " << menuLabels().join(",").toStdString()
        << " toast: " << services.toasts.message().toStdString();
    // The old menu must be gone before the grip is clicked, since its rows also include Get Info
    // and would satisfy the next wait.
    ASSERT_TRUE(runUntil([&] { return menuLabels().isEmpty(); }));

    // One file: the grip opens the menu, not the info sheet.
    QQuickItem* grip = findItem(viewer.get(), QStringLiteral("viewerGrip"));
    ASSERT_NE(grip, nullptr);
    click(grip);
    ASSERT_TRUE(runUntil([&] { return menuLabels().contains(QStringLiteral("Get Info")); }));
    // The sheet's value is 0 when closed and 1 when fully open.
    EXPECT_EQ(findItem(viewer.get(), QStringLiteral("viewerSheet"))->property("value").toDouble(), 0.0);
    click(settledRow(QStringLiteral("Get Info")));
    EXPECT_TRUE(runUntil([&] { return findItem(viewer.get(), QStringLiteral("viewerSheet"))->property("value").toDouble() == 1.0; }));
}

// Another device's file has no menu of its own: a right click shows its info sheet.
TEST_F(FileViewerChromeTest, ARightClickOnAnotherDevicesFileOpensTheInfoSheet) {
    const QString png = make(QStringLiteral("a.png"), test::picture(40, 30, "PNG"));
    open({png}, png, false);
    QQuickItem* sheet = findItem(viewer.get(), QStringLiteral("viewerSheet"));
    ASSERT_NE(sheet, nullptr);
    click(findItem(viewer.get(), QStringLiteral("viewerPager")), Qt::RightButton);
    ASSERT_TRUE(runUntil([&] { return sheet->property("value").toDouble() == 1.0; }));
    // Looked at only once the sheet is fully open, by which time a menu opened by the same click
    // would have had time to appear.
    EXPECT_TRUE(menuLabels().isEmpty());
}

// Ctrl+C copies the text selected on a text page; with nothing selected it copies the file.
TEST_F(FileViewerChromeTest, CtrlCWithATextSelectionCopiesTheText) {
    const QString text = make(QStringLiteral("notes.txt"), "First paragraph here.\n\nSecond one.");
    open({text}, text);
    // The piece of the page on screen, once its text is in.
    QQuickItem* piece = nullptr;
    // The page is asked for again on each poll, and the piece is accepted only once it has text,
    // as selecting in an empty one would select nothing.
    ASSERT_TRUE(runUntil([&] {
        QVariant shown;
        QMetaObject::invokeMethod(viewer.get(), "currentPage", Q_RETURN_ARG(QVariant, shown));
        piece = findItem(shown.value<QQuickItem*>(), QStringLiteral("textPiece0"));
        return piece && !piece->property("text").toString().isEmpty();
    }));
    QGuiApplication::clipboard()->clear();
    services.toasts.setHasLayer(true);
    // The end position is exclusive: in "First paragraph here." the word starts at 6 and has nine
    // letters, so 6 to 15 selects exactly "paragraph".
    QMetaObject::invokeMethod(piece, "select", Q_ARG(int, 6), Q_ARG(int, 15));

    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("paragraph"); }))
        << QGuiApplication::clipboard()->text().toStdString() << " selected: " << piece->property("selectedText").toString().toStdString()
        << " toast: " << services.toasts.message().toStdString();
    EXPECT_TRUE(services.toasts.message().isEmpty()) << "the text is copied, not the file";
}

} // namespace
