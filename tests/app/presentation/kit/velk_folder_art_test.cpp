/*
 * Checks the folder picture from its image address to the item that shows it. The source string
 * carries the tint and the width, parseId() reads them back, and paint() draws a folder from a
 * size and a tint. The last test loads the QML item in a real engine and follows its source as the
 * tint and size change.
 */
#include "app/presentation/kit/velk_folder_art.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

TEST(VelkFolderPictures, TheSourceNamesItsTintAndWidthAndNothingElseIsAccepted) {
    QColor tint;
    qreal width = 0;
    const QString prefix = QStringLiteral("image://velkfolder/");
    QQmlEngine engine;
    const QString made = VelkFolderPictures(&engine).source(QColor(0x33, 0x66, 0x99, 0x80), 58);
    ASSERT_TRUE(made.startsWith(prefix)) << made.toStdString();
    ASSERT_TRUE(VelkFolderPictures::parseId(made.mid(prefix.size()), &tint, &width));
    // The tint is half transparent, so this also shows that alpha survives the round trip.
    EXPECT_EQ(tint, QColor(0x33, 0x66, 0x99, 0x80));
    EXPECT_EQ(width, 58.0);
    for (const char* id : {"", "/", "ff336699", "ff336699/", "zz/10", "ff/0", "ff/-3", "ff/nan", "ff/abc", "ff/100000",
                           "1ff336699/10", "ff/10/3"})
        EXPECT_FALSE(VelkFolderPictures::parseId(QString::fromLatin1(id), &tint, &width)) << id;
}

TEST(VelkFolderPictures, TheFolderIsTheTintBelowADarkerTabOnClearGround) {
    const QColor tint(0xFF, 0xDE, 0x8C);
    const QImage folder = VelkFolderPictures::paint(QSize(100, 80), tint, 1);
    // Stops the test on a wrong size, since the pixel reads below assume these bounds.
    ASSERT_EQ(folder.size(), QSize(100, 80));
    EXPECT_EQ(folder.pixel(50, 60), tint.rgba());
    // This point lies in the tab and the one before in the body; darker(116) divides the tint's
    // brightness by 1.16.
    EXPECT_EQ(folder.pixel(25, 10), tint.darker(116).rgba());
    // Above the tab's right end and outside the rounded corners nothing is drawn.
    EXPECT_EQ(folder.pixelColor(80, 3).alpha(), 0);
    EXPECT_EQ(folder.pixelColor(0, 79).alpha(), 0);
    // A default QSize is invalid and gives a null image.
    EXPECT_TRUE(VelkFolderPictures::paint(QSize(), tint, 1).isNull());
}

TEST(VelkFolderPictures, TheKitsFolderShowsThePictureAtItsSize) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parvolan.Kit\nVelkFolderArt { size: 40; tint: \"#336699\" }",
                      QUrl(QStringLiteral("qrc:/velk_folder_art_test.qml")));
    // create() hands ownership to the caller. Declared after the engine, the item is destroyed
    // before it.
    std::unique_ptr<QObject> art(component.create());
    ASSERT_NE(art, nullptr) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(art.get());
    EXPECT_EQ(item->width(), 40.0);
    // The height is 0.8 of the size: 40 gives 32.
    EXPECT_EQ(item->height(), 32.0);
    // The picture comes from the engine's own folder source, ready at once.
    EXPECT_EQ(art->property("status").toInt(), 1) << art->property("source").toString().toStdString();
    EXPECT_EQ(art->property("sourceSize").toSize(), QSize(40, 32));
    const QUrl blue = art->property("source").toUrl();
    art->setProperty("tint", QColor(Qt::red));
    // The tint is part of the address, so a new tint means a new source, and that makes the item
    // load another picture.
    EXPECT_NE(art->property("source").toUrl(), blue);
    EXPECT_EQ(art->property("status").toInt(), 1);
    // A folder not laid out yet asks for no picture (and warns of none).
    art->setProperty("size", 0);
    EXPECT_TRUE(art->property("source").toUrl().isEmpty());
}

} // namespace
