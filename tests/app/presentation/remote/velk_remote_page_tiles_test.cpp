// A connected device's folder on its page: its tiles (marks, peeks, counts, only those on screen),
// drops and uploads onto it, pastes into it, and the flights of its folders and pictures.

#include "tests/app/presentation/remote/velk_remote_page_fixture.h"

using namespace parvolan;
using namespace parvolan::test;


// The tiles of a device's folder: a video carries its play mark, a chosen tile its check, a
// folder tile its count and the fan of its newest pictures, asked of the device and with its
// hidden files left out, on a card in the folders' colour; a hovered tile lifts and a pressed
// one gives; the view button shows the layout in use; the Menu key opens the chosen item's menu.
TEST_F(VelkRemotePageTest, TilesMarkVideosAndTheChosenAndFolderTilesPeekAndCount) {
    put(m_root + "/clip.mp4", "film");
    const PageDevice device(m_client, true);

    test::QtWarningCapture qml;
    qml.start();
    {
        PageWindow shown(QSize(1200, 800));
        QQuickWindow& window = shown.window;
        ASSERT_TRUE(shown.show(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Remote
            Item {
                width: 1200; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent }
                VelkOverlayHost { anchors.fill: parent }
            })"));
        auto* page = shown.root->property("page").value<QQuickItem*>();
        page->setProperty("fingerprint", m_client->fingerprint());
        const std::function<QQuickItem*(QQuickItem*, const QString&)> below = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = below(child, name))
                    return found;
            }
            return nullptr;
        };
        const auto find = [&](const QString& name) { return below(window.contentItem(), name); };
        const auto shows = [&](const QString& item, const QString& mark) {
            QQuickItem* tile = find(item);
            QQuickItem* found = tile ? below(tile, mark) : nullptr;
            return found && found->isVisible();
        };

        ASSERT_TRUE(runUntil([&] { return find("remoteItem:files:clip.mp4") && find("remoteItem:folders:Trip"); }));
        EXPECT_TRUE(shows("remoteItem:files:clip.mp4", "playMark"));
        EXPECT_FALSE(shows("remoteItem:files:report.pdf", "playMark"));
        EXPECT_TRUE(below(find("remoteItem:files:report.pdf"), "moreButton"));

        ASSERT_TRUE(runUntil([&] {
            QQuickItem* line = below(find("remoteItem:folders:Trip"), "remoteItemLine");
            return line && line->property("text").toString().endsWith(" items");
        }));
        QQuickItem* peek = below(find("remoteItem:folders:Trip"), "remotePeek");
        ASSERT_TRUE(peek);
        ASSERT_TRUE(runUntil([&] { return !peek->property("entries").toList().isEmpty(); }));
        QStringList peeked;
        for (const QVariant& entry : peek->property("entries").toList())
            peeked.append(entry.toMap().value("path").toString());
        EXPECT_EQ(peeked, QStringList{"/Trip/a.jpg"});
        // With pictures fanned over its art the folder's card takes the folders' warm colour.
        QQuickItem* folderFace = below(find("remoteItem:folders:Trip"), "remoteFolderFace");
        ASSERT_TRUE(folderFace);
        EXPECT_EQ(folderFace->property("base").value<QColor>(),
                  find("remoteItem:folders:Trip")->property("folderTint").value<QColor>());

        // A hovered tile rises by 2/200 of its height; a press makes it give.
        QQuickItem* clip = find("remoteItem:files:clip.mp4");
        const QPoint onClip = clip->mapToScene(QPointF(clip->width() / 2, 40)).toPoint();
        QTest::mouseMove(&window, onClip);
        ASSERT_TRUE(runUntil([&] { return clip->property("lift").toDouble() == clip->height() * 2 / 200; }));
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, onClip);
        QQuickItem* press = below(clip, "remotePress");
        ASSERT_TRUE(press);
        EXPECT_TRUE(press->property("pressed").toBool());
        EXPECT_DOUBLE_EQ(press->property("pressedScale").toDouble(), 0.985);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, onClip);
        EXPECT_FALSE(press->property("pressed").toBool());
        QTest::mouseMove(&window, QPoint(2, 2));
        ASSERT_TRUE(runUntil([&] { return clip->property("lift").toDouble() == 0; }));

        // The view button shows the layout in use and opens the view's choices.
        QQuickItem* chip = find("remoteViewChip");
        ASSERT_TRUE(chip && chip->isVisible());
        EXPECT_EQ(chip->width(), 36);
        QQuickItem* view = find("remoteView");
        ASSERT_TRUE(view);
        EXPECT_GE(view->width(), 36);
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint());
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).contains("as List"); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).isEmpty(); }));
        // At the root the device is drawn, as its own face or as the glyph of a device.
        const auto visibleNamed = [&](const QString& name) { QQuickItem* found = find(name); return found && found->isVisible(); };
        EXPECT_TRUE(visibleNamed("remoteDeviceFace") || visibleNamed("remoteDeviceGlyph"));

        EXPECT_FALSE(shows("remoteItem:files:report.pdf", "entryCheck"));
        QMetaObject::invokeMethod(page, "select", Q_ARG(QVariant, QStringLiteral("/report.pdf")), Q_ARG(QVariant, 0));
        ASSERT_TRUE(runUntil([&] { return shows("remoteItem:files:report.pdf", "entryCheck"); }));
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        page->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_Menu);
        ASSERT_TRUE(runUntil([&] { return menuLabels(window.contentItem()).contains("Download to this computer"); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

// Reading everything again (the link came back, the device's space was cleaned) drops what its
// folder tiles peeked, which are otherwise kept a while.
TEST_F(VelkRemotePageTest, ReadingEverythingAgainDropsWhatTheFolderTilesPeeked) {
    open(m_client);
    auto* peeker = qobject_cast<FolderPeeker*>(m_folder->peeker());
    ASSERT_TRUE(peeker);
    const auto peeked = [&] {
        QStringList paths;
        for (const LocalEntry& entry : await(peeker->of("/Trip")))
            paths.append(entry.path);
        return paths;
    };
    EXPECT_EQ(peeked(), QStringList{"/Trip/a.jpg"});
    put(m_root + "/Trip/sea.png", "sea");
    EXPECT_EQ(peeked(), QStringList{"/Trip/a.jpg"}) << "kept";
    m_folder->refresh();
    EXPECT_EQ(peeked().size(), 2);
}

// A large folder: the page makes only the tiles in sight, packs them as the grid wraps (five
// folders or four files across 1144 pixels), reaches the last file by scrolling, and a tile set
// aside for reuse holds no name and asks for no picture.
TEST_F(VelkRemotePageTest, ALargeFolderMakesOnlyTheTilesOnScreen) {
    for (int i = 0; i < 7; ++i)
        QDir().mkpath(m_root + QStringLiteral("/Many/dir%1").arg(i));
    for (int i = 0; i < 400; ++i)
        put(m_root + QStringLiteral("/Many/photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "x");
    const PageDevice device(m_client, true);

    test::QtWarningCapture qml;
    qml.start();
    {
        PageWindow shown(QSize(1200, 800));
        QQuickWindow& window = shown.window;
        ASSERT_TRUE(shown.show(R"(
            import QtQuick
            import Parvolan.Remote
            Item {
                width: 1200; height: 800
                property alias page: page
                VelkRemoteFilesPage { id: page; anchors.fill: parent; path: "/Many" }
            })"));
        auto* page = shown.root->property("page").value<QQuickItem*>();
        page->setProperty("fingerprint", m_client->fingerprint());

        const std::function<void(QQuickItem*, std::vector<QQuickItem*>&)> collect = [&](QQuickItem* item, std::vector<QQuickItem*>& out) {
            for (QQuickItem* child : item->childItems()) {
                if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkRemoteItem"))
                    out.push_back(child);
                collect(child, out);
            }
        };
        const auto tiles = [&] {
            std::vector<QQuickItem*> out;
            collect(window.contentItem(), out);
            return out;
        };
        const auto named = [&](const QString& prefix) {
            std::vector<QQuickItem*> out;
            for (QQuickItem* tile : tiles())
                if (tile->objectName().startsWith(prefix) && tile->isVisible())
                    out.push_back(tile);
            return out;
        };
        const auto top = [&](QQuickItem* item) { return item->mapToItem(window.contentItem(), QPointF(0, 0)).y(); };
        const auto perRow = [&](const std::vector<QQuickItem*>& row) {
            return std::count_if(row.begin(), row.end(), [&](QQuickItem* tile) { return std::abs(top(tile) - top(row.front())) < 0.5; });
        };
        ASSERT_TRUE(runUntil([&] { return named("remoteItem:files:").size() >= 4; }));
        // The device has no picture of these files: once it said so, a tile shows its kind.
        QQuickItem* photo = named("remoteItem:files:").front();
        QQuickItem* picture = nullptr;
        QQuickItem* kindTile = nullptr;
        for (QQuickItem* child : photo->findChildren<QQuickItem*>()) {
            if (child->inherits("QQuickImage"))
                picture = child;
            else if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkKindTile"))
                kindTile = child;
        }
        ASSERT_TRUE(picture && kindTile);
        ASSERT_TRUE(runUntil([&] { return picture->property("status").toInt() == 1; }, 10'000));
        EXPECT_TRUE(kindTile->isVisible());
        EXPECT_FALSE(picture->isVisible());

        // Seven folders wrap after five, the files after four; far fewer than 400 tiles exist.
        const std::vector<QQuickItem*> folders = named("remoteItem:folders:");
        ASSERT_EQ(folders.size(), 7u);
        EXPECT_EQ(perRow(folders), 5);
        const std::vector<QQuickItem*> files = named("remoteItem:files:");
        EXPECT_EQ(perRow(files), 4);
        EXPECT_LT(tiles().size(), 120u);
        auto* title = page->findChild<QQuickItem*>("remoteTitle");
        ASSERT_TRUE(title);
        EXPECT_GE(top(title), 0);

        // The last file comes into sight at the end of the list.
        const QVariantList sections = page->property("sections").toList();
        ASSERT_FALSE(sections.isEmpty());
        const QVariantList items = sections.last().toMap().value("items").toList();
        ASSERT_EQ(items.size(), 400);
        const QString last = "remoteItem:files:" + items.last().toMap().value("name").toString();
        QQuickItem* list = page->findChild<QQuickItem*>("remoteItems");
        ASSERT_TRUE(list);
        ASSERT_TRUE(runUntil([&] {
            list->setProperty("contentY", list->property("originY").toReal() + list->property("contentHeight").toReal() - list->height());
            return !named(last).empty();
        }));
        EXPECT_LT(tiles().size(), 120u);
        // A tile waiting for reuse neither names an item nor keeps asking for its picture.
        int waiting = 0;
        for (QQuickItem* tile : tiles()) {
            if (tile->property("shown").toBool())
                continue;
            ++waiting;
            EXPECT_TRUE(tile->objectName().isEmpty());
            for (QQuickItem* image : tile->findChildren<QQuickItem*>()) {
                if (image->inherits("QQuickImage")) {
                    EXPECT_TRUE(image->property("source").toUrl().isEmpty()) << tile->property("modelData").toMap().value("name").toString().toStdString();
                }
            }
        }
        // The jump to the end set rows aside, so the check above met some.
        EXPECT_GT(waiting, 0);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

// Files of this computer held over a device's folder: a veil says where a drop sends them, and
// the drop uploads them; files dragged out of a device's page are no upload and raise no veil,
// nor does a device that only lets this computer read.
TEST_F(VelkRemotePageTest, FilesHeldOverAFolderShowWhereADropSendsThemAndTheDropUploadsThem) {
    put(m_local + "/held.txt", "held");
    QMimeData held;
    held.setUrls({QUrl::fromLocalFile(m_local + "/held.txt")});
    QMimeData promised;
    promised.setUrls({QUrl::fromLocalFile(m_local + "/held.txt")});
    promised.setData("application/x-parvolan-promised-files", "[]");
    for (const PeerPermission permission : {PeerPermission::edit, PeerPermission::read}) {
        SCOPED_TRACE(permission == PeerPermission::edit ? "edit" : "read");
        const PageDevice device(permission == PeerPermission::edit ? paired(PeerPermission::edit) : m_client, true);
        test::QtWarningCapture qml;
        qml.start();
        {
            PageWindow shown(QSize(1000, 700));
            ASSERT_TRUE(shown.show(R"(
                import QtQuick
                import Parvolan.Kit
                import Parvolan.Remote
                Item {
                    width: 1000; height: 700
                    property alias page: page
                    VelkRemoteFilesPage { id: page; anchors.fill: parent }
                    VelkOverlayHost { anchors.fill: parent }
                })"));
            auto* page = shown.root->property("page").value<QQuickItem*>();
            page->setProperty("fingerprint", m_client->fingerprint());
            QQuickItem* veil = page->findChild<QQuickItem*>("remoteDropVeil");
            ASSERT_TRUE(veil);
            const std::function<bool(QQuickItem*)> holdsReport = [&](QQuickItem* item) {
                for (QQuickItem* child : item->childItems())
                    if (child->objectName() == QLatin1String("remoteItem:files:report.pdf") || holdsReport(child))
                        return true;
                return false;
            };
            ASSERT_TRUE(runUntil([&] { return holdsReport(page); }));
            const QPoint centre(500, 400);
            const auto holdOver = [&](QMimeData& mime) {
                QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&shown.window, &enter);
                QDragMoveEvent move(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&shown.window, &move);
                test::drainEvents();
            };
            const auto leave = [&] {
                QDragLeaveEvent left;
                QCoreApplication::sendEvent(&shown.window, &left);
                test::drainEvents();
            };
            holdOver(promised);
            EXPECT_FALSE(veil->isVisible()) << "a device's own files dragged back";
            leave();
            holdOver(held);
            if (permission == PeerPermission::read) {
                EXPECT_FALSE(veil->isVisible());
                leave();
                continue;
            }
            ASSERT_TRUE(veil->isVisible());
            EXPECT_EQ(veil->findChild<QQuickItem*>("remoteDropWords")->property("text").toString(), "Drop to upload to dev-b");
            QDropEvent dropped(QPointF(centre), Qt::CopyAction, &held, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&shown.window, &dropped);
            EXPECT_TRUE(runUntil([&] { return QFile::exists(m_root + "/held.txt"); }));
            EXPECT_FALSE(veil->isVisible());
            test::drainEvents();
        }
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(VelkRemotePageTest, AnUploadShowsItsLineOneAtATimeAndLandsInTheFolder) {
    open(paired(PeerPermission::edit));
    put(m_local + "/first.txt", "first");
    put(m_local + "/second.txt", "second");
    m_folder->upload({m_local + "/first.txt"});
    ASSERT_TRUE(m_folder->sending());
    EXPECT_TRUE(m_folder->sendingText().startsWith("Uploading first.txt to dev-b"));
    // A second upload while one runs starts nothing.
    m_folder->upload({m_local + "/second.txt"});
    ASSERT_TRUE(runUntil([this] { return !m_folder->sending(); }));
    EXPECT_EQ(m_folder->sendingText(), "");
    EXPECT_TRUE(QFile::exists(m_root + "/first.txt"));
    EXPECT_FALSE(QFile::exists(m_root + "/second.txt"));
    ASSERT_TRUE(runUntil([this] { return pathsIn(m_folder->items()).contains("/first.txt"); }));
}

TEST_F(VelkRemotePageTest, AStoppedUploadLeavesNoFileUnderItsName) {
    open(paired(PeerPermission::edit));
    put(m_local + "/big.bin", QByteArray(8 * 1024 * 1024, 'b'));
    m_folder->upload({m_local + "/big.bin"});
    ASSERT_TRUE(m_folder->sending());
    m_folder->stopSending();
    EXPECT_TRUE(m_folder->sendingStopping());
    ASSERT_TRUE(runUntil([this] { return !m_folder->sending(); }));
    EXPECT_FALSE(QFile::exists(m_root + "/big.bin"));
}

TEST_F(VelkRemotePageTest, FilesCopiedOnThisComputerArePastedIntoTheDeviceFolder) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    QStringList held;
    // Text copied on this computer: the host writes it into the folder the paste asks for.
    QString copiedText;
    QStringList pasteFolders;
    // What the host says when the clipboard's content did not come or could not be saved.
    QString hostError;
    QString hostReason;
    host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("readFiles")) {
            result.success(QVariant(held));
        } else if (call.method == QLatin1String("copyInto")) {
            const QString folder = call.arguments.toMap().value("folder").toString();
            pasteFolders.append(folder);
            if (!hostError.isEmpty()) {
                result.error(hostError, hostReason);
                return;
            }
            if (copiedText.isEmpty()) {
                result.success(QVariant(QStringList()));
                return;
            }
            put(folder + "/Pasted text.txt", copiedText.toUtf8());
            // A path outside the folder asked for is never taken.
            result.success(QVariant(QStringList{folder + "/Pasted text.txt", m_local + "/elsewhere.txt"}));
        } else {
            result.success();
        }
    });
    PlatformChannels::install(&messenger.libraryEnd());
    open(paired(PeerPermission::edit));
    m_folder->setPath("/Trip");
    ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    // Nothing copied: nothing is sent.
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return !m_folder->busy(); }));
    EXPECT_EQ(m_toasts.message(), "Nothing to paste. Copy files first.");
    // Something copied that could not be read is not "nothing": it says so, in the host's words
    // when it has some.
    hostError = QStringLiteral("unreadable");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message() == "Could not read what was copied" && !m_folder->busy(); }));
    hostError = QStringLiteral("not_saved");
    hostReason = QStringLiteral("No space left on device");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return m_toasts.message() == "No space left on device" && !m_folder->busy(); }));
    hostError.clear();
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(pasteFolders.last()); })) << "its folder is gone too";
    // Text copied: it arrives as a file, and the folder it went through is gone.
    put(m_local + "/elsewhere.txt", "not this");
    copiedText = QStringLiteral("a note");
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_root + "/Trip/Pasted text.txt") && !m_folder->busy(); }));
    EXPECT_FALSE(QFile::exists(m_root + "/Trip/elsewhere.txt"));
    ASSERT_EQ(pasteFolders.size(), 4);
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(pasteFolders.last()); }));
    copiedText.clear();
    put(m_local + "/notes.txt", "notes");
    held = {m_local + "/notes.txt"};
    m_folder->paste(false);
    ASSERT_TRUE(runUntil([this] { return QFile::exists(m_root + "/Trip/notes.txt") && !m_folder->busy(); }));
    PlatformChannels::install(nullptr);
    QFile arrived(m_root + "/Trip/notes.txt");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "notes");
}

// The device's pages in the window, as a person walks them: a folder opened from its tile flies
// its peek's faces onto its files' tiles and back again, a folder with nothing to fan flies its
// art into its page's heading, and a picture opened from its tile flies into the viewer.
TEST_F(VelkRemotePageTest, ADevicesFoldersAndPicturesFlyWhereTheyOpen) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(m_root + "/photo.png"));
    ASSERT_TRUE(picture.save(m_root + "/Trip/sea.png"));
    put(m_root + "/Album/Day/x.jpg", "x");
    put(m_root + "/Album/Day/y.jpg", "y");
    const PageDevice device(m_client, true);
    test::QtWarningCapture qml;
    qml.start();
    {
        WindowParts windowParts;
        QQuickWindow window;
        window.resize(1200, 800);
        MyApp app(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const std::function<QQuickItem*(QQuickItem*, const QString&)> below = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
            if (!item)
                return nullptr;
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = below(child, name))
                    return found;
            }
            return nullptr;
        };
        const auto find = [&](const QString& name) { return below(app.root(), name); };
        // The page on top of the tab's stack, and an item of it.
        const auto topPage = [&]() -> QQuickItem* {
            QQuickItem* stack = find("pageStack");
            return stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        };
        const auto onTop = [&](const QString& name) { return below(topPage(), name); };
        const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const auto doubleClick = [&](QQuickItem* item) {
            QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, sceneRect(item).center().toPoint());
        };
        const auto entryPath = [](QQuickItem* face) {
            const QVariant entry = face->property("entry");
            if (entry.metaType() == QMetaType::fromType<QJSValue>())
                return entry.value<QJSValue>().property(QStringLiteral("path")).toString();
            return entry.toMap().value(QStringLiteral("path")).toString();
        };
        // The flights under way, and whether all have landed.
        const auto flying = [&](const char* shuttle) {
            QList<QQuickItem*> flights;
            for (QQuickItem* child : find("folderArrival")->childItems())
                if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool() &&
                    (!shuttle || below(child, QString::fromLatin1(shuttle))))
                    flights.append(child);
            return flights;
        };
        const auto landed = [&] {
            for (QQuickItem* child : find("folderArrival")->childItems())
                if (child->objectName().startsWith("folderFlight"))
                    return false;
            return true;
        };
        const auto ends = [](QQuickItem* flight) {
            const QPointF at = flight->mapToScene(QPointF(0, 0));
            return std::pair{flight->property("startRect").toRectF().translated(at), flight->property("endRect").toRectF().translated(at)};
        };

        auto* tabs = find("desktopShell")->property("tabs").value<VelkTabs*>();
        tabs->go(3);
        tabs->pushDevice("dev-b", m_client->fingerprint(), "/");
        QQuickItem* trip = nullptr;
        QQuickItem* peek = nullptr;
        ASSERT_TRUE(runUntil([&] {
            trip = onTop("remoteItem:folders:Trip");
            peek = trip ? below(trip, "remotePeek") : nullptr;
            return peek && peek->property("entries").toList().size() == 2 && below(peek, "peekCard1") &&
                   below(peek, "fan")->opacity() == 1;
        }, 10'000));
        // The device's first page shows: its tiles rise into place one after another.
        EXPECT_TRUE(below(trip, "remoteEntrance")->property("playing").toBool());
        ASSERT_TRUE(runUntil([&] { return below(trip, "remoteEntrance")->property("v").toDouble() == 1; }));
        QHash<QString, QRectF> faceRects;
        for (const char* name : {"peekCard0", "peekCard1"}) {
            QQuickItem* card = below(peek, QString::fromLatin1(name));
            faceRects.insert(entryPath(card), sceneRect(card));
        }
        EXPECT_EQ(QSet<QString>(faceRects.keyBegin(), faceRects.keyEnd()), (QSet<QString>{"/Trip/a.jpg", "/Trip/sea.png"}));
        // Each face shows the device's picture of its file, or its kind's card where the device
        // has none (a.jpg holds no picture).
        const auto kindCardShows = [&](const QString& path) {
            for (const char* name : {"peekCard0", "peekCard1"}) {
                QQuickItem* card = below(peek, QString::fromLatin1(name));
                if (entryPath(card) == path)
                    return below(card, "peekKindCard")->isVisible();
            }
            return false;
        };
        EXPECT_TRUE(runUntil([&] { return !kindCardShows("/Trip/sea.png"); }, 10'000));
        EXPECT_TRUE(kindCardShows("/Trip/a.jpg"));

        // Opened from its tile, each face flies onto the tile of its file on the folder's page,
        // which waits hidden until its face has landed.
        doubleClick(trip);
        QList<QQuickItem*> faces;
        ASSERT_TRUE(runUntil([&] { return (faces = flying("flyingFace")).size() == 2; }));
        QSet<QString> flown;
        for (QQuickItem* flight : faces) {
            const QString path = entryPath(below(flight, "flyingFace"));
            flown.insert(path);
            const auto [start, end] = ends(flight);
            EXPECT_NEAR(start.center().x(), faceRects.value(path).center().x(), 6) << "from its card: " << path.toStdString();
            QQuickItem* tile = below(onTop("remoteItem:files:" + QFileInfo(path).fileName()), "remoteHeroArea");
            ASSERT_TRUE(tile) << path.toStdString();
            EXPECT_NEAR(end.x(), sceneRect(tile).x(), 40) << "onto its file's tile: " << path.toStdString();
            EXPECT_EQ(tile->opacity(), 0) << "the tile waits for its face";
        }
        EXPECT_EQ(flown, (QSet<QString>{"/Trip/a.jpg", "/Trip/sea.png"}));
        // The faces' page shows its tiles at once, with no entrance of their own.
        EXPECT_FALSE(below(onTop("remoteItem:files:sea.png"), "remoteEntrance")->property("playing").toBool());
        ASSERT_TRUE(runUntil(landed));
        EXPECT_EQ(below(onTop("remoteItem:files:sea.png"), "remoteHeroArea")->opacity(), 1);

        // A folder whose peek has nothing to fan shows its art, which flies into its page's heading.
        QQuickItem* empty = nullptr;
        ASSERT_TRUE(runUntil([&] { return (empty = onTop("remoteItem:folders:empty")) && empty->width() > 0; }));
        runUntil([] { return false; }, 400);
        doubleClick(empty);
        QList<QQuickItem*> art;
        ASSERT_TRUE(runUntil([&] { return !(art = flying(nullptr)).isEmpty(); }));
        EXPECT_FALSE(below(art.first(), "flyingFace"));
        const auto [artStart, artEnd] = ends(art.first());
        EXPECT_NEAR(artStart.center().x(), sceneRect(empty).center().x(), 20) << "from the folder's tile";
        EXPECT_NEAR(artEnd.width(), 68, 1) << "the heading's art, not the tile's";
        ASSERT_TRUE(runUntil(landed));
        ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->property("remotePath").toString() == "/Trip/empty"; }));

        // Back in Trip, and back again to the device: each file's picture flies back onto its
        // face of Trip's tile, tilting and framing again.
        tabs->back();
        ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->property("remotePath").toString() == "/Trip" && landed(); }));
        // Each tile is measured as its flight sets off, which is when the tile is hidden: the
        // leaving page slides while it fades, and on a busy machine the flight may set off a
        // few frames into that slide.
        QHash<QString, QRectF> tileRects;
        for (const QString& path : {QStringLiteral("/Trip/a.jpg"), QStringLiteral("/Trip/sea.png")}) {
            QQuickItem* tile = nullptr;
            ASSERT_TRUE(runUntil([&] {
                tile = below(onTop("remoteItem:files:" + QFileInfo(path).fileName()), "remoteHeroArea");
                return tile && tile->opacity() == 1;
            })) << path.toStdString();
            QObject::connect(tile, &QQuickItem::opacityChanged, tile, [&tileRects, &sceneRect, tile, path] {
                if (tile->opacity() == 0 && !tileRects.contains(path))
                    tileRects.insert(path, sceneRect(tile));
            });
        }
        tabs->back();
        QList<QQuickItem*> returns;
        ASSERT_TRUE(runUntil([&] { return (returns = flying("returningFace")).size() == 2; }));
        ASSERT_EQ(tileRects.size(), 2) << "each tile is hidden while its picture flies";
        for (QQuickItem* flight : returns) {
            const QString path = entryPath(below(flight, "returningFace"));
            const auto [start, end] = ends(flight);
            EXPECT_NEAR(start.center().x(), tileRects.value(path).center().x(), 6) << "from its file's tile: " << path.toStdString();
            EXPECT_NEAR(end.center().x(), faceRects.value(path).center().x(), 12) << "onto its card: " << path.toStdString();
        }
        ASSERT_TRUE(runUntil(landed));

        // A folder with no files of its own peeks into its subfolder: opened, each face flies onto
        // the same file's face on the subfolder's tile, turning to that face's tilt, and back.
        QQuickItem* album = nullptr;
        QQuickItem* albumPeek = nullptr;
        ASSERT_TRUE(runUntil([&] {
            album = onTop("remoteItem:folders:Album");
            albumPeek = album ? below(album, "remotePeek") : nullptr;
            return albumPeek && albumPeek->property("entries").toList().size() == 2 && below(albumPeek, "peekCard1") &&
                   below(albumPeek, "fan")->opacity() == 1;
        }));
        runUntil([] { return false; }, 300);
        doubleClick(album);
        QList<QQuickItem*> crossing;
        ASSERT_TRUE(runUntil([&] { return (crossing = flying("crossingFace")).size() == 2; }));
        QQuickItem* dayPeek = below(onTop("remoteItem:folders:Day"), "remotePeek");
        ASSERT_TRUE(dayPeek);
        for (QQuickItem* flight : crossing) {
            const QString path = entryPath(below(flight, "crossingFace"));
            QQuickItem* landing = nullptr;
            for (const char* name : {"peekCard0", "peekCard1"})
                if (QQuickItem* card = below(dayPeek, QString::fromLatin1(name)); card && entryPath(card) == path)
                    landing = card;
            ASSERT_TRUE(landing) << path.toStdString();
            EXPECT_NEAR(ends(flight).second.center().x(), sceneRect(landing).center().x(), 12) << "onto the subfolder's face: " << path.toStdString();
        }
        ASSERT_TRUE(runUntil(landed));
        tabs->back();
        ASSERT_TRUE(runUntil([&] { return flying("crossingFace").size() == 2; }));
        ASSERT_TRUE(runUntil(landed));

        // A picture of the device opened from its tile flies into the viewer once its copy is here.
        QQuickItem* photo = nullptr;
        ASSERT_TRUE(runUntil([&] {
            photo = below(onTop("remoteItem:files:photo.png"), "remoteHeroArea");
            return photo && photo->property("pictureSize").toSizeF().width() > 0;
        }, 10'000));
        doubleClick(photo);
        QQuickItem* flight = nullptr;
        ASSERT_TRUE(runUntil([&] { return (flight = find("viewerFlight")) && flight->property("flying").toBool(); }, 10'000));
        EXPECT_EQ(below(flight, "heroPicture")->property("sourceItem").value<QQuickItem*>(), photo);
        QQuickItem* landing = find("viewerLanding");
        ASSERT_TRUE(landing);
        EXPECT_NEAR(landing->width() / landing->height(), 64.0 / 48.0, 0.02) << "the picture's own shape, shown whole";
        ASSERT_TRUE(runUntil([&] { return !flight->property("flying").toBool(); }));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return find("fileViewer") == nullptr; }));

        // A narrow window draws the heading smaller: the title at 26 instead of 32.
        QQuickItem* title = onTop("remoteTitle");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 32);
        window.resize(560, 800);
        EXPECT_TRUE(runUntil([&] { return title->property("font").value<QFont>().pixelSize() == 26; }));
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}
