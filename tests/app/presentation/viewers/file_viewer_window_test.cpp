// The viewer's pages in a window: each kind of file in its page, paging, zooming and drags, and
// songs in the music player's track page.

#include "tests/app/presentation/viewers/file_viewer_window_fixture.h"

using namespace parvolan;
using test::FileViewerMusicTest;
using test::FileViewerWindowTest;
using test::runUntil;

namespace {

TEST_F(FileViewerWindowTest, EachKindOpensInItsPageAndTheArrowKeysMoveThroughTheFolder) {
    const QString png = make(QStringLiteral("a.png"), test::picture(64, 48, "PNG"));
    const QString gif = make(QStringLiteral("b.gif"), test::animatedGif());
    const QString jpeg = make(QStringLiteral("c.jpg"), test::picture(3840, 2160, "JPEG"));
    const QString pdf = dir.filePath(QStringLiteral("d.pdf"));
    ASSERT_TRUE(test::writePdf(pdf, 300));
    const QString text = make(QStringLiteral("e.txt"), test::utf16Text(QStringLiteral("Grüße aus 日本\r\nline two")));
    const QString zip = make(QStringLiteral("f.zip"), test::archiveOf(ARCHIVE_FORMAT_ZIP, false,
                                                                        {{"docs/", {}}, {"docs/a.txt", "hello"}, {"b.bin", "xy"}}));
    const QString tar = make(QStringLiteral("g.tar.gz"), test::archiveOf(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true,
                                                                           {{"one.txt", "1"}, {"two.txt", "22"}}));
    const QString html = make(QStringLiteral("h.html"), "<html><body><script>document.write('ran')</script>Hi</body></html>");
    const QStringList files{png, gif, jpeg, pdf, text, zip, tar, html};
    open(files, png);

    // The PNG, decoded whole.
    QQuickItem* full = waitFor(QStringLiteral("imageFull"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(runUntil([&] { return full->property("status").toInt() == 1; }));
    EXPECT_EQ(full->property("implicitWidth").toInt(), 64);

    // The GIF plays its two frames.
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 1; }));
    full = waitFor(QStringLiteral("imageFull"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(runUntil([&] { return full->property("frameCount").toInt() == 2; }));

    // The 4K picture is decoded within 2400 px on the live page.
    QTest::keyClick(&window, Qt::Key_Right);
    full = waitFor(QStringLiteral("imageFull"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(runUntil([&] { return full->property("status").toInt() == 1 && frame()->property("live").toInt() == 2; }, 20'000));
    ASSERT_TRUE(runUntil([&] { return full->property("implicitWidth").toInt() == 2400; }, 20'000))
        << full->property("implicitWidth").toInt();
    EXPECT_EQ(full->property("implicitHeight").toInt(), 1350);

    // The PDF lists its 300 pages and draws the first.
    QTest::keyClick(&window, Qt::Key_Right);
    QQuickItem* pages = waitFor(QStringLiteral("pdfPages"));
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(runUntil([&] { return pages->property("count").toInt() == 300; }, 20'000));
    QQuickItem* first = waitFor(QStringLiteral("pdfPage0"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runUntil([&] { return first->property("status").toInt() == 1; }, 20'000));
    EXPECT_EQ(find(page(3), QStringLiteral("pdfPageButton"))->property("text").toString(), QStringLiteral("Page 1 of 300"));

    // The UTF-16 text reads as text.
    QTest::keyClick(&window, Qt::Key_Right);
    QQuickItem* pieces = waitFor(QStringLiteral("textPieces"));
    ASSERT_NE(pieces, nullptr);
    ASSERT_TRUE(runUntil([&] { return pieces->property("count").toInt() == 1; }));
    const QVariantList model = pieces->property("model").toList();
    EXPECT_EQ(model.value(0).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Grüße aus 日本\nline two"));

    // Both archives list their entries.
    for (const int expected : {3, 2}) {
        QTest::keyClick(&window, Qt::Key_Right);
        QQuickItem* entries = waitFor(QStringLiteral("archiveEntries"));
        ASSERT_NE(entries, nullptr);
        ASSERT_TRUE(runUntil([&] { return entries->property("count").toInt() == expected; })) << current();
    }

    // The HTML page shows its source as highlighted code; its script runs nowhere.
    QTest::keyClick(&window, Qt::Key_Right);
    QQuickItem* rows = waitFor(QStringLiteral("codeRows"));
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(runUntil([&] { return rows->property("count").toInt() >= 1; }));
    QString shown;
    for (const QVariant& row : rows->property("model").toList())
        shown += row.toMap().value(QStringLiteral("text")).toString();
    EXPECT_TRUE(shown.contains(QLatin1String("&lt;script&gt;"))) << shown.toStdString();

    // At the last file Right stays; Left goes back.
    QTest::keyClick(&window, Qt::Key_Right);
    test::drainEvents();
    EXPECT_EQ(current(), 7);
    QTest::keyClick(&window, Qt::Key_Left);
    ASSERT_TRUE(runUntil([&] { return current() == 6; }));
    EXPECT_EQ(frame()->property("path").toString(), tar);
}

TEST_F(FileViewerWindowTest, ADamagedFileOfEachKindShowsItsPagesErrorState) {
    const QByteArray pngBytes = test::picture(64, 48, "PNG");
    const QString pdfWhole = dir.filePath(QStringLiteral("whole.pdf"));
    ASSERT_TRUE(test::writePdf(pdfWhole, 3));
    const QByteArray pdfBytes = test::fileBytes(pdfWhole);
    const QByteArray zipBytes = test::archiveOf(ARCHIVE_FORMAT_ZIP, false, {{"a.txt", QByteArray(5000, 'a')}});
    const QByteArray tarBytes = test::archiveOf(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true, {{"a.txt", QByteArray(5000, 'a')}});
    const struct {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"cut.png", pngBytes.left(pngBytes.size() / 2), "Could not decode this image."},
        {"empty.gif", QByteArray(), "Could not decode this image."},
        {"cut.gif", test::animatedGif().left(20), "Could not decode this image."},
        {"cut.pdf", pdfBytes.left(pdfBytes.size() / 3), "Could not read this PDF. It may be encrypted or damaged."},
        {"text.pdf", "just text", "Could not read this PDF. It may be encrypted or damaged."},
        {"cut.zip", zipBytes.left(zipBytes.size() - 30), "Could not read this ZIP. It may be encrypted or damaged."},
        {"cut.tar.gz", tarBytes.left(tarBytes.size() / 2), "Could not read this ZIP. It may be encrypted or damaged."},
        {"data.bin", "\x01\x02", "This format needs a compatible app. Use \"Open with another app\" from the menu."},
    };
    for (const auto& c : cases) {
        const QString path = make(QString::fromLatin1(c.name), c.bytes);
        open({path}, path);
        QString message;
        EXPECT_TRUE(runUntil([&] { return visibleError(&message); }, 20'000)) << c.name;
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.name;
        viewer.reset();
        test::drainEvents();
    }
}

// A GIF of a huge size plays within the live page's bound; an empty one fails and says why.
TEST_F(FileViewerWindowTest, AnAnimatedPictureIsDecodedWithinTheLivePagesBound) {
    const QString huge = make(QStringLiteral("huge.gif"), test::animatedGif(4800, 3200, 2, 2));
    const QString empty = make(QStringLiteral("empty.gif"), {});
    open({huge, empty}, huge);
    QQuickItem* full = waitFor(QStringLiteral("imageFull"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(runUntil([&] { return full->property("status").toInt() == 1 && full->property("sourceSize").toSize() == QSize(2400, 1600); }, 20'000))
        << full->property("sourceSize").toSize().width();
    EXPECT_EQ(full->property("implicitWidth").toInt(), 2400);
    EXPECT_EQ(full->property("implicitHeight").toInt(), 1600);
    // It plays, frame after frame.
    const int shown = full->property("shownCount").toInt();
    EXPECT_TRUE(runUntil([&] { return full->property("shownCount").toInt() >= shown + 2; }));

    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 1; }));
    QString message;
    ASSERT_TRUE(runUntil([&] { return visibleError(&message); }, 20'000));
    EXPECT_EQ(message, QStringLiteral("Could not decode this image."));
    QQuickItem* failed = find(page(1), QStringLiteral("imageFull"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->property("errorString").toString(), empty + QStringLiteral(" is empty and cannot be loaded as an image."));
}

// A touchpad pinch grows the picture about the point between the fingers and stops at six times;
// a double click glides 2.5 times into the clicked point and back out.
TEST_F(FileViewerWindowTest, APinchZoomsAboutItsCentreUpToTheLimitAndADoubleClickGlides) {
    const QString png = make(QStringLiteral("a.png"), test::picture(400, 300, "PNG"));
    open({png}, png);
    QQuickItem* full = waitFor(QStringLiteral("imageFull"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(runUntil([&] { return full->property("status").toInt() == 1; }));
    QQuickItem* imagePage = page(current())->property("page").value<QQuickItem*>();
    QQuickItem* box = find(imagePage, QStringLiteral("imageBox"));
    QQuickItem* content = find(imagePage, QStringLiteral("imageContent"));
    ASSERT_TRUE(imagePage && box && content);
    const auto zoom = [&] { return imagePage->property("zoom").toDouble(); };

    QPointingDevice touchpad(QStringLiteral("test touchpad"), 4242, QInputDevice::DeviceType::TouchPad,
                             QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 5, 0);
    const auto pinch = [&](QPointF at, std::initializer_list<double> steps) {
        const auto send = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent event(type, &touchpad, 2, at, at, window.mapToGlobal(at), value, {});
            QGuiApplication::sendEvent(&window, &event);
        };
        send(Qt::BeginNativeGesture, 0);
        for (const double step : steps)
            send(Qt::ZoomNativeGesture, step);
        send(Qt::EndNativeGesture, 0);
        test::drainEvents();
    };
    const QPointF at = box->mapToScene(QPointF(300, 200));
    const QPointF under = content->mapFromScene(at);
    pinch(at, {0.5, 0.5});
    EXPECT_NEAR(zoom(), 2.25, 0.01);
    const QPointF after = content->mapFromScene(at);
    EXPECT_NEAR(after.x(), under.x(), 0.5);
    EXPECT_NEAR(after.y(), under.y(), 0.5);
    pinch(at, {1, 1, 1});
    EXPECT_DOUBLE_EQ(zoom(), 6);
    pinch(at, {-0.9});
    EXPECT_NEAR(zoom(), 1, 0.01);
    pinch(at, {-0.5});
    EXPECT_DOUBLE_EQ(zoom(), 1);

    // The double click: the zoom passes through values in between on its way to 2.5.
    QVector<double> seen;
    const QPoint click = at.toPoint();
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, click);
    ASSERT_TRUE(runUntil([&] {
        seen.append(zoom());
        return zoom() == 2.5;
    }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double z) { return z > 1.01 && z < 2.49; }));
    const QPointF still = content->mapFromScene(at);
    EXPECT_NEAR(still.x(), under.x(), 0.5);
    EXPECT_NEAR(still.y(), under.y(), 0.5);
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    EXPECT_TRUE(frame()->property("chrome").toBool());
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, click);
    EXPECT_TRUE(runUntil([&] { return zoom() == 1; }));
    // Double clicks leave the bars alone; a single click hides them, and the picture's room eases
    // out to the window's edges rather than jumping.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    ASSERT_TRUE(frame()->property("chrome").toBool());
    const double top = box->y();
    ASSERT_GT(top, 10);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, click);
    QVector<double> tops;
    ASSERT_TRUE(runUntil([&] {
        tops.append(box->y());
        return box->y() < 0.5;
    }));
    EXPECT_FALSE(frame()->property("chrome").toBool());
    EXPECT_TRUE(std::any_of(tops.begin(), tops.end(), [&](double y) { return y > 1 && y < top - 1; }));
}

TEST_F(FileViewerWindowTest, CtrlCWithoutASelectionCopiesTheFile) {
    const QString text = make(QStringLiteral("notes.txt"), "First paragraph here.\n\nSecond one.");
    open({text}, text);
    QQuickItem* pieces = waitFor(QStringLiteral("textPieces"));
    ASSERT_NE(pieces, nullptr);
    ASSERT_TRUE(runUntil([&] { return pieces->property("count").toInt() == 2; }));
    QGuiApplication::clipboard()->clear();
    // A toast layer is on screen, as in the window.
    services.toasts.setHasLayer(true);

    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return services.toasts.message() == QStringLiteral("Copied notes.txt"); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

}

TEST_F(FileViewerWindowTest, OneFileHasAGripAndNoArrowsAndEscapeCloses) {
    const QString png = make(QStringLiteral("only.png"), test::picture(20, 20, "PNG"));
    open({png}, png);
    EXPECT_NE(find(viewer.get(), QStringLiteral("viewerGrip")), nullptr);
    EXPECT_EQ(find(viewer.get(), QStringLiteral("viewerStrip")), nullptr);
    EXPECT_FALSE(find(viewer.get(), QStringLiteral("viewerNext"))->isVisible());
    EXPECT_FALSE(find(viewer.get(), QStringLiteral("viewerPrevious"))->isVisible());
    QSignalSpy closed(viewer.get(), SIGNAL(closed()));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return closed.size() == 1; }));
}

TEST_F(FileViewerWindowTest, TheArrowsShowOnlyWhereThereIsAFileToGoTo) {
    const QString a = make(QStringLiteral("a.png"), test::picture(20, 20, "PNG"));
    const QString b = make(QStringLiteral("b.png"), test::picture(20, 20, "PNG"));
    open({a, b}, a);
    QQuickItem* next = find(viewer.get(), QStringLiteral("viewerNext"));
    QQuickItem* previous = find(viewer.get(), QStringLiteral("viewerPrevious"));
    ASSERT_TRUE(runUntil([&] { return next->isVisible() && !previous->isEnabled(); }));
    EXPECT_EQ(find(viewer.get(), QStringLiteral("viewerCounter"))->property("text").toString(), QStringLiteral("1 / 2"));
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return !next->isEnabled() && previous->isEnabled(); }));
    EXPECT_EQ(find(viewer.get(), QStringLiteral("viewerCounter"))->property("text").toString(), QStringLiteral("2 / 2"));
}

// A song among a folder's files shows the music player's track page, with no side arrows over
// its controls; the top bar offers to cast a song or video and to open anything else on a
// connected device.
TEST_F(FileViewerWindowTest, ASongShowsItsTrackPageAndTheTopBarOffersWhereElseEachFileGoes) {
    const QString png = make(QStringLiteral("a.png"), test::picture(20, 20, "PNG"));
    const QString song = make(QStringLiteral("b.mp3"), QByteArray(2048, '\0'));
    const QString text = make(QStringLiteral("c.txt"), "words");
    open({png, song, text}, png);
    QQuickItem* devices = find(viewer.get(), QStringLiteral("viewerDevices"));
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->property("tooltip").toString(), QStringLiteral("Open on connected device"));

    QTest::keyClick(&window, Qt::Key_Right);
    QQuickItem* track = waitFor(QStringLiteral("trackPage"));
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->isVisible());
    EXPECT_FALSE(visibleError());
    EXPECT_EQ(devices->property("tooltip").toString(), QStringLiteral("Cast"));
    EXPECT_FALSE(find(viewer.get(), QStringLiteral("viewerNext"))->property("shown").toBool());
    EXPECT_FALSE(find(viewer.get(), QStringLiteral("viewerPrevious"))->property("shown").toBool());

    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 2; }));
    EXPECT_EQ(devices->property("tooltip").toString(), QStringLiteral("Open on connected device"));
    EXPECT_TRUE(find(viewer.get(), QStringLiteral("viewerPrevious"))->property("shown").toBool());
}

TEST_F(FileViewerMusicTest, ClosingOnThePlayingSongFliesItsArtIntoTheMiniPlayer) {
    const QString song = make(QStringLiteral("b.mp3"), QByteArray(2048, '\0'));
    open({song}, song);
    ASSERT_TRUE(runUntil([&] { return music.playing(); }));
    // The art of the page the viewer shows now (a page it made before may still be on its way out).
    QQuickItem* art = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* shown = page(current()) ? page(current())->property("page").value<QQuickItem*>() : nullptr;
        return (art = find(shown, QStringLiteral("trackArt"))) && art->isVisible();
    }));
    const QRectF from = art->mapRectToScene(QRectF(0, 0, art->width(), art->height()));

    QTest::keyClick(&window, Qt::Key_Escape);
    QQuickItem* flight = find(overlay.get(), QStringLiteral("artFlight"));
    ASSERT_TRUE(flight);
    ASSERT_TRUE(runUntil([&] { return flight->property("flying").toBool(); }));
    EXPECT_EQ(art->opacity(), 0) << "the viewer's art is handed over, not shown twice";
    QQuickItem* flying = find(flight, QStringLiteral("flyingArt"));
    ASSERT_TRUE(flying);
    EXPECT_EQ(flying->property("path").toString(), song);
    const QPointF origin = flight->mapToScene(QPointF(0, 0));
    EXPECT_EQ(flight->property("startRect").toRectF().translated(origin), from);
    // It lands on the bar's art where the bar comes to rest, which waits for it hidden.
    const QRectF bar = music.miniRect();
    EXPECT_EQ(flight->property("endRect").toRectF().translated(origin), QRectF(bar.x() + 12, bar.y() + 12, 48, 48));
    QQuickItem* miniArt = find(overlay.get(), QStringLiteral("miniArt"));
    ASSERT_TRUE(miniArt);
    EXPECT_EQ(miniArt->opacity(), 0);
    ASSERT_TRUE(runUntil([&] { return !flight->property("flying").toBool(); }));
    EXPECT_EQ(miniArt->opacity(), 1);
    EXPECT_TRUE(miniArt->isVisible()) << "the bar shows once the viewer has gone";
}

// A song another device handed over plays in the music player, with its track page, from the
// handed place and speed; the sender hears it started only once it runs.
TEST_F(FileViewerMusicTest, AHandedOverSongCarriesOnInTheMusicPlayer) {
    const QString song = make(QStringLiteral("b.mp3"), QByteArray(2048, '\0'));
    open({}, song,
         {{QStringLiteral("local"), false},
          {QStringLiteral("playback"), QVariantMap{{QStringLiteral("positionMs"), 42'000}, {QStringLiteral("speed"), 1.25},
                                                   {QStringLiteral("autoplay"), true}}}});
    QSignalSpy started(viewer.get(), SIGNAL(playbackStarted()));
    QSignalSpy failed(viewer.get(), SIGNAL(playbackFailed(QString)));
    ASSERT_TRUE(runUntil([&] { return music.playing() && music.currentPath() == song; }));
    EXPECT_EQ(music.queue(), QStringList{song});
    EXPECT_EQ(players.last().position(), std::chrono::seconds(42));
    EXPECT_DOUBLE_EQ(players.last().speed(), 1.25);
    EXPECT_EQ(started.count(), 0);
    players.now += std::chrono::seconds(1);
    ASSERT_TRUE(runUntil([&] { return started.count() == 1; })) << (failed.isEmpty() ? "" : failed.at(0).at(0).toString().toStdString());
    QQuickItem* track = waitFor(QStringLiteral("trackPage"));
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->isVisible());
    EXPECT_EQ(find(viewer.get(), QStringLiteral("cinemaVideo")), nullptr);
}

TEST_F(FileViewerMusicTest, ClosingOnAPausedSongFliesNothing) {
    const QString song = make(QStringLiteral("b.mp3"), QByteArray(2048, '\0'));
    open({song}, song);
    ASSERT_TRUE(runUntil([&] { return music.playing(); }));
    music.toggle();
    ASSERT_TRUE(runUntil([&] { return !music.playing(); }));
    QTest::keyClick(&window, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_FALSE(find(overlay.get(), QStringLiteral("artFlight"))->property("flying").toBool());
    EXPECT_EQ(find(page(current())->property("page").value<QQuickItem*>(), QStringLiteral("trackArt"))->opacity(), 1);
}

// "Go to page" takes a page of the document and nothing else.
TEST_F(FileViewerWindowTest, GoToPageTakesOnlyAPageOfTheDocument) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Viewers/VelkGoToPageSheet.qml")));
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{QStringLiteral("pages"), 12}, {QStringLiteral("page"), 3}}));
    ASSERT_NE(sheet, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(sheet->property("subtitle").toString(), QStringLiteral("12 pages"));
    QObject* field = sheet->property("field").value<QObject*>();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("3"));
    for (const auto& [typed, chosen] : QList<std::pair<QString, int>>{{"12", 12}, {"13", 0}, {"0", 0}, {"", 0}, {"1", 1}}) {
        field->setProperty("text", typed);
        EXPECT_EQ(sheet->property("chosen").toInt(), chosen) << typed.toStdString();
    }
}

// A vertical drag on a page pulls the viewer only when the page has no use for it: down from a
// document's top or over a picture closes it, up where the document cannot move opens the info
// sheet; a zoomed page, or a document that scrolls under the drag, keeps it.
TEST_F(FileViewerWindowTest, AVerticalDragClosesOrShowsTheInfoOnlyWhereThePageCannotUseIt) {
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(test::writePdf(pdf, 3));
    const QString png = make(QStringLiteral("a.png"), test::picture(64, 48, "PNG"));
    QByteArray lines;
    for (int i = 0; i < 400; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    const QString text = make(QStringLiteral("long.log"), lines);
    const QString code = make(QStringLiteral("short.py"), "print('hi')\n");
    const QString zip = make(QStringLiteral("b.zip"), test::archiveOf(ARCHIVE_FORMAT_ZIP, false, {{"a.txt", "hello"}}));
    const QString apk = make(QStringLiteral("c.apk"), "not a package");
    const QString odd = make(QStringLiteral("d.xyz"), "?");
    // Beside the text, clear of its selectable lines.
    const auto drag = [&](double dy, int x) {
        const QPoint from(x, dy > 0 ? 250 : 500);
        QTest::mousePress(&window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(&window, from + QPoint(0, int(dy * step / 12)), 16);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, from + QPoint(0, int(dy)), 16);
        test::drainEvents();
    };
    const auto toEnd = [](QQuickItem* pages) {
        QMetaObject::invokeMethod(pages, "positionViewAtEnd");
        test::drainEvents();
        const auto value = [&](const char* name) { return pages->property(name).toDouble(); };
        pages->setProperty("contentY", value("originY") + value("contentHeight") + value("bottomMargin") - pages->height());
    };
    struct Case {
        const char* name;
        QString file;
        const char* content;
        std::function<void(QQuickItem* pages)> before;
        double dy;
        bool closes, sheetOpens, scrolls;
        int x = 500;
    };
    const Case cases[] = {
        {"down from the top", pdf, "pdfPages", nullptr, 200, true, false, false},
        {"up at the end", pdf, "pdfPages", toEnd, -260, false, true, false},
        {"down in the middle", pdf, "pdfPages", [](QQuickItem* pages) { pages->setProperty("contentY", 900); }, 200, false, false, true},
        {"down while zoomed", pdf, "pdfPages", [&](QQuickItem*) { QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier); },
         200, false, false, false},
        {"down over a picture", png, "imageFull", nullptr, 200, true, false, false},
        {"up in a text's middle", text, "textPieces", [](QQuickItem* pages) { pages->setProperty("contentY", 600); },
         -260, false, false, true, 40},
        {"down from a text's top", text, "textPieces", nullptr, 200, true, false, false, 40},
        {"up at a text's end", text, "textPieces", toEnd, -260, false, true, false, 40},
        {"down over code", code, "codeLines", nullptr, 200, true, false, false},
        {"up over code", code, "codeLines", nullptr, -260, false, true, false},
        {"down over an archive", zip, "archiveEntries", nullptr, 200, true, false, false},
        {"down over a package it cannot read", apk, "packageUnread", nullptr, 200, true, false, false},
        {"up over a file it cannot show", odd, "previewError", nullptr, -260, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({c.file}, c.file);
        QQuickItem* content = nullptr;
        // The page on screen: one the host replaced may linger until deferred deletes run.
        ASSERT_TRUE(runUntil([&] { return (content = find(shownPage(), QString::fromLatin1(c.content))) != nullptr && content->isVisible(); }, 20'000));
        const bool scrolls = QByteArray(c.content) == "pdfPages" || QByteArray(c.content) == "textPieces";
        QQuickItem* pages = scrolls ? content : nullptr;
        if (c.file == pdf) {
            ASSERT_TRUE(runUntil([&] { return pages->property("count").toInt() == 3; }, 20'000));
        }
        if (pages) {
            ASSERT_TRUE(runUntil([&] { return pages->property("contentHeight").toDouble() > pages->height() + 600; }, 20'000));
        }
        // The text's header grows once the file's facts are read, which moves the list under a
        // drag begun before: let it settle first.
        if (c.file == text)
            QTest::qWait(300);
        if (c.before)
            c.before(pages);
        test::drainEvents();
        const double startY = pages ? pages->property("contentY").toDouble() : 0;
        QSignalSpy closing(viewer.get(), SIGNAL(closingStarted(QString)));
        drag(c.dy, c.x);
        QQuickItem* sheet = find(viewer.get(), QStringLiteral("viewerSheet"));
        if (c.sheetOpens) {
            EXPECT_TRUE(runUntil([&] { return sheet->property("value").toDouble() == 1.0; }));
        } else {
            EXPECT_EQ(sheet->property("value").toDouble(), 0.0);
        }
        EXPECT_EQ(closing.size(), c.closes ? 1 : 0);
        if (!c.closes) {
            EXPECT_TRUE(runUntil([&] { return viewer->property("pull").toPointF() == QPointF(0, 0); }));
        }
        if (pages) {
            EXPECT_EQ(std::abs(pages->property("contentY").toDouble() - startY) > 50, c.scrolls) << startY;
        }
    }
}

// A PDF keeps its zoom while the viewer shows another file: paged back to, it is still zoomed and
// paging stays locked, so a sideways pan of it pans.
TEST_F(FileViewerWindowTest, PagingBackToAZoomedPdfLocksPagingAgain) {
    const QString pdf = dir.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(test::writePdf(pdf, 2));
    const QString png = make(QStringLiteral("b.png"), test::picture(64, 48, "PNG"));
    open({pdf, png}, pdf);
    ASSERT_TRUE(runUntil([&] { return find(shownPage(), QStringLiteral("pdfPages")) != nullptr; }, 20'000));
    QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
    ASSERT_TRUE(frame()->property("locked").toBool());
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 1; }));
    EXPECT_FALSE(frame()->property("locked").toBool());
    QTest::keyClick(&window, Qt::Key_Left);
    ASSERT_TRUE(runUntil([&] { return current() == 0; }));
    EXPECT_TRUE(runUntil([&] { return frame()->property("locked").toBool(); }));
    EXPECT_GT(shownPage()->property("zoom").toDouble(), 1.01);
}

// Behind a picture the opener stays in sight through a light veil that fades as the page is
// pulled; a document is read on a background of its own.
TEST_F(FileViewerWindowTest, APictureLiesOverALightVeilAndADocumentOnItsOwnBackground) {
    const QString png = make(QStringLiteral("a.png"), test::picture(64, 48, "PNG"));
    const QString text = make(QStringLiteral("b.txt"), "words");
    open({png, text}, png);
    QQuickItem* backdrop = find(viewer.get(), QStringLiteral("viewerBackdrop"));
    ASSERT_NE(backdrop, nullptr);
    EXPECT_NEAR(backdrop->opacity(), 0.28, 1e-6);
    EXPECT_FALSE(find(page(0), QStringLiteral("viewerDocumentBox"))->isVisible());
    viewer->setProperty("pull", QPointF(0, 160));
    EXPECT_NEAR(backdrop->opacity(), 0.28 * (1 - 1.3 * 0.5), 1e-6);
    viewer->setProperty("pull", QPointF(0, 0));
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return current() == 1 && page(1); }));
    EXPECT_TRUE(find(page(1), QStringLiteral("viewerDocumentBox"))->isVisible());
}

// The PDF's arrows glide to the next page rather than jump, and land where it begins; two
// fingers spread over the document zoom it (which stops paging) and never pull the viewer.
TEST_F(FileViewerWindowTest, ThePdfGlidesToItsNextPageAndZoomsUnderTwoFingers) {
    const QString pdf = dir.filePath(QStringLiteral("three.pdf"));
    ASSERT_TRUE(test::writePdf(pdf, 3));
    open({pdf}, pdf);
    QQuickItem* pages = nullptr;
    ASSERT_TRUE(runUntil([&] { return (pages = find(shownPage(), QStringLiteral("pdfPages"))) != nullptr; }, 20'000));
    ASSERT_TRUE(runUntil([&] { return pages->property("count").toInt() == 3; }, 20'000));
    QQuickItem* button = find(shownPage(), QStringLiteral("pdfPageButton"));
    ASSERT_TRUE(runUntil([&] { return find(shownPage(), QStringLiteral("pdfNext"))->property("actionable").toBool(); }));

    QMetaObject::invokeMethod(find(shownPage(), QStringLiteral("pdfNext")), "clicked");
    EXPECT_LT(pages->property("contentY").toDouble(), 100) << "moved at once";
    ASSERT_TRUE(runUntil([&] { return button->property("text").toString() == QStringLiteral("Page 2 of 3"); }, 2'000));
    QQuickItem* second = find(pages, QStringLiteral("pdfPage1"));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(runUntil([&] { return std::abs(second->mapToItem(pages, QPointF(0, 0)).y()) < 0.5; }, 2'000))
        << second->mapToItem(pages, QPointF(0, 0)).y();

    QPointingDevice* touch = QTest::createTouchDevice();
    QSignalSpy closing(viewer.get(), SIGNAL(closingStarted(QString)));
    // Fingers spread over several frames, as a hand does: the window folds all moves that come
    // within one frame into one, and a pinch measures from the first move it sees, so moves sent
    // all at once would be measured from wherever the first frame found the fingers.
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    QTest::touchEvent(&window, touch).press(0, QPoint(480, 340)).press(1, QPoint(520, 380));
    for (int step = 1; step <= 10; ++step) {
        QTest::touchEvent(&window, touch).move(0, QPoint(480 - 8 * step, 340 - 8 * step)).move(1, QPoint(520 + 8 * step, 380 + 8 * step));
        frames.wait(250);
    }
    QTest::touchEvent(&window, touch).release(0, QPoint(400, 260)).release(1, QPoint(600, 460));
    test::drainEvents();
    EXPECT_GT(shownPage()->property("zoom").toDouble(), 1.5);
    EXPECT_TRUE(frame()->property("locked").toBool());
    EXPECT_EQ(closing.size(), 0);
    EXPECT_EQ(viewer->property("pull").toPointF(), QPointF(0, 0));
}


} // namespace

// A video and a PDF opened from their tiles start from the tile's picture in its shape: the
// video's poster where the player will put the picture, the PDF's first page where the document
// will draw it, until it has.
TEST_F(FileViewerWindowTest, AVideoAndAPdfStartFromTheOpenersPictureInItsShape) {
    const QString picture = make(QStringLiteral("handed.png"), test::picture(160, 90, "PNG"));
    const QString pictureUrl = QUrl::fromLocalFile(picture).toString();

    // The video page as the viewer hosts it, on a page that is not live: no player is made.
    const QString video = make(QStringLiteral("clip.mp4"), "not a film");
    QQmlComponent videoComponent(&engine);
    videoComponent.setData("import QtQuick\nimport Parvolan.Video\n"
                           "Item { id: root; width: 1000; height: 720\n"
                           "  property string path\n property string thumbnail\n property real aspectRatio\n"
                           "  property bool settled: true\n"
                           "  QtObject { id: host; property bool live: false; property bool warm: false\n"
                           "    property bool current: true; property var viewer: null; property real safeTop: 0\n"
                           "    property real insetTop: 72; property real insetBottom: 30; property var playback: ({})\n"
                           "    property string thumbnail: root.thumbnail; property real aspectRatio: root.aspectRatio\n"
                           "    property bool settled: root.settled }\n"
                           "  VelkVideoPage { anchors.fill: parent; path: root.path; host: host } }\n",
                           QUrl(QStringLiteral("file:///videoHost.qml")));
    ASSERT_TRUE(videoComponent.isReady()) << videoComponent.errorString().toStdString();
    const auto videoPage = [&](double aspect, bool settled) {
        QObject* made = videoComponent.createWithInitialProperties(
            {{QStringLiteral("path"), video}, {QStringLiteral("thumbnail"), pictureUrl},
             {QStringLiteral("aspectRatio"), aspect}, {QStringLiteral("settled"), settled}});
        auto* item = qobject_cast<QQuickItem*>(made);
        item->setParentItem(window.contentItem());
        return std::unique_ptr<QQuickItem>(item);
    };
    // Centred across the whole width, between the bars the player keeps over its picture.
    const double room = 720 - 72 - 30;
    const auto inItsShape = [&](QQuickItem* poster) {
        EXPECT_NEAR(poster->width() / poster->height(), 16.0 / 9.0, 0.01);
        EXPECT_NEAR(poster->width(), std::min(1000.0, room * 16 / 9), 0.5);
        EXPECT_NEAR(poster->y() + poster->height() / 2, 72 + room / 2, 0.5);
    };
    {
        std::unique_ptr<QQuickItem> shown = videoPage(16.0 / 9.0, false);
        QQuickItem* poster = find(shown.get(), QStringLiteral("videoPoster"));
        ASSERT_NE(poster, nullptr);
        QQuickItem* handed = find(poster, QStringLiteral("videoHandedPoster"));
        ASSERT_NE(handed, nullptr);
        EXPECT_EQ(handed->property("source").toString(), pictureUrl);
        EXPECT_TRUE(handed->isVisible());
        EXPECT_EQ(handed->property("fillMode").toInt(), 2) << "it covers its shape";
        inItsShape(poster);
    }
    {
        // No shape handed over: the poster's own, taken only once the viewer has come in.
        std::unique_ptr<QQuickItem> shown = videoPage(0, false);
        QQuickItem* poster = find(shown.get(), QStringLiteral("videoPoster"));
        QQuickItem* handed = find(poster, QStringLiteral("videoHandedPoster"));
        ASSERT_TRUE(runUntil([&] { return handed->property("status").toInt() == 1; }));
        test::drainEvents();
        EXPECT_EQ(poster->height(), room) << "the whole room while the viewer comes in";
        shown->setProperty("settled", true);
        inItsShape(poster);
    }

    const QString pdf = dir.filePath(QStringLiteral("doc.pdf"));
    ASSERT_TRUE(test::writePdf(pdf, 2));
    open({pdf}, pdf, {{QStringLiteral("thumbnail"), pictureUrl}, {QStringLiteral("aspectRatio"), 0.5}});
    QQuickItem* cover = waitFor(QStringLiteral("pdfCover"));
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(find(cover, QStringLiteral("pdfCoverPicture"))->property("source").toString(), pictureUrl);
    EXPECT_NEAR(cover->y(), 10, 0.5);
    EXPECT_NEAR(cover->height(), cover->width() / 0.5, 0.5) << "in the opener's shape while the document is read";
    // Once drawn, the document's first page takes the cover's place, and the cover fades.
    QQuickItem* first = waitFor(QStringLiteral("pdfPage0"), 20'000);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runUntil([&] { return first->property("status").toInt() == 1; }, 20'000));
    const QRectF drawn(first->mapToItem(cover->parentItem(), QPointF(0, 0)), first->size());
    EXPECT_NEAR(cover->x(), drawn.x(), 0.5);
    EXPECT_NEAR(cover->y(), drawn.y(), 0.5);
    EXPECT_NEAR(cover->height(), drawn.height(), 0.5);
    ASSERT_TRUE(runUntil([&] { return !cover->isVisible(); }, 5'000));
}
