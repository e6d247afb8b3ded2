#include "app/presentation/theme/theme_context.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/thumbs/velk_thumb_source.h"
#include "app/presentation/thumbs/velk_thumbs.h"
#include "app/presentation/thumbs/velk_viewer_handoff.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/files/thumbnail_queue.h"
#include "tests/support/manual_timers.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"

#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace parvolan;
using test::runUntil;

namespace {

// A QML value as plain variants: JavaScript objects and arrays arrive wrapped.
QVariant plain(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

struct ThumbHostCall {
    QString path;
    toolkit::Completer<QVariant> answer;
};

Task<QVariant> answerWhenTold(std::shared_ptr<ThumbHostCall> call) {
    const QVariant value = co_await call->answer;
    co_return value;
}

// Thumbnails on the offscreen platform, over a thumbnailer the test answers by hand and real
// files in a folder of the test's own. Any QML warning fails the test.
class ThumbsWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::shared_ptr<ThumbHostCall>> calls;
    Thumbnails thumbnails{[this](QString, QVariantMap arguments) {
                              auto call = std::make_shared<ThumbHostCall>();
                              call->path = arguments.value(QStringLiteral("path")).toString();
                              calls.push_back(call);
                              return answerWhenTold(call);
                          },
                          [](QString) -> Task<std::optional<QByteArray>> { co_return std::nullopt; },
                          [](int, std::function<void()>) {}};
    std::unique_ptr<FolderPeeker> peeker = FolderPeeker::local(nullptr);
    SystemMotion motion{nullptr};
    std::unique_ptr<ThemeContextScope> context;
    std::unique_ptr<ThumbsContextScope> thumbsContext;
    test::QtWarningCapture qml;
    QQuickWindow window;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> scene;

    void SetUp() override {
        context = std::make_unique<ThemeContextScope>(ThemeContext{.motion = &motion});
        thumbsContext = std::make_unique<ThumbsContextScope>(
            ThumbsContext{.thumbnails = &thumbnails, .folderPeek = peeker.get(), .motion = &motion});
        qml.start();
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        scene.reset();
        engine.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    QQuickItem* load(const QByteArray& body) {
        scene.reset();
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Parvolan.Thumbs\n" + body, QUrl(QStringLiteral("qrc:/thumbs_test.qml")));
        scene.reset(component.create());
        auto* item = qobject_cast<QQuickItem*>(scene.get());
        if (!item) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        item->setParentItem(window.contentItem());
        return item;
    }
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(qobject_cast<QQuickItem*>(scene.get()), QString::fromLatin1(name)); }
    QString shownSource() const {
        QQuickItem* picture = item("picture");
        return picture && picture->isVisible() ? picture->property("source").toUrl().toString() : QString();
    }
    QString makePicture(const QString& name, QSize size = {300, 200}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QString makeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

} // namespace

TEST_F(ThumbsWindowTest, ANewModificationTimeDropsTheRunningRequestAndItsLateAnswer) {
    const QString photo = makePicture(QStringLiteral("photo.jpg"));
    const QString older = makePicture(QStringLiteral("older.png"));
    const QString newer = makePicture(QStringLiteral("newer.png"));
    QQuickItem* thumb = load("VelkFileThumb { size: 40; modified: 1000 }");
    ASSERT_TRUE(thumb);
    thumb->setProperty("path", photo);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(item("placeholder")->isVisible());

    thumb->setProperty("modified", 2000);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 2; }));
    calls[0]->answer.complete(older);
    test::drainEvents();
    EXPECT_EQ(shownSource(), QString());

    calls[1]->answer.complete(newer);
    // A 40-point tile on this screen decodes at 64 pixels, from the new thumbnail file.
    ASSERT_TRUE(runUntil([&] { return shownSource() == VelkThumbs::imageUrl(newer, 64); })) << shownSource().toStdString();
    ASSERT_TRUE(runUntil([&] { return item("picture")->property("status").toInt() == 1; }));
}

TEST_F(ThumbsWindowTest, FilesWithoutAThumbnailShowThemselvesOrTheirKind) {
    struct Case {
        const char* name;
        bool picture;         // the file itself shows when the service has nothing
        int fillMode;         // how a picture fills its box
    };
    const Case cases[] = {
        {"beach.png", true, 2 /* PreserveAspectCrop */},
        {"song.mp3", false, 2},
        {"tool.apk", false, 1 /* PreserveAspectFit */},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        const QString path = c.picture ? makePicture(QString::fromLatin1(c.name)) : makeFile(QString::fromLatin1(c.name), "x");
        QQuickItem* thumb = load("VelkFileThumb { size: 100 }");
        ASSERT_TRUE(thumb);
        thumb->setProperty("path", path);
        ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
        calls[0]->answer.complete(QString());
        test::drainEvents();
        EXPECT_EQ(item("picture")->property("fillMode").toInt(), c.fillMode);
        if (c.picture) {
            ASSERT_TRUE(runUntil([&] { return shownSource() == VelkThumbs::imageUrl(path, 128); }));
        } else {
            EXPECT_EQ(shownSource(), QString());
            EXPECT_TRUE(item("placeholder")->isVisible());
        }
    }
}

// A page that picks the picture's fill from the picture's shape (the video page's poster) makes
// the picture decode once more, inside the change that told it the shape: that loops back into
// the thumb's own state unless the shape is kept while the same picture decodes again (the
// fixture fails on the binding-loop warning), and a shape taken away and given back would move
// the page's box twice.
TEST_F(ThumbsWindowTest, AFitChosenFromThePicturesShapeKeepsThatShape) {
    const QString photo = makePicture(QStringLiteral("wide.png"), {300, 200});
    QQuickItem* box =
        load("Item {\n"
             "  width: 200; height: 200\n"
             "  property int shapes: 0\n"
             "  VelkThumb {\n"
             "    id: thumb; objectName: \"thumb\"; anchors.fill: parent; kind: \"image\"; px: 64\n"
             "    fit: thumb.pictureSize.width > 0 ? Image.PreserveAspectCrop : Image.PreserveAspectFit\n"
             "    onPictureSizeChanged: ++parent.shapes\n"
             "  }\n"
             "}\n");
    ASSERT_TRUE(box);
    box->setProperty("shapes", 0);
    item("thumb")->setProperty("path", photo);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    calls[0]->answer.complete(QString());
    ASSERT_TRUE(runUntil([&] { return item("picture")->property("status").toInt() == 1; }));
    test::drainEvents();
    const QSizeF shape = item("thumb")->property("pictureSize").toSizeF();
    ASSERT_GT(shape.height(), 0);
    EXPECT_NEAR(shape.width() / shape.height(), 1.5, 0.05);
    EXPECT_EQ(item("picture")->property("fillMode").toInt(), 2 /* PreserveAspectCrop */);
    EXPECT_EQ(box->property("shapes").toInt(), 1) << "the shape came once and was not taken back";
}

TEST_F(ThumbsWindowTest, TextFilesShowTheirPageDrawnAnewWhenChangedAndBinariesTheirKind) {
    const QString text = makeFile(QStringLiteral("notes.txt"), "first line\nsecond line\n");
    const QString binary = makeFile(QStringLiteral("dump.txt"), QByteArray("abc\0def", 7));

    QQuickItem* thumb = load("VelkFileThumb { size: 120; radius: 8; modified: 1000; bytes: 23 }");
    ASSERT_TRUE(thumb);
    thumb->setProperty("path", text);
    const auto pageShown = [&] {
        QQuickItem* paper = item("paper");
        return paper && paper->isVisible() && paper->property("status").toInt() == 1 /* Image.Ready */
            && !item("fallback")->isVisible();
    };
    ASSERT_TRUE(runUntil(pageShown));
    const QUrl first = item("paper")->property("source").toUrl();
    EXPECT_EQ(first.scheme(), QStringLiteral("image"));
    EXPECT_EQ(first.host(), QStringLiteral("velkpaper"));
    EXPECT_TRUE(calls.empty()); // text never goes to the thumbnailer
    // Two lines take the top of the page at its own scale; the plain rest reaches the bottom.
    QQuickItem* paper = item("paper");
    QQuickItem* rest = item("paperRest");
    const double pixelsHigh = paper->property("sourceSize").toSize().height();
    EXPECT_EQ(paper->width(), 120);
    EXPECT_LT(paper->height(), 60);
    EXPECT_DOUBLE_EQ(paper->height(), paper->implicitHeight() * 120 / pixelsHigh);
    EXPECT_TRUE(rest->isVisible());
    EXPECT_LE(rest->y(), paper->height());
    EXPECT_DOUBLE_EQ(rest->y() + rest->height(), 120);

    // Written again: a new time and length name a new page.
    makeFile(QStringLiteral("notes.txt"), "a longer first line\nand more\n");
    thumb->setProperty("modified", 2000);
    thumb->setProperty("bytes", 29);
    ASSERT_TRUE(runUntil([&] { return pageShown() && item("paper")->property("source").toUrl() != first; }));

    thumb->setProperty("path", binary);
    ASSERT_TRUE(runUntil([&] { return !item("paper")->isVisible(); }));
    test::drainEvents();
    EXPECT_FALSE(item("paper")->isVisible());
    EXPECT_TRUE(item("fallback")->isVisible());
}

// A page that arrives while its thumb lies outside the window (a row built ahead of the scroll)
// shows at once; one that arrives in view fades in over its fallback.
// A page fades in only when its text was just read and its tile can be seen; text shown before
// shows at once, though its picture is drawn anew for another size.
TEST_F(ThumbsWindowTest, ATextPageFadesInOnlyWhereItCanBeSeenAndWhenItsTextIsNew) {
    const auto paperReady = [&] {
        QQuickItem* paper = item("paper");
        return paper && paper->property("status").toInt() == 1 /* Image.Ready */;
    };
    struct Case {
        const char* name;
        const char* x;
        bool fades;
    };
    for (const Case& c : {Case{"in the window", "0", true}, Case{"beyond its right edge", "450", false}}) {
        SCOPED_TRACE(c.name);
        // A file of its own per case: a page already in the image cache never fades.
        const QString text = makeFile(QString::fromLatin1(c.name) + QStringLiteral(".txt"), "first line\n");
        QQuickItem* thumb = load(QByteArray("VelkFileThumb { size: 120; radius: 8; modified: 1000; bytes: 11; x: ") + c.x + " }");
        ASSERT_TRUE(thumb);
        thumb->setProperty("path", text);
        ASSERT_TRUE(runUntil(paperReady));
        EXPECT_EQ(item("fallback")->isVisible(), c.fades);
        EXPECT_TRUE(runUntil([&] { return !item("fallback")->isVisible(); }));

        if (c.fades) {
            SCOPED_TRACE("the same text at a new size");
            const QUrl first = item("paper")->property("source").toUrl();
            thumb->setProperty("size", 96);
            ASSERT_TRUE(runUntil([&] { return item("paper")->property("source").toUrl() != first && paperReady(); }));
            EXPECT_FALSE(item("fallback")->isVisible());
        }
    }
}

TEST_F(ThumbsWindowTest, APictureBackInViewWaitsForItsTurnUnlessAnimationsAreOff) {
    VelkThumbs hub(nullptr);
    VelkThumbSource source;
    source.setHub(&hub);
    source.setKind(QStringLiteral("image"));
    source.setPath(QStringLiteral("/p/photo.jpg"));
    source.componentComplete();
    const QString url = VelkThumbs::imageUrl(QStringLiteral("/p/photo.jpg"), 64);
    EXPECT_EQ(source.source(), url); // the first showing never waits

    source.setShown(false);
    EXPECT_EQ(source.source(), QString());
    source.setShown(true);
    EXPECT_EQ(source.source(), QString());
    EXPECT_EQ(hub.restores().waiting(), 1);
    hub.restores().frame();
    EXPECT_EQ(source.source(), url);

    motion.setOff(true);
    source.setShown(false);
    source.setShown(true);
    EXPECT_EQ(source.source(), url);
    EXPECT_EQ(hub.restores().waiting(), 0);
}

TEST_F(ThumbsWindowTest, APhotoPreviewIsItsKeptThumbnailElseThePhotoItself) {
    const QString photo = QStringLiteral("/p/beach.jpg");
    const ThumbRequest request = thumbnails.request(photo, ThumbKind::image, 7000);
    ASSERT_EQ(calls.size(), 1u);
    calls[0]->answer.complete(QStringLiteral("/cache/beach.jpg"));
    test::drainEvents();
    VelkThumbs hub(&thumbnails);
    const QString kept = VelkThumbs::imageUrl(QStringLiteral("/cache/beach.jpg"), 192);
    EXPECT_EQ(hub.photoPreview(photo, 192, 7000), kept);
    EXPECT_EQ(hub.photoPreview(photo, 192), kept);         // no time: the newest kept one
    EXPECT_EQ(hub.photoPreview(photo, 192, 9000), kept);   // none for that time: the newest
    EXPECT_EQ(hub.photoPreview(QStringLiteral("/p/other.jpg"), 192), VelkThumbs::imageUrl(QStringLiteral("/p/other.jpg"), 192));
}

// A file opens in the viewer from the picture its tile shows: a photo from its kept thumbnail,
// else itself, in that picture's shape; another kind only from a kept thumbnail, with a shape
// only where the page keeps one (a PDF, a video); a file with neither gives neither.
TEST_F(ThumbsWindowTest, TheViewerStartsFromTheTilesPictureAndItsShape) {
    // Time stands still here: the shape is never given up for a slow machine.
    test::ManualTimers time;
    const auto handoff = [&](Thumbnails* from, const QString& path, std::optional<qint64> modified) {
        return viewer_handoff::handoff(from, path, modified, 192, time.timers());
    };
    const QString photo = makePicture(QStringLiteral("wide.jpg"), {300, 200});
    ViewerHandoff handed = test::await(handoff(&thumbnails, photo, std::nullopt));
    EXPECT_EQ(handed.preview, VelkThumbs::imageUrl(photo, 192));
    ASSERT_TRUE(handed.aspect);
    EXPECT_DOUBLE_EQ(*handed.aspect, 1.5);

    const QString keptPhoto = makePicture(QStringLiteral("kept-photo.png"), {100, 400});
    const QString video = makeFile(QStringLiteral("clip.mp4"), "not played here");
    const QString keptVideo = makePicture(QStringLiteral("kept-video.png"), {160, 90});
    const QString song = makeFile(QStringLiteral("song.mp3"), "not played here");
    const QString keptCover = makePicture(QStringLiteral("kept-cover.png"), {50, 50});
    const std::pair<QString, ThumbKind> asked[] = {{photo, ThumbKind::image}, {video, ThumbKind::video}, {song, ThumbKind::audio}};
    std::vector<ThumbRequest> requests;
    for (const auto& [path, kind] : asked)
        requests.push_back(thumbnails.request(path, kind, 5000));
    ASSERT_EQ(calls.size(), 3u);
    calls[0]->answer.complete(keptPhoto);
    calls[1]->answer.complete(keptVideo);
    calls[2]->answer.complete(keptCover);
    test::drainEvents();

    handed = test::await(handoff(&thumbnails, photo, 5000));
    EXPECT_EQ(handed.preview, VelkThumbs::imageUrl(keptPhoto, 192));
    EXPECT_DOUBLE_EQ(handed.aspect.value_or(0), 0.25) << "the shape of the picture shown, the kept one";
    handed = test::await(handoff(&thumbnails, video, std::nullopt));
    EXPECT_EQ(handed.preview, VelkThumbs::imageUrl(keptVideo, 192));
    EXPECT_NEAR(handed.aspect.value_or(0), 16.0 / 9.0, 1e-9);
    handed = test::await(handoff(&thumbnails, song, 5000));
    EXPECT_EQ(handed.preview, VelkThumbs::imageUrl(keptCover, 192));
    EXPECT_FALSE(handed.aspect) << "a song's page has no picture shape to keep";

    handed = test::await(handoff(&thumbnails, makeFile(QStringLiteral("other.mp3"), "x"), std::nullopt));
    EXPECT_TRUE(handed.preview.isEmpty());
    EXPECT_FALSE(handed.aspect);
    handed = test::await(handoff(&thumbnails, makeFile(QStringLiteral("notes.txt"), "x"), std::nullopt));
    EXPECT_TRUE(handed.preview.isEmpty());
    // A picture that does not read has no shape, and still opens.
    const QString broken = makeFile(QStringLiteral("broken.jpg"), "not a picture");
    handed = test::await(handoff(nullptr, broken, std::nullopt));
    EXPECT_EQ(handed.preview, VelkThumbs::imageUrl(broken, 192));
    EXPECT_FALSE(handed.aspect);
}

TEST_F(ThumbsWindowTest, ThirtyThreeSnippetsKeepTheNewestThirtyTwo) {
    VelkThumbs hub(nullptr);
    for (int i = 0; i < 33; ++i)
        hub.keepSnippet(QStringLiteral("/t/%1.txt:0").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_FALSE(hub.snippet(QStringLiteral("/t/0.txt:0")));
    EXPECT_EQ(hub.snippet(QStringLiteral("/t/1.txt:0")), QStringLiteral("text 1"));
    EXPECT_EQ(hub.snippet(QStringLiteral("/t/32.txt:0")), QStringLiteral("text 32"));
}

TEST_F(ThumbsWindowTest, AFolderPeekFansItsNewestPicturesAndSpreadsThem) {
    QDir(dir.path()).mkdir(QStringLiteral("two"));
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    const QString older = makePicture(QStringLiteral("two/older.png"));
    const QString newer = makePicture(QStringLiteral("two/newer.png"));
    {
        QFile touch(older);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touch.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QQuickItem* peek = load("Item { width: 0; height: 0\n"
                            "  property alias peek: fan\n"
                            "  property var told: []\n"
                            "  VelkFolderPeek { id: fan; objectName: 'peek'; icon: Component { Rectangle { objectName: 'folderIcon'; width: 10; height: 10 } }\n"
                            "    onContent: has => told.push(has) }\n"
                            "}");
    ASSERT_TRUE(peek);
    QQuickItem* fan = item("peek");
    fan->setProperty("path", dir.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(runUntil([&] { return plain(peek->property("told")).toList().size() == 1; }));
    EXPECT_EQ(plain(peek->property("told")).toList().value(0), QVariant(false));
    EXPECT_TRUE(item("folderIcon")->isVisible());

    fan->setProperty("path", dir.filePath(QStringLiteral("two")));
    ASSERT_TRUE(runUntil([&] { return item("peekCard1") != nullptr && item("peekCard0") != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return plain(peek->property("told")).toList().size() == 2; }));
    EXPECT_EQ(plain(peek->property("told")).toList().value(1), QVariant(true));
    QQuickItem* front = item("peekCard0");
    QQuickItem* back = item("peekCard1");
    EXPECT_EQ(plain(front->property("entry")).toMap().value(QStringLiteral("path")).toString(), newer);
    // Without a size of its own the fan lays out in 118 × 80, its cards about 61 wide.
    EXPECT_EQ(fan->width(), 118);
    EXPECT_NEAR(front->width(), 61.36, 0.01);
    EXPECT_NEAR(front->rotation(), -0.035 * 180 / M_PI, 1e-6);
    EXPECT_EQ(front->scale(), 1);
    EXPECT_NEAR(back->rotation(), 0.07 * 180 / M_PI, 1e-6);
    EXPECT_NEAR(back->scale(), 0.9, 1e-9);
    // The newest is in front: drawn after the one behind it.
    EXPECT_GT(front->parentItem()->childItems().indexOf(front), back->parentItem()->childItems().indexOf(back));

    const double frontY = front->y(), backX = back->x();
    fan->setProperty("spread", true);
    ASSERT_TRUE(runUntil([&] { return std::abs(front->y() - (frontY - 2)) < 1e-6; }));
    EXPECT_NEAR(back->x() - backX, 0.22 * 61.36 * 0.14, 1e-6);
    EXPECT_EQ(item("peekCard0"), front); // the cards were moved, not made again
}

// A file's type: a code file shows its language's icon and the language's name, any other file
// the words it was given.
TEST_F(ThumbsWindowTest, AFilesTypeNamesTheLanguageOfCodeWithItsIcon) {
    QQuickItem* type = load("VelkFileType { width: 300; label: 'PDF document' }");
    ASSERT_TRUE(type);
    struct Case {
        const char* path;
        const char* text;
        bool icon;
    };
    for (const Case& c : {Case{"/tmp/report.pdf", "PDF document", false}, Case{"/src/main.py", "Python", true},
                          Case{"/src/lib.rs", "Rust", true}}) {
        SCOPED_TRACE(c.path);
        type->setProperty("path", QString::fromLatin1(c.path));
        EXPECT_EQ(item("fileTypeText")->property("text").toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(item("fileTypeIcon")->isVisible(), c.icon);
        EXPECT_EQ(item("fileTypeText")->x(), c.icon ? 25 : 0);
    }
}
