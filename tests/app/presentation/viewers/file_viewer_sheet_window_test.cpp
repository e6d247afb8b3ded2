// The viewer's info sheet and panel in a window.

#include "tests/app/presentation/viewers/file_viewer_window_fixture.h"

using namespace parvolan;
using test::FileViewerMusicTest;
using test::FileViewerWindowTest;
using test::runUntil;

namespace {

// The info sheet: a file here has every action that changes or places it; another device's
// copy only what leaves that device's file alone, with "Download to this computer" first.
TEST_F(FileViewerWindowTest, TheInfoSheetOffersWhatFitsAFileHereAndAnotherDevicesCopy) {
    const QString png = make(QStringLiteral("a.png"), test::picture(20, 20, "PNG"));
    const QString html = make(QStringLiteral("b.html"), "<p>hi</p>");
    // Lists the sheet's visible actions in the order of the names below, not in their order on
    // screen. An item that was never made and one that is hidden both count as not offered, so
    // comparing the whole list also proves which actions are absent.
    const auto offered = [&] {
        QStringList names;
        for (const QString& name : {"sheetDownload", "sheetQuick_share", "sheetQuick_open", "sheetQuick_rename",
                                    "sheetQuick_trash", "sheetRow_edit", "sheetRow_wallpaper", "sheetRow_copy",
                                    "sheetRow_move"}) {
            QQuickItem* item = find(viewer.get(), name);
            if (item && item->isVisible())
                names.append(name);
        }
        return names;
    };
    // The assertion is fatal only to this lambda: if the sheet never reaches 1.0, the failure is
    // recorded but the calling test carries on.
    const auto openSheet = [&] {
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        QQuickItem* sheet = find(viewer.get(), QStringLiteral("viewerSheet"));
        ASSERT_TRUE(runUntil([&] { return sheet->property("value").toDouble() == 1.0; }));
    };

    open({png, html}, png);
    openSheet();
    // An exact match: "sheetDownload" must be missing for a file that is here, and "sheetRow_edit"
    // for a picture.
    EXPECT_EQ(offered(), (QStringList{"sheetQuick_share", "sheetQuick_open", "sheetQuick_rename", "sheetQuick_trash",
                                      "sheetRow_wallpaper", "sheetRow_copy", "sheetRow_move"}));
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 1; }));
    openSheet();
    // The same viewer has paged to the HTML file, so the row that the picture lacked must now
    // appear.
    EXPECT_TRUE(offered().contains(QStringLiteral("sheetRow_edit")));
    EXPECT_EQ(find(viewer.get(), QStringLiteral("sheetRow_edit"))->property("subtitle").toString(),
              QStringLiteral("Code with a live preview"));

    // Another device's copy, which its page can save here.
    QJSValue origin = engine.evaluate(QStringLiteral("({ device: 'Phone', path: '/DCIM/a.png', saved: 0,"
                                                     "   save: function () { this.saved++ } })"));
    // The old viewer goes first, so the window holds one viewer and find() cannot meet items of
    // the earlier one.
    viewer.reset();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Viewers/FileViewerScreen.qml")));
    // The origin travels as the script object itself, so a save() called on it raises the same
    // "saved" count that the test reads at the end.
    QObject* made = component.createWithInitialProperties({{QStringLiteral("files"), QStringList{png}},
                                                           {QStringLiteral("initialPath"), png},
                                                           {QStringLiteral("instant"), true},
                                                           {QStringLiteral("local"), false},
                                                           {QStringLiteral("origin"), QVariant::fromValue(origin)}});
    ASSERT_NE(made, nullptr) << component.errorString().toStdString();
    viewer.reset(qobject_cast<QQuickItem*>(made));
    viewer->setParentItem(window.contentItem());
    viewer->setSize(window.size());
    viewer->forceActiveFocus();
    openSheet();
    EXPECT_EQ(offered(), (QStringList{"sheetDownload", "sheetQuick_share", "sheetQuick_open"}));
    // Emits the signal directly, so no pointer position is involved.
    QMetaObject::invokeMethod(find(viewer.get(), QStringLiteral("sheetDownload")), "clicked");
    ASSERT_TRUE(runUntil([&] { return origin.property(QStringLiteral("saved")).toInt() == 1; }));
}

// In a short window the info panel's body scrolls under the wheel to its last fact, and the panel
// starts below the window's own buttons.
TEST_F(FileViewerWindowTest, TheInfoPanelScrollsToItsLastFactInAShortWindowBelowTheWindowsButtons) {
    // Must come before open(), which copies the window's size to the viewer once.
    window.resize(1000, 420);
    const QString png = make(QStringLiteral("a.png"), test::picture(20, 20, "PNG"));
    open({png}, png, {{QStringLiteral("safeTop"), 28}});
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    QQuickItem* sheet = find(viewer.get(), QStringLiteral("viewerSheet"));
    ASSERT_TRUE(runUntil([&] { return sheet->property("value").toDouble() == 1.0; }));
    QQuickItem* panel = find(viewer.get(), QStringLiteral("viewerInfoPanel"));
    // The panel's top in the viewer's coordinates: 28 of safeTop plus a gap of 14 makes 42.
    EXPECT_NEAR(panel->mapToItem(viewer.get(), QPointF(0, 0)).y(), 28 + 14, 0.5);

    QQuickItem* body = find(panel, QStringLiteral("viewerInfoBody"));
    ASSERT_NE(body, nullptr);
    QQuickItem* location = find(panel, QStringLiteral("sheetLocation"));
    // Mapped afresh on each call, because scrolling moves the item within the body. A result above
    // the body's height means the fact's lower edge is cut off.
    const auto bottomInBody = [&] { return location->mapToItem(body, QPointF(0, location->height())).y(); };
    // Without this check the test could pass with no scrolling at all.
    ASSERT_GT(bottomInBody(), body->height()) << "the window is not short enough to cut the facts off";
    const QPointF at = body->mapToScene(QPointF(body->width() / 2, body->height() / 2));
    for (int notch = 0; notch < 12; ++notch) {
        // An angle delta of 120 is one ordinary wheel notch, and a negative y moves towards the
        // end.
        QWheelEvent wheel(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Timestamps rise from 1000 to 2320 ms, so the notches read as separate turns in sequence.
        wheel.setTimestamp(ulong(1000 + 120 * notch));
        QGuiApplication::sendEvent(&window, &wheel);
        QTest::qWait(20);
    }
    ASSERT_TRUE(runUntil([&] { return bottomInBody() <= body->height(); })) << bottomInBody() << " " << body->height();
    // With the bottom edge already inside, a top at or below 0 shows that the whole fact is in
    // view and was not scrolled past.
    EXPECT_GE(location->mapToItem(body, QPointF(0, 0)).y(), 0);
}

} // namespace
