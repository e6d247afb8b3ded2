/*
 * Checks the spinner's arc from its source string to the pixels on screen. A colour, side and
 * stroke are written into an image URL, parsed back from its id, painted as an open ring and
 * handed to Qt Quick as a texture. The folder pictures go through the same texture check, and a
 * real spinner is loaded from QML to see the whole path work.
 */
#include "app/presentation/kit/velk_folder_art.h"
#include "app/presentation/kit/velk_spinner_arcs.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickTextureFactory>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

TEST(VelkSpinnerArcs, TheSourceNamesColourSideAndStrokeAndNothingElseIsAccepted) {
    QColor color;
    qreal side = 0;
    qreal stroke = 0;
    const QString prefix = QStringLiteral("image://velkspinner/");
    QQmlEngine engine;
    const QString made = VelkSpinnerArcs(&engine).source(QColor(0x33, 0x66, 0x99, 0x80), 14, 1.6);
    ASSERT_TRUE(made.startsWith(prefix)) << made.toStdString();
    // The id is what follows the provider's prefix; the fractional stroke and the colour's alpha
    // must survive the trip through text exactly.
    ASSERT_TRUE(VelkSpinnerArcs::parseId(made.mid(prefix.size()), &color, &side, &stroke));
    EXPECT_EQ(color, QColor(0x33, 0x66, 0x99, 0x80));
    EXPECT_EQ(side, 14.0);
    EXPECT_EQ(stroke, 1.6);
    // A stroke wider than half the side would leave no ring.
    for (const char* id : {"", "ff/10", "ff/10/", "zz/10/2", "ff/0/1", "ff/10/0", "ff/10/-1", "ff/10/6", "ff/nan/1",
                           "ff/10/nan", "ff/100000/2", "1ff336699/10/2", "ff/10/2/3"})
        EXPECT_FALSE(VelkSpinnerArcs::parseId(QString::fromLatin1(id), &color, &side, &stroke)) << id;
}

TEST(VelkSpinnerArcs, TheArcLeavesTheTopRightQuarterOpen) {
    const QColor color(0x20, 0x40, 0xE0);
    // The stroke's outer edge touches the image border, so a stroke of 10 in 100 pixels covers
    // radius 40 to 50.
    const QImage arc = VelkSpinnerArcs::paint(QSize(100, 100), color, 10, 1);
    ASSERT_EQ(arc.size(), QSize(100, 100));
    // On the ring (radius 45 about the centre): drawn right, below, left and above; open
    // half-way between the top and the right.
    for (const QPoint at : {QPoint(95, 50), QPoint(50, 95), QPoint(5, 50), QPoint(50, 5)})
        EXPECT_EQ(arc.pixelColor(at), color) << at.x() << "," << at.y();
    // At 45 degrees the ring's middle lies 45 * 0.707, about 32, from the centre each way: x 82, y
    // 18.
    EXPECT_EQ(arc.pixelColor(82, 18).alpha(), 0);
    // Nothing inside the ring, nor in the corners outside it.
    EXPECT_EQ(arc.pixelColor(50, 50).alpha(), 0);
    EXPECT_EQ(arc.pixelColor(2, 98).alpha(), 0);
    // Twice the pixels draw twice the stroke.
    const QImage sharp = VelkSpinnerArcs::paint(QSize(200, 200), color, 10, 2);
    // The band now covers radius 80 to 100, so x 184 is inside it and 175 is not; an unscaled
    // stroke would start at 190 and leave 184 empty.
    EXPECT_EQ(sharp.pixelColor(184, 100), color) << "a stroke of 10 logical pixels is 20 pixels wide";
    EXPECT_EQ(sharp.pixelColor(175, 100).alpha(), 0);
    EXPECT_TRUE(VelkSpinnerArcs::paint(QSize(), color, 2, 1).isNull());
}

// Both painted sources hand the picture over as a texture of its own, at the size asked for.
TEST(VelkPaintedTexture, ThePaintedSourcesGiveTheirPictureAsATexture) {
    QQmlEngine engine;
    // The lookups below find the providers by name on this engine, so both objects are made before
    // them.
    const VelkFolderPictures folders(&engine);
    const VelkSpinnerArcs arcs(&engine);
    struct Case {
        QString provider;
        QString id;
        QSize requested;
        QSize made;
    };
    // A requested size wins; without one the id's side decides, giving 40 x 32 for a folder of 40
    // and a square for the arc.
    const Case cases[] = {
        {VelkFolderPictures::kProvider, QStringLiteral("ff336699/40"), QSize(80, 64), QSize(80, 64)},
        {VelkFolderPictures::kProvider, QStringLiteral("ff336699/40"), QSize(), QSize(40, 32)},
        {VelkSpinnerArcs::kProvider, QStringLiteral("ff336699/14/1.6"), QSize(28, 28), QSize(28, 28)},
        {VelkSpinnerArcs::kProvider, QStringLiteral("ff336699/14/1.6"), QSize(), QSize(14, 14)},
    };
    for (const Case& each : cases) {
        auto* source = dynamic_cast<QQuickImageProvider*>(engine.imageProvider(each.provider));
        ASSERT_NE(source, nullptr) << each.provider.toStdString();
        QSize size;
        // The caller owns the returned factory, so it is held to be freed on each pass.
        const std::unique_ptr<QQuickTextureFactory> texture(source->requestTexture(each.id, &size, each.requested));
        ASSERT_NE(texture, nullptr) << each.id.toStdString();
        EXPECT_EQ(size, each.made) << each.id.toStdString();
        EXPECT_EQ(texture->textureSize(), each.made);
        // The software renderer and grabs read the picture itself.
        EXPECT_EQ(texture->image().size(), each.made);
        // In the 14 pixel arc the stroke spans y 12.4 to 14, so row 12 is only partly covered;
        // hence some alpha is asked for, not full.
        EXPECT_GT(texture->image().pixelColor(each.made.width() / 2, each.made.height() - 2).alpha(), 0);
        QSize none(-1, -1);
        EXPECT_EQ(std::unique_ptr<QQuickTextureFactory>(source->requestTexture(QStringLiteral("ff/0"), &none, {})),
                  nullptr);
    }
}

TEST(VelkSpinnerArcs, TheKitsSpinnerShowsItsArcAndFollowsItsColour) {
    // No provider is added by hand here; the spinner's own QML has to bring it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parvolan.Kit\nVelkSpinner { size: 20; stroke: 2; color: \"#336699\" }",
                      QUrl(QStringLiteral("qrc:/velk_spinner_arcs_test.qml")));
    std::unique_ptr<QObject> spinner(component.create());
    ASSERT_NE(spinner, nullptr) << component.errorString().toStdString();
    auto* arc = qobject_cast<QQuickItem*>(spinner.get())->childItems().value(0);
    ASSERT_NE(arc, nullptr);
    // Status 1 is Image.Ready, checked without waiting, so the picture must load at once.
    EXPECT_EQ(arc->property("status").toInt(), 1) << arc->property("source").toString().toStdString();
    EXPECT_EQ(arc->property("sourceSize").toSize(), QSize(20, 20));
    // The colour is part of the URL, so a new colour must change it for the image to load again.
    const QUrl blue = arc->property("source").toUrl();
    spinner->setProperty("color", QColor(Qt::red));
    EXPECT_NE(arc->property("source").toUrl(), blue);
    EXPECT_EQ(arc->property("status").toInt(), 1);
}

} // namespace
