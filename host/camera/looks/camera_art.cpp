/*
 * Paints the scenes, stickers, labels and overlay frames laid into camera pictures, and keeps the
 * results for reuse. Drawing functions are handed to CameraArt::canvas, which gives them a
 * transparent image whose y axis runs up; drawings with text reset that transform first. The
 * public methods build a key and look in a store guarded by m_lock. Larger pictures are made with
 * the lock released and stored afterwards, while stickers are drawn with it held. A size-limited
 * store that is full is emptied whole before the next insert.
 */
#include "host/camera/looks/camera_art.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>

namespace parvolan::camera {

namespace {

// Takes the colour as red, green, blue from the high byte down: 0xFF8C42 gives 255, 140, 66.
QColor hex(std::uint32_t rgb, double alpha = 1.0) {
    QColor c(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    c.setAlphaF(float(alpha));
    return c;
}

QString sizeKey(QSizeF size) {
    return QString::number(std::int64_t(size.width())) + QLatin1Char('x') + QString::number(std::int64_t(size.height()));
}

// Draws `shapes` with a soft shadow of `color` beneath them, `blur` pixels wide, as a drawing
// toolkit's shadow does: the shapes' own coverage, blurred and tinted.
void withShadow(QPainter& painter, double blur, const QColor& color, const std::function<void(QPainter&)>& shapes) {
    QPaintDevice* device = painter.device();
    // The layer is as large as the whole device, so it can take over the painter's transform and
    // later be drawn back at (0, 0).
    QImage layer(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // This painter ends with its block, so the shapes are complete before the layer's bytes
        // are read below.
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.setTransform(painter.transform());
        shapes(inner);
    }
    cv::Mat alpha(layer.height(), layer.width(), CV_8UC1);
    const cv::Mat pixels(layer.height(), layer.width(), CV_8UC4, layer.bits(), layer.bytesPerLine());
    // Copies byte 3 of each pixel, the alpha in this format on a little-endian machine, into the
    // single-channel mask.
    const int take[] = {3, 0};
    cv::mixChannels(&pixels, 1, &alpha, 1, take, 1);
    // The blur width becomes a standard deviation of half its value, so 40 gives 20, and OpenCV
    // derives the kernel size from it. The constant border counts the outside as empty, so the
    // shadow is not fed by pixels repeated at the edge.
    if (blur > 0)
        cv::GaussianBlur(alpha, alpha, cv::Size(), blur / 2, blur / 2, cv::BORDER_CONSTANT);
    QImage shadow(layer.width(), layer.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < shadow.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        const uchar* a = alpha.ptr<uchar>(y);
        for (int x = 0; x < shadow.width(); ++x) {
            // The format is premultiplied, so the colour channels are scaled by the final alpha
            // too: a coverage of 200 with a colour alpha of 128 gives 100, and a full red becomes
            // 100.
            const int k = a[x] * color.alpha() / 255;
            row[x] = qRgba(color.red() * k / 255, color.green() * k / 255, color.blue() * k / 255, k);
        }
    }
    // Both images are already in device pixels. Without the reset the painter's transform would
    // apply a second time and turn them upside down. The shadow goes first so the shapes lie on
    // top.
    painter.save();
    painter.resetTransform();
    painter.drawImage(0, 0, shadow);
    painter.drawImage(0, 0, layer);
    painter.restore();
}

// Draws the shapes once, then mirrored about the canvas's vertical middle.
void mirrored(QPainter& painter, double width, const std::function<void(QPainter&)>& shapes) {
    painter.save();
    shapes(painter);
    painter.restore();
    painter.save();
    // Maps x to width - x, so with a width of 600 a point at 20 lands at 580. The shapes run
    // between separate save and restore pairs, so a transform they set in the first pass does not
    // reach the second.
    painter.translate(width, 0);
    painter.scale(-1, 1);
    shapes(painter);
    painter.restore();
}

// Fills a shape by clipping to it and painting a slightly larger rectangle, so the brush reaches
// past the shape's edge on all sides. Intersecting keeps a clip the caller has already set.
// Gradients stay in the canvas's coordinates, not the shape's.
void fillClipped(QPainter& painter, const QPainterPath& clip, const QBrush& brush) {
    painter.save();
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.fillRect(clip.boundingRect().adjusted(-2, -2, 2, 2), brush);
    painter.restore();
}

QLinearGradient linear(QPointF from, QPointF to, std::initializer_list<std::pair<double, QColor>> stops) {
    QLinearGradient g(from, to);
    for (const auto& [at, colour] : stops)
        g.setColorAt(at, colour);
    return g;
}

// The point given is the corner of the bounding box with the smallest coordinates, which is its
// bottom left on a canvas whose y axis runs up.
QPainterPath ellipse(double x, double y, double w, double h) {
    QPainterPath path;
    path.addEllipse(QRectF(x, y, w, h));
    return path;
}

// The six-row pattern of the pixel glasses: "1" dark, "2" white, "0" empty.
const char* const kThugRows[6] = {"111111111111111111111111", "011111111001111111110000", "001112111000111211100000",
                                  "001121111000112111100000", "000111110000011111000000", "000011100000001110000000"};

void drawThug(QPainter& p) {
    // Rows are stored top first while y runs up, so row 1 is drawn at y 100 and row 6 at 0. With
    // cells of 20 pixels, 24 columns and 6 rows fill the 480 by 120 canvas exactly.
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 24; ++c) {
            const char cell = kThugRows[r - 1][c - 1];
            if (cell != '0')
                p.fillRect(QRectF(20.0 * (c - 1), 20.0 * (6 - r), 20, 20), cell == '1' ? hex(0x050505) : QColor(Qt::white));
        }
}

// Describes the left ear, and mirrored adds the right one. The pink inner ear is filled after the
// dark outer one, so it lies on top.
void drawCatEars(QPainter& p, double w) {
    mirrored(p, w, [](QPainter& q) {
        QPainterPath outer(QPointF(20, 10));
        outer.quadTo(30, 170, 90, 250);
        outer.quadTo(190, 160, 220, 40);
        outer.closeSubpath();
        q.fillPath(outer, hex(0x2B2B30));
        QPainterPath inner(QPointF(60, 40));
        inner.quadTo(62, 150, 95, 200);
        inner.quadTo(160, 140, 180, 60);
        inner.closeSubpath();
        q.fillPath(inner, hex(0xFF9EC0));
    });
}

void drawCatNose(QPainter& p) {
    QPen pen(hex(0x1E1E22, 0.9), 7, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    QPainterPath whiskers;
    // Three pairs of whiskers, symmetric about x 260, the middle of the canvas. Each line has its
    // own moveTo below, so the six stay separate within one path.
    const double lines[6][4] = {{200, 120, 20, 164}, {320, 120, 500, 164}, {200, 100, 20, 100},
                                {320, 100, 500, 100}, {200, 80, 20, 36},   {320, 80, 500, 36}};
    for (const auto& l : lines) {
        whiskers.moveTo(l[0], l[1]);
        whiskers.lineTo(l[2], l[3]);
    }
    p.strokePath(whiskers, pen);
    QPainterPath nose(QPointF(220, 140));
    nose.lineTo(300, 140);
    nose.quadTo(296, 104, 260, 92);
    nose.quadTo(224, 104, 220, 140);
    p.fillPath(nose, hex(0xFF6F9F));
}

void drawDogEars(QPainter& p, double w) {
    mirrored(p, w, [](QPainter& q) {
        QPainterPath ear(QPointF(210, 400));
        // Control points may lie outside the canvas, as y -20 does here; the curve bends towards
        // them without reaching them.
        ear.cubicTo(60, 420, 0, 120, 70, 40);
        ear.cubicTo(140, -20, 230, 160, 240, 300);
        ear.closeSubpath();
        fillClipped(q, ear, linear({0, 400}, {240, 0}, {{0, hex(0x8A5A2B)}, {1, hex(0x5C3A1A)}}));
    });
}

void drawDogNose(QPainter& p) {
    // The colour at stop 0 sits at the focal point, which is left of and above the centre, so the
    // nose seems lit from the upper left. The pale ellipse drawn last lies over that spot as the
    // highlight.
    QRadialGradient g(QPointF(120, 150), 150, QPointF(120, 160), 0);
    g.setColorAt(0, hex(0x4A4A50));
    g.setColorAt(1, hex(0x0C0C0E));
    fillClipped(p, ellipse(30, 40, 240, 160), g);
    p.fillPath(ellipse(90, 140, 60, 30), QColor(255, 255, 255, 140));
}

void drawDogTongue(QPainter& p) {
    // The root of the tongue is the flat edge at y 310 and the tip is at y 10, so it hangs
    // downwards on the canvas.
    QPainterPath tongue(QPointF(20, 310));
    tongue.lineTo(220, 310);
    tongue.cubicTo(230, 110, 200, 10, 120, 10);
    tongue.cubicTo(40, 10, 10, 110, 20, 310);
    p.fillPath(tongue, hex(0xFF5E7E));
    QPainterPath line(QPointF(120, 290));
    line.lineTo(120, 120);
    p.strokePath(line, QPen(hex(0xD93B5E), 8));
}

void drawBunnyEars(QPainter& p, double w) {
    mirrored(p, w, [](QPainter& q) {
        // The origin moves to the foot of the ear, and the turn is about that point. With y
        // running up a positive angle is counterclockwise, so the left ear leans outwards by about
        // 9 degrees and its mirrored twin leans the other way.
        q.translate(150, 10);
        q.rotate(0.16 * 180 / M_PI);
        q.fillPath(ellipse(-70, 0, 140, 580), hex(0xF7F5F2));
        q.fillPath(ellipse(-38, 40, 76, 470), hex(0xFFB6CC));
    });
}

void drawHorns(QPainter& p, double w) {
    mirrored(p, w, [](QPainter& q) {
        // The horn's point is at (40, 290) and its broad end near the bottom edge; the gradient
        // runs from bright red at the point to dark red below.
        QPainterPath horn(QPointF(100, 10));
        horn.cubicTo(40, 80, 0, 220, 40, 290);
        horn.cubicTo(120, 220, 210, 120, 220, 30);
        horn.closeSubpath();
        fillClipped(q, horn, linear({40, 290}, {200, 0}, {{0, hex(0xFF3B30)}, {1, hex(0x8B0000)}}));
    });
}

void drawHalo(QPainter& p) {
    const QPainterPath ring = ellipse(60, 60, 480, 120);
    // The wide yellow ring carries the glow, and a thin pale ring drawn over its middle makes it
    // look hot. The ring keeps 60 pixels from the canvas edges, which leaves room for the glow to
    // spread.
    withShadow(p, 40, hex(0xFFE066, 0.95), [&](QPainter& q) { q.strokePath(ring, QPen(hex(0xFFD84D), 26)); });
    p.strokePath(ring, QPen(hex(0xFFF6C2), 8));
}

void drawMustache(QPainter& p, double w) {
    mirrored(p, w, [](QPainter& q) {
        // The half starts and ends at x 300, the middle of the 600 pixel canvas, so it meets its
        // mirrored twin there without a gap. Changing the canvas width would part them or make
        // them overlap.
        QPainterPath half(QPointF(300, 150));
        half.cubicTo(220, 190, 90, 40, 30, 120);
        half.cubicTo(0, 140, -10, 175, 0, 190);
        half.cubicTo(80, 30, 230, 40, 300, 90);
        half.closeSubpath();
        q.fillPath(half, hex(0x2A1A10));
    });
}

void drawClownNose(QPainter& p) {
    // As on the dog's nose, an off-centre focal point puts the lightest colour at the upper left,
    // beneath the white highlight drawn last.
    QRadialGradient g(QPointF(130, 130), 130, QPointF(95, 170), 0);
    g.setColorAt(0, hex(0xFF8A8A));
    g.setColorAt(0.45, hex(0xE60012));
    g.setColorAt(1, hex(0x8A0010));
    fillClipped(p, ellipse(10, 10, 240, 240), g);
    p.fillPath(ellipse(70, 160, 60, 40), QColor(255, 255, 255, 204));
}

void drawPartyHat(QPainter& p) {
    QPainterPath cone(QPointF(20, 20));
    cone.lineTo(280, 20);
    cone.lineTo(150, 380);
    cone.closeSubpath();
    // The clip holds the gradient and stripes inside the cone. It has to be undone before the ball
    // and the brim are drawn, because both reach beyond the cone.
    p.save();
    p.setClipPath(cone);
    p.fillRect(QRectF(0, 0, 300, 420), linear({0, 0}, {300, 400}, {{0, hex(0x7B2FF7)}, {1, hex(0xF107A3)}}));
    QPainterPath stripes;
    // The stripes climb 90 pixels across the canvas and lie 70 apart, the last one running from y
    // 330 to 420.
    for (int i = 0; i < 6; ++i) {
        stripes.moveTo(0, -20 + 70 * i);
        stripes.lineTo(300, 70 + 70 * i);
    }
    p.strokePath(stripes, QPen(hex(0xFFE14D), 22));
    p.restore();
    p.fillPath(ellipse(118, 360, 64, 56), hex(0xFFE14D));
    p.fillRect(QRectF(10, 6, 280, 28), Qt::white);
}

void drawBeam(QPainter& p) {
    QPainterPath body;
    body.addRoundedRect(QRectF(10, 35, 1180, 50), 25, 25);
    // The beam is solid at its left end and fades out to the right. Its glow is made from the
    // faded shape's own coverage, so the glow fades along with it.
    withShadow(p, 30, hex(0xFF1A1A), [&](QPainter& q) {
        fillClipped(q, body,
                    linear({0, 60}, {1200, 60}, {{0, hex(0xFF2D2D)}, {0.6, hex(0xFF2D2D, 0.85)}, {1, hex(0xFF2D2D, 0)}}));
    });
    QPainterPath core;
    core.addRoundedRect(QRectF(10, 52, 900, 16), 8, 8);
    fillClipped(p, core, linear({0, 60}, {900, 60}, {{0, QColor(Qt::white)}, {1, hex(0xFFD0D0, 0)}}));
}

void drawGlow(QPainter& p) {
    // The gradient reaches zero alpha at radius 150, half the canvas, so the square that is filled
    // shows no edge.
    QRadialGradient g(QPointF(150, 150), 150);
    g.setColorAt(0, Qt::white);
    g.setColorAt(0.25, hex(0xFF3030, 0.95));
    g.setColorAt(1, hex(0xFF0000, 0));
    p.fillRect(QRectF(0, 0, 300, 300), g);
}

// One sticker: the name it is looked up by, its canvas size in pixels and the function that draws
// it. The function is given the width because mirrored drawings need it.
struct Piece {
    const char* name;
    double width, height;
    void (*draw)(QPainter&, double width);
};

// The drawings use fixed coordinates made for these sizes, so a size and its drawing must change
// together. The lambdas without captures adapt functions that take no width to the common pointer
// type.
const Piece kPieces[] = {
    {"thug", 480, 120, [](QPainter& p, double) { drawThug(p); }},
    {"catEars", 600, 260, drawCatEars},
    {"catNose", 520, 220, [](QPainter& p, double) { drawCatNose(p); }},
    {"dogEars", 700, 420, drawDogEars},
    {"dogNose", 300, 220, [](QPainter& p, double) { drawDogNose(p); }},
    {"dogTongue", 240, 320, [](QPainter& p, double) { drawDogTongue(p); }},
    {"bunnyEars", 520, 620, drawBunnyEars},
    {"horns", 600, 300, drawHorns},
    {"halo", 600, 240, [](QPainter& p, double) { drawHalo(p); }},
    {"mustache", 600, 200, drawMustache},
    {"clownNose", 260, 260, [](QPainter& p, double) { drawClownNose(p); }},
    {"partyHat", 300, 420, [](QPainter& p, double) { drawPartyHat(p); }},
    {"beam", 1200, 120, [](QPainter& p, double) { drawBeam(p); }},
    {"glow", 300, 300, [](QPainter& p, double) { drawGlow(p); }},
};

QImage drawnPiece(const QString& name) {
    for (const Piece& piece : kPieces)
        if (name == QLatin1String(piece.name))
            return CameraArt::canvas(piece.width, piece.height, [&](QPainter& p, double w, double) { piece.draw(p, w); });
    // An unknown name yields a null image, which callers must be ready for.
    return {};
}

QImage emoji(const QString& text) {
    constexpr double side = 320;
    return CameraArt::canvas(side, side, [&](QPainter& p, double, double) {
        // With the y axis running up the glyph would come out upside down, so text is drawn in
        // plain top-down pixels.
        p.resetTransform();
        QFont font(QStringLiteral("Noto Color Emoji"));
        // Gives 256 pixels in a square of 320, which leaves a margin around the glyph.
        font.setPixelSize(int(0.8 * side));
        p.setFont(font);
        const QFontMetricsF metrics(font);
        const double w = metrics.horizontalAdvance(text);
        const double h = metrics.height();
        const double top = (side - h) / 2;
        // drawText takes the left end of the baseline, so the ascent is added to the top of the
        // centred line.
        p.drawText(QPointF((side - w) / 2, top + metrics.ascent()), text);
    });
}

// A 64-bit linear congruential generator: the same stars for the same seed, on every computer.
class SceneNumbers {
public:
    explicit SceneNumbers(std::uint64_t state) : m_state(state) {}
    double next() {
        // Unsigned arithmetic wraps at 64 bits, and that wrap is the generator's modulus.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper 31 bits, since the low bits of such a generator repeat after short
        // periods. Dividing by 2 to the power of 31 gives a number from 0 up to but not including
        // 1.
        return double(m_state >> 33) / 2147483648.0;
    }

private:
    std::uint64_t m_state;
};

// A round patch of light. The centre is a fraction of the width and of the height, counted from
// the bottom; the radius is a fraction of the longer side, so the patch stays round in any picture
// shape.
struct Glow {
    std::uint32_t colour;
    double alpha, fx, fy, radius;
};

void paintBase(QPainter& p, double w, double h, std::initializer_list<std::pair<std::uint32_t, double>> stops) {
    // On this canvas y = h is the upper edge, so stop 0 is the colour at the top and stop 1 the
    // one at the bottom.
    QLinearGradient g(QPointF(0, h), QPointF(0, 0));
    for (const auto& [colour, at] : stops)
        g.setColorAt(at, hex(colour));
    g.setSpread(QGradient::PadSpread);
    p.fillRect(QRectF(0, 0, w, h), g);
}

void paintGlow(QPainter& p, double w, double h, const Glow& glow) {
    const double m = std::max(w, h);
    // For a 1280 by 720 scene a radius of 0.22 comes to 281.6 pixels. Beyond it the last stop goes
    // on, which is fully transparent, so filling the whole canvas changes nothing outside the
    // patch.
    QRadialGradient g(QPointF(glow.fx * w, glow.fy * h), glow.radius * m);
    g.setColorAt(0, hex(glow.colour, glow.alpha));
    g.setColorAt(1, hex(glow.colour, 0));
    p.fillRect(QRectF(0, 0, w, h), g);
}

void paintStars(QPainter& p, double w, double h, std::uint64_t seed, double density) {
    SceneNumbers numbers(seed);
    const int count = starCount(density, w, h);
    const double unit = std::max(w / 1280, 1.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Four separate declarations fix the order in which the numbers are drawn; as arguments of
        // one call their order would be unspecified. A star uses up four numbers, so drawing one
        // more or fewer would move the whole sky.
        const double u1 = numbers.next(), u2 = numbers.next(), u3 = numbers.next(), u4 = numbers.next();
        // In scenes up to 1280 wide the radius runs from 0.5 to 2.1 pixels; wider scenes scale the
        // random part.
        const double r = unit * 1.6 * u1 + 0.5;
        p.setBrush(QColor::fromRgbF(1, 1, 1, float(0.25 + 0.75 * u2)));
        p.drawEllipse(QRectF(w * u3, h * u4, 2 * r, 2 * r));
    }
}

void paintSpots(QPainter& p, double w, double h) {
    // The fixed seed keeps the spots in place from one painting to the next. Their number is fixed
    // too, unlike the stars', and it is their radius, 20 to 90 pixels at a width of 1280, that
    // grows with the scene.
    SceneNumbers numbers(99);
    const double unit = std::max(w / 1280, 1.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 26; ++i) {
        const double u1 = numbers.next(), u2 = numbers.next(), u3 = numbers.next(), u4 = numbers.next();
        const double r = unit * (20 + 70 * u1);
        p.setBrush(hex(0xF6FFB0, 0.05 + 0.12 * u2));
        p.drawEllipse(QRectF(w * u3, h * u4, 2 * r, 2 * r));
    }
}

void paintGrid(QPainter& p, double w, double h) {
    const double width = std::max(w / 400, 3.0);
    withShadow(p, 24, hex(0xFF2BD6), [&](QPainter& q) {
        QPainterPath horizon(QPointF(0, 0.22 * h));
        horizon.lineTo(w, 0.22 * h);
        q.strokePath(horizon, QPen(hex(0xFF7BEA, 0.9), width));
    });
    withShadow(p, 24, hex(0x00E5FF), [&](QPainter& q) {
        QPainterPath fan;
        for (int i = 0; i <= 8; ++i) {
            fan.moveTo(0.5 * w + (0.125 * i * w - 0.5 * w) * 0.25, 0.22 * h);
            fan.lineTo(0.2 * i * w - 0.3 * w, 0);
        }
        q.strokePath(fan, QPen(hex(0x8FF6FF, 0.8), width));
    });
}

void paintStudio(QPainter& p, double w, double h) {
    // The light sits a little above the middle and reaches its darkest grey at three quarters of
    // the longer side.
    QRadialGradient g(QPointF(0.5 * w, 0.55 * h), 0.75 * std::max(w, h));
    g.setColorAt(0, hex(0x9A9DA6));
    g.setColorAt(0.55, hex(0x4A4C55));
    g.setColorAt(1, hex(0x16171B));
    p.fillRect(QRectF(0, 0, w, h), g);
}

// A scene is layers on one canvas, bottom first, each drawn over the ones before.
void paintSceneLayers(QPainter& p, const QString& name, double w, double h) {
    const auto glows = [&](std::initializer_list<Glow> list) {
        for (const Glow& glow : list)
            paintGlow(p, w, h, glow);
    };
    if (name == QLatin1String("sunset")) {
        paintBase(p, w, h, {{0x2B1055, 0}, {0x7A2E8E, 0.35}, {0xD53369, 0.6}, {0xFF8C42, 0.82}, {0xFFC371, 1}});
        glows({{0xFFF2B0, 0.95, 0.5, 0.2, 0.22}, {0xFF7A59, 0.35, 0.2, 0.4, 0.5}});
    } else if (name == QLatin1String("ocean")) {
        paintBase(p, w, h, {{0x021B3A, 0}, {0x063B6E, 0.45}, {0x0A6FA8, 0.8}, {0x38B6D8, 1}});
        glows({{0x9BE8FF, 0.45, 0.55, 0.95, 0.45}, {0x0FD3C9, 0.25, 0.15, 0.3, 0.45}});
    } else if (name == QLatin1String("midnight")) {
        paintBase(p, w, h, {{0x02030A, 0}, {0x070B22, 0.6}, {0x0B1033, 1}});
        glows({{0x5B3BC4, 0.35, 0.75, 0.7, 0.45}, {0x1F6FD1, 0.25, 0.2, 0.3, 0.4}});
        // The seed is a constant, so repainting the scene at the same size gives the same sky.
        paintStars(p, w, h, 7ull * 2654435761ull + 1, 1.0);
    } else if (name == QLatin1String("studio")) {
        paintStudio(p, w, h);
    } else if (name == QLatin1String("neon")) {
        paintBase(p, w, h, {{0x0A0014, 0}, {0x14002A, 0.5}, {0x07001A, 1}});
        glows({{0xFF2BD6, 0.7, 0.18, 0.75, 0.42}, {0x00E5FF, 0.6, 0.85, 0.3, 0.42}});
        paintGrid(p, w, h);
    } else if (name == QLatin1String("forest")) {
        paintBase(p, w, h, {{0x0E2A1C, 0}, {0x1F5135, 0.55}, {0x0A1F14, 1}});
        glows({{0xC8E66B, 0.55, 0.7, 0.85, 0.35}, {0x5FBF77, 0.35, 0.15, 0.5, 0.4}});
        paintSpots(p, w, h);
    } else if (name == QLatin1String("peach")) {
        paintBase(p, w, h, {{0xFFD1BA, 0}, {0xFFAFA0, 0.55}, {0xFF6A88, 1}});
        glows({{0xFFFFFF, 0.45, 0.3, 0.75, 0.4}});
    } else if (name == QLatin1String("mint")) {
        paintBase(p, w, h, {{0xE0FFF4, 0}, {0x9BE7C4, 0.55}, {0x38B28A, 1}});
        glows({{0xFFFFFF, 0.5, 0.7, 0.75, 0.4}});
    } else {
        // Reached by "aurora" and by any name not matched above, so an unknown scene still gives a
        // full picture instead of an empty one.
        paintBase(p, w, h, {{0x020B18, 0}, {0x041B2D, 0.6}, {0x06283A, 1}});
        glows({{0x18E3A6, 0.55, 0.3, 0.75, 0.38}, {0x6B2FB3, 0.55, 0.75, 0.65, 0.4}, {0x0E7C7B, 0.5, 0.5, 0.35, 0.45}});
        paintStars(p, w, h, 3ull * 2654435761ull + 1, 0.5);
    }
}

// The longest a tag's text may run, in tag heights.
constexpr double kTagTextHeights = 16;

QFont uiFont(bool monospacedDigits, double pixels, QFont::Weight weight) {
    QFont font;
    // Qt tries the families in order, so the second is used when the first is not installed. In a
    // monospaced face digits share one width, so a changing number keeps the label's width.
    font.setFamilies(monospacedDigits ? QStringList{QStringLiteral("Geist Mono"), QStringLiteral("DejaVu Sans Mono")}
                                      : QStringList{QStringLiteral("Geist"), QStringLiteral("DejaVu Sans")});
    // Qt does not accept a pixel size of 0 or less, hence the floor of 1 for tiny labels.
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

} // namespace

// At density 1 there is one star for 2400 square pixels, rounded down: 384 for 1280 by 720, and
// 192 at a density of 0.5.
int starCount(double density, double width, double height) { return int(density * width * height / 2400); }

// Common ground for the drawings here: a transparent image of the rounded size, with the painter
// set up before draw runs. The result is null when a side rounds to 0 or less or the image cannot
// be allocated, and draw is then not called. Draw gets the size as passed in, before rounding.
QImage CameraArt::canvas(double width, double height, const Draw& draw) {
    const int w = int(std::lround(width));
    const int h = int(std::lround(height));
    if (w <= 0 || h <= 0)
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // Drawings are written with y running up from the bottom edge.
    painter.translate(0, h);
    // Together with the shift this puts (0, 0) at the bottom left and y = h at the top edge. It
    // also flips glyphs, which is why text drawings reset the transform.
    painter.scale(1, -1);
    draw(painter, width, height);
    painter.end();
    return image;
}

QImage paintScene(const QString& name, QSizeF size) {
    return CameraArt::canvas(size.width(), size.height(),
                             [&](QPainter& p, double w, double h) { paintSceneLayers(p, name, w, h); });
}

// Returns the picture stored under the key or makes and stores it. The store must be a member
// guarded by m_lock. Two threads that miss the same key at once both paint it, and the later
// insert replaces the earlier one, so make has to give the same picture for the same key.
QImage CameraArt::kept(QHash<QString, QImage>& store, int limit, const QString& key, const std::function<QImage()>& make) {
    {
        std::lock_guard<std::mutex> held(m_lock);
        const auto found = store.constFind(key);
        if (found != store.constEnd())
            return *found;
    }
    // Painting a full-size picture takes long: other views keep drawing meanwhile.
    QImage made = make();
    std::lock_guard<std::mutex> held(m_lock);
    // Clearing the store does not harm pictures already handed out, because QImage shares its
    // pixels by reference count.
    if (store.size() >= limit)
        store.clear();
    store.insert(key, made);
    return made;
}

QImage CameraArt::scene(const QString& name, QSizeF size) {
    // A key looks like "ocean@1280x720", so one scene takes up an entry for each size it is asked
    // for.
    return kept(m_scenes, kSceneLimit, name + QLatin1Char('@') + sizeKey(size), [&] { return paintScene(name, size); });
}

QImage CameraArt::sticker(const QString& name) {
    // Held while drawing: sticker pieces are small and drawn once per name for the whole run.
    std::lock_guard<std::mutex> held(m_lock);
    const auto found = m_stickers.constFind(name);
    if (found != m_stickers.constEnd())
        return *found;
    const QLatin1String prefix("emoji:");
    // What follows the prefix is drawn as text in the emoji font; other names are looked up among
    // the drawn pieces. Neither path takes m_lock, which this thread already holds and could not
    // take twice.
    const QImage made = name.startsWith(prefix) ? emoji(name.mid(prefix.size())) : drawnPiece(name);
    // A null image for an unknown name is stored as well, so the name is not searched for again.
    m_stickers.insert(name, made);
    return made;
}

QImage CameraArt::pill(const QString& text, double height, bool dot) {
    const QString key = QStringLiteral("pill|%1|%2|%3").arg(text).arg(std::int64_t(height)).arg(dot ? "true" : "false");
    return kept(m_texts, kTextLimit, key, [&] {
        // The measures all derive from the height. At 50 the font is 24 pixels, the padding 21 and
        // the dot 16 wide, and the dot with its gap moves the text by 26.5.
        const QFont font = uiFont(true, 0.48 * height, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double tw = metrics.horizontalAdvance(text);
        const double th = metrics.height();
        const double pad = 0.42 * height;
        const double d = 0.32 * height;
        const double extra = dot ? 0.5 * pad + d : 0;
        const double width = 2 * pad + tw + extra;
        return canvas(width, height, [&](QPainter& p, double, double) {
            // Text runs top down: this drawing is symmetric top to bottom, so it is drawn so.
            p.resetTransform();
            QPainterPath box;
            box.addRoundedRect(QRectF(0, 0, width, height), height / 2, height / 2);
            p.fillPath(box, hex(0x0B0D12, 0.6));
            if (dot)
                p.fillPath(ellipse(pad, (height - d) / 2, d, d), hex(0xFF3B30));
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QPointF(pad + extra, (height - th) / 2 + metrics.ascent()), text);
        });
    });
}

QImage CameraArt::tag(const QString& name, const QString& title, const QString& style, double height) {
    const QString key = QStringLiteral("tag|%1|%2|%3|%4").arg(name, title, style).arg(std::int64_t(height));
    return kept(m_texts, kTextLimit, key, [&] {
        const bool bold = style == QLatin1String("bold");
        const bool neon = style == QLatin1String("neon");
        // Without a title the name may use more of the height: 42 pixels instead of 36 in a tag
        // 100 high.
        const QFont nameFont = uiFont(false, (title.isEmpty() ? 0.42 : 0.36) * height, QFont::DemiBold);
        const QFont titleFont = uiFont(false, 0.22 * height, QFont::Medium);
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF titleMetrics(titleFont);
        // The texts come from a look another device may set: a very long one is cut short with
        // an ellipsis rather than growing the tag (and its memory) without bound.
        const double widest = kTagTextHeights * height;
        const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, widest);
        const QString shownTitle = titleMetrics.elidedText(title, Qt::ElideRight, widest);
        const double tw = std::max(nameMetrics.horizontalAdvance(shownName),
                                   title.isEmpty() ? 0.0 : titleMetrics.horizontalAdvance(shownTitle));
        const double pad = 0.22 * height, bar = 0.08 * height, gap = 0.7 * pad;
        // From left to right: padding, accent bar, gap, text, padding. At a height of 100 that is
        // 67.4 pixels plus the text.
        const double bw = bar + 2 * pad + gap + tw;
        // The neon style adds a margin of 0.3 heights on all four sides so its glow is not cut
        // off. The image is therefore larger than the height asked for: 160 pixels for a tag of
        // 100.
        const double g = neon ? 0.3 * height : 0;
        return canvas(bw + 2 * g, height + 2 * g, [&](QPainter& p, double, double) {
            p.resetTransform();
            const QRectF box(g, g, bw, height);
            QPainterPath outline;
            outline.addRoundedRect(box, 0.24 * height, 0.24 * height);
            if (bold) {
                p.fillPath(outline, QColor::fromRgbF(1, 1, 1, 0.96f));
            } else if (neon) {
                p.fillPath(outline, hex(0x0A0014, 0.72));
                withShadow(p, g, hex(0xFF2BD6),
                           [&](QPainter& q) { q.strokePath(outline, QPen(hex(0xFF7BEA), std::max(0.035 * height, 2.0))); });
            } else {
                p.fillPath(outline, hex(0x0B0D12, 0.62));
                p.strokePath(outline, QPen(QColor::fromRgbF(1, 1, 1, 0.18f), std::max(0.012 * height, 1.0)));
            }
            const QRectF accent(box.left() + pad, box.top() + pad, bar, height - 2 * pad);
            QPainterPath accentPath;
            accentPath.addRoundedRect(accent, bar / 2, bar / 2);
            fillClipped(p, accentPath, linear(accent.topLeft(), accent.bottomLeft(), {{0, hex(0xFF2BD6)}, {1, hex(0x00E5FF)}}));
            const QColor text = bold ? QColor::fromRgbF(0.06f, 0.06f, 0.06f) : QColor(Qt::white);
            const double x = accent.right() + gap;
            const double middle = box.center().y();
            p.setPen(text);
            p.setFont(nameFont);
            if (title.isEmpty()) {
                p.drawText(QPointF(x, middle - nameMetrics.height() / 2 + nameMetrics.ascent()), shownName);
                // Leaves the drawing lambda alone; the canvas is still finished and stored.
                return;
            }
            // The title tucks 8 % of its height under the name; the pair is centred on the box.
            const double block = nameMetrics.height() + 0.92 * titleMetrics.height();
            const double top = middle - block / 2;
            p.drawText(QPointF(x, top + nameMetrics.ascent()), shownName);
            QColor faded = text;
            faded.setAlphaF(0.72f);
            p.setPen(faded);
            p.setFont(titleFont);
            p.drawText(QPointF(x, top + block - titleMetrics.height() + titleMetrics.ascent()), shownTitle);
        });
    });
}

QImage CameraArt::neonFrame(QSizeF size) {
    // Frames and corner marks share the text store with pills and tags. The prefix keeps their
    // keys apart, and they count towards the same limit, so filling it with labels drops the
    // frames too.
    return kept(m_texts, kTextLimit, QStringLiteral("neon|") + sizeKey(size), [&] {
        return canvas(size.width(), size.height(), [](QPainter& p, double w, double h) {
            // The line is about 5.8 pixels wide at a width of 1280 and not thinner than 4 in small
            // pictures.
            const double lw = std::max(w / 220, 4.0);
            QPainterPath outline;
            const double radius = 0.05 * std::min(w, h);
            // The inset of three line widths leaves two and a half outside the stroke, which gives
            // the glow space before the picture's edge.
            outline.addRoundedRect(QRectF(0, 0, w, h).adjusted(3 * lw, 3 * lw, -3 * lw, -3 * lw), radius, radius);
            QPainterPathStroker stroker;
            stroker.setWidth(lw);
            // Turns the outline into the area its stroke covers, because fillClipped needs a shape
            // to clip the gradient to.
            const QPainterPath band = stroker.createStroke(outline);
            withShadow(p, 5 * lw, hex(0xFF2BD6), [&](QPainter& q) {
                fillClipped(q, band, linear({0, 0}, {w, h}, {{0, hex(0xFF2BD6)}, {0.5, hex(0x7B5CFF)}, {1, hex(0x00E5FF)}}));
            });
        });
    });
}

QImage CameraArt::corners(QSizeF size) {
    return kept(m_texts, kTextLimit, QStringLiteral("corners|") + sizeKey(size), [&] {
        return canvas(size.width(), size.height(), [](QPainter& p, double w, double h) {
            // In a 1280 by 720 picture the marks sit 43.2 pixels in from the edges and have arms
            // of 57.6.
            const double inset = 0.06 * std::min(w, h);
            const QRectF r = QRectF(0, 0, w, h).adjusted(inset, inset, -inset, -inset);
            const double arm = 0.08 * std::min(w, h);
            QPainterPath marks;
            // Both arms form one line through the corner, so the miter join makes a sharp square
            // corner. The four marks are symmetric, so the flipped y axis makes no difference to
            // the result.
            const auto mark = [&](QPointF a, QPointF corner, QPointF b) {
                marks.moveTo(a);
                marks.lineTo(corner);
                marks.lineTo(b);
            };
            mark({r.left() + arm, r.top()}, r.topLeft(), {r.left(), r.top() + arm});
            mark({r.right() - arm, r.top()}, r.topRight(), {r.right(), r.top() + arm});
            mark({r.left() + arm, r.bottom()}, r.bottomLeft(), {r.left(), r.bottom() - arm});
            mark({r.right() - arm, r.bottom()}, r.bottomRight(), {r.right(), r.bottom() - arm});
            QPen pen(QColor::fromRgbF(1, 1, 1, 0.9f), std::max(w / 400, 2.0), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            p.strokePath(marks, pen);
        });
    });
}

// Works as kept does, but for OpenCV pictures and without storing failures. A cv::Mat shares its
// pixels when copied and does not detach on writing, so a caller that wrote to the result would
// change the stored photo.
cv::Mat CameraArt::coveredPhoto(const QString& path, cv::Size size, const std::function<cv::Mat()>& make) {
    const QString key = path + QLatin1Char('@') + sizeKey(QSizeF(size.width, size.height));
    {
        std::lock_guard<std::mutex> held(m_lock);
        const auto found = m_photos.constFind(key);
        if (found != m_photos.constEnd())
            return *found;
    }
    // Reading and scaling a large photo takes long: other views keep drawing meanwhile.
    cv::Mat made = make();
    // An empty result is not stored, so the next call runs make again.
    if (made.empty())
        return made;
    std::lock_guard<std::mutex> held(m_lock);
    if (m_photos.size() >= kPhotoLimit)
        m_photos.clear();
    m_photos.insert(key, made);
    return made;
}

// The counts take the lock because another thread may be inserting into or clearing a store at
// that moment.
int CameraArt::photosKept() const {
    std::lock_guard<std::mutex> held(m_lock);
    return int(m_photos.size());
}

int CameraArt::scenesKept() const {
    std::lock_guard<std::mutex> held(m_lock);
    return int(m_scenes.size());
}

int CameraArt::textsKept() const {
    std::lock_guard<std::mutex> held(m_lock);
    return int(m_texts.size());
}

} // namespace parvolan::camera
