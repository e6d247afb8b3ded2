/*
 * Paints the chosen sticker over each detected face, straight into the caller's pixels.
 * drawStickers() wraps the picture in one StickerPainter, turns each EffectsFace into a Face with
 * its span and roll worked out, and drawOne() picks the pieces by sticker name. Sizes and
 * positions scale with the face, and movement comes from the time passed in alone, so no animation
 * state is kept between frames.
 */
#include "host/camera/looks/face_stickers.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace parvolan::camera {

namespace {

// Stays within 0 to just under 1 only for v of zero or more; a negative v gives a negative share,
// so the falling and rising pieces rely on a time that does not go below zero.
double fractionOf(double v) { return v - std::trunc(v); }

// A face's measures: eye span, roll and face points.
struct Face {
    // Held by reference, so the EffectsFace must outlive this object; drawStickers() makes a Face
    // per element of its list and drops it after the call.
    const EffectsFace& face;
    QPointF mid;
    double span;
    // The roll as a painter turn (clockwise on screen, radians); 0 for an upright face.
    double roll;

    // The span is kept at 1 or more so that coinciding eyes still give a usable scale. With y
    // pointing down, an upright face has up (0, -1): atan2 gives -π/2, and adding π/2 makes the
    // roll 0. An up of (1, 0) gives π/2, a quarter turn clockwise.
    explicit Face(const EffectsFace& f)
        : face(f), mid(f.eyeMiddle()), span(std::max(f.eyeSpan(), 1.0)),
          roll(std::atan2(f.up().y(), f.up().x()) + M_PI / 2) {}
    QPointF at(double x, double y) const { return face.point(x, y); }
};

// One piece: an image scaled to `width` eye spans, its point at height `reference` (0 bottom,
// 1 top) put on `anchor`, turned by `turn` (clockwise on screen) and faded by `fade`.
struct Placement {
    QString image;
    double width;
    QPointF anchor;
    double reference;
    double turn;
    double fade = 1;
};

class StickerPainter {
public:
    // The QImage borrows the Mat's memory and row step without copying, so painting changes the
    // picture itself. That needs four 8-bit channels per pixel and a picture that stays allocated
    // while this object lives.
    StickerPainter(cv::Mat& picture, CameraArt& art)
        : m_image(picture.data, picture.cols, picture.rows, int(picture.step), QImage::Format_RGB32), m_painter(&m_image),
          m_art(art), m_size(std::max(picture.cols, picture.rows)) {
        m_painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    }

    void place(const Face& face, const Placement& piece) {
        const QImage image = m_art.sticker(piece.image);
        // Also keeps the division by the width below from meeting zero.
        if (image.width() <= 0)
            return;
        const double target = piece.width * face.span;
        // Pieces too small to see are left out, one by one: a small face keeps its big pieces.
        if (target <= 2)
            return;
        const double s = target / image.width();
        m_painter.save();
        // Painter transforms act on the image in reverse order: it is scaled, then rotated, then
        // moved. The piece therefore turns about its reference point, which stays on the anchor.
        m_painter.translate(piece.anchor);
        m_painter.rotate(piece.turn * 180 / M_PI);
        m_painter.scale(s, s);
        if (piece.fade < 1)
            m_painter.setOpacity(std::max(piece.fade, 0.0));
        // The offset puts the reference point at the origin. With reference 0.18 and an image 100
        // high, the top is drawn at -82, leaving 18 rows below the anchor.
        m_painter.drawImage(QPointF(-image.width() / 2.0, -(1 - piece.reference) * image.height()), image);
        m_painter.restore();
    }

    // A laser beam from the eye outwards and a little down, long enough to leave the picture;
    // beams add light rather than cover.
    void beam(const Face& face, QPointF eye, double flicker) {
        const QImage image = m_art.sticker(QStringLiteral("beam"));
        if (image.width() <= 0)
            return;
        const double length = 1.2 * m_size;
        const double thickness = 0.5 * face.span * flicker;
        const double outward = std::atan2(eye.y() - face.mid.y(), eye.x() - face.mid.x());
        // The 0.35 radians, about 20 degrees, are added on the right and subtracted on the left,
        // because outward is near 0 for one eye and near π for the other; both signs tilt the beam
        // down.
        const double turn = outward + (eye.x() >= face.mid.x() ? 0.35 : -0.35);
        m_painter.save();
        m_painter.setCompositionMode(QPainter::CompositionMode_Plus);
        m_painter.translate(eye);
        m_painter.rotate(turn * 180 / M_PI);
        // Length and height are stretched separately, so the beam image loses its proportions. The
        // image starts at the eye and is centred across the beam.
        m_painter.scale(length / image.width(), 2.4 * thickness / image.height());
        m_painter.drawImage(QPointF(0, -image.height() / 2.0), image);
        m_painter.restore();
    }

private:
    QImage m_image;
    // Declared after m_image because it paints on it: members are destroyed in reverse order, so
    // the painter ends before its image goes.
    QPainter m_painter;
    CameraArt& m_art;
    double m_size;
};

void drawOne(StickerPainter& paint, const Face& f, const QString& sticker, double t) {
    const EffectsFace& e = f.face;
    const double roll = f.roll;
    const auto same = [&](const char* name) { return sticker == QLatin1String(name); };
    if (same("shades")) {
        paint.place(f, {QStringLiteral("emoji:🕶️"), 2.6, f.at(0, -0.08), 0.5, roll});
    } else if (same("thug")) {
        paint.place(f, {QStringLiteral("thug"), 2.5, f.at(0, -0.05), 0.5, roll});
    } else if (same("crown")) {
        paint.place(f, {QStringLiteral("emoji:👑"), 2.4, f.at(0, 1.25), 0.18, roll});
    } else if (same("tophat")) {
        paint.place(f, {QStringLiteral("emoji:🎩"), 2.8, f.at(0, 1.3), 0.16, roll});
    } else if (same("party")) {
        paint.place(f, {QStringLiteral("partyHat"), 1.5, f.at(0.35, 1.2), 0.03, roll + 0.25});
        static const QString kinds[3] = {QStringLiteral("emoji:🎉"), QStringLiteral("emoji:🎊"), QStringLiteral("emoji:✨")};
        for (int i = 0; i < 10; ++i) {
            // Ten pieces spaced a tenth of a cycle apart, each cycle taking about 2.2 seconds. The
            // second coordinate runs from 3.2 down to -1.3 while the fade reaches 0, so a piece is
            // invisible when it jumps back to the top.
            const double fall = fractionOf(0.45 * t + i / 10.0);
            paint.place(f, {kinds[i % 3], 0.45, f.at((fractionOf(0.37 * i) - 0.5) * 5, 3.2 - 4.5 * fall), 0.5, -3 * fall, 1 - fall});
        }
    } else if (same("cat")) {
        paint.place(f, {QStringLiteral("catEars"), 3.1, f.at(0, 1.15), 0, roll});
        paint.place(f, {QStringLiteral("catNose"), 2.6, e.nose, 0.5, roll});
    } else if (same("dog")) {
        paint.place(f, {QStringLiteral("dogEars"), 3.6, f.at(0, 1.0), 0.6, roll});
        paint.place(f, {QStringLiteral("dogNose"), 0.95, e.nose, 0.5, roll});
        // The sine is squeezed so that the opacity swings between 0.75 and 1.
        paint.place(f, {QStringLiteral("dogTongue"), 0.6, e.mouth, 0.95, roll, (0.5 * std::sin(4 * t) + 0.5) * 0.25 + 0.75});
    } else if (same("bunny")) {
        paint.place(f, {QStringLiteral("bunnyEars"), 2.3, f.at(0, 1.1), 0, roll});
    } else if (same("devil")) {
        paint.place(f, {QStringLiteral("horns"), 2.7, f.at(0, 1.25), 0, roll});
    } else if (same("angel")) {
        paint.place(f, {QStringLiteral("halo"), 2.7, f.at(0, 2.25 + 0.08 * std::sin(2.4 * t)), 0.5, roll});
    } else if (same("mustache")) {
        paint.place(f, {QStringLiteral("mustache"), 1.7, 0.4 * e.nose + 0.6 * e.mouth, 0.5, roll});
    } else if (same("clown")) {
        paint.place(f, {QStringLiteral("clownNose"), 0.8, e.nose, 0.5, roll});
    } else if (same("hearts")) {
        // Negative half-waves are cut to 0, so the hearts swell to 1.12 times their size and then
        // rest for half of each cycle.
        const double beat = 1 + 0.12 * std::max(std::sin(7 * t), 0.0);
        paint.place(f, {QStringLiteral("emoji:❤️"), 0.85 * beat, e.eyeA, 0.5, roll});
        paint.place(f, {QStringLiteral("emoji:❤️"), 0.85 * beat, e.eyeB, 0.5, roll});
        for (int i = 0; i < 6; ++i) {
            const double rise = fractionOf(0.35 * t + i / 6.0);
            paint.place(f, {QStringLiteral("emoji:💗"), 0.5, f.at((i - 2.5) * 0.55 + 0.2 * std::sin(6 * rise + i), 1.1 + 2.6 * rise),
                            0.5, roll, 1 - rise});
        }
    } else if (same("laser")) {
        for (const QPointF& eye : {e.eyeA, e.eyeB}) {
            // The eye's x shifts the phase, so the two eyes generally flicker out of step.
            const double flicker = 1 + 0.08 * std::sin(30 * t + eye.x());
            paint.beam(f, eye, flicker);
            paint.place(f, {QStringLiteral("glow"), 1.1 * flicker, eye, 0.5, 0});
        }
    } else if (same("sparkles")) {
        for (int i = 0; i < 8; ++i) {
            const double k = 0.6 + 0.4 * std::abs(std::sin(3 * t + i));
            // Eight sparkles an eighth of a turn apart circle on an ellipse, once in about 7
            // seconds; k drives both size and opacity between 0.6 and 1.
            const double a = 0.9 * t + i * M_PI / 4;
            paint.place(f, {QStringLiteral("emoji:✨"), 0.55 * k, f.at(1.9 * std::cos(a), 0.4 + 1.6 * std::sin(a)), 0.5, -a, k});
        }
    } else if (same("fire")) {
        for (int i = -1; i <= 1; ++i)
            paint.place(f, {QStringLiteral("emoji:🔥"), 1.3 * (1 + 0.15 * std::sin(12 * t + 2 * i)), f.at(0.9 * i, 1.3), 0.12, roll});
    }
}

} // namespace

const QStringList& stickerNames() {
    // The spellings must match the comparisons in drawOne(). The last three have no branch there;
    // warped() handles them by moving pixels instead.
    static const QStringList names{"none",   "shades", "thug",  "crown",    "tophat",   "party",  "cat",
                                   "dog",    "bunny",  "devil", "angel",    "mustache", "clown",  "hearts",
                                   "laser",  "sparkles", "fire", "bigEyes", "bubble",   "tiny"};
    return names;
}

void drawStickers(cv::Mat& picture, const std::vector<EffectsFace>& faces, const QString& sticker, double seconds,
                  CameraArt& art) {
    if (sticker == QLatin1String("none") || faces.empty())
        return;
    // One painter serves all faces, so faces later in the list are drawn over earlier ones;
    // painting ends when it goes out of scope.
    StickerPainter paint(picture, art);
    for (const EffectsFace& face : faces)
        drawOne(paint, Face(face), sticker, seconds);
}

} // namespace parvolan::camera
