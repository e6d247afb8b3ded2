/*
 * Takes one camera picture through to the shown one: `render` copies the look, turns and mirrors
 * the picture, shrinks it when the load governor asks for it, has it analysed, runs `drawLook`,
 * crops to the followed faces, draws the overlays and copies the result into a pooled picture.
 * Each geometric step is also multiplied into one transform, which `keepGeometry` stores and
 * `toCamera` inverts to lead a shown point back to the camera's picture. The lock guards the look
 * and that geometry, the state shared between threads here. A cv::Mat may merely point at the
 * camera's pixels, so drawing in place needs `own` first.
 */
#include "host/camera/camera_effects.h"
#include "host/camera/steady_clock.h"

#include "host/camera/background_photos.h"
#include "host/camera/camera_files.h"
#include "host/camera/face_analysis.h"
#include "host/camera/face_framing.h"
#include "host/camera/load_governor.h"
#include "host/camera/looks/adjustments.h"
#include "host/camera/looks/backgrounds.h"
#include "host/camera/looks/face_stickers.h"
#include "host/camera/looks/face_warps.h"
#include "host/camera/looks/overlays.h"
#include "host/camera/picture_pool.h"

#include <opencv2/imgproc.hpp>

#include <QTransform>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace parvolan::camera {

namespace {

// The Mat borrows the picture's pixels without copying them, so the picture must outlive it. The
// const_cast is needed because cv::Mat takes a writable pointer; writing through it would change
// the camera's picture.
cv::Mat wrap(const QImage& picture) {
    return cv::Mat(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                   picture.bytesPerLine());
}

// The part of the picture a frame covers, in whole pixels inside the picture.
cv::Rect pixelsOf(const QRectF& frame, cv::Size size) {
    // The corner is clamped first so that at least one pixel is left for the size: in a width of
    // 100, an x of 99.7 rounds to 100, becomes 99, and w can then only be 1. The size must not be
    // empty, or the clamps get an upper bound below their lower one.
    const int x = std::clamp(int(std::lround(frame.x())), 0, size.width - 1);
    const int y = std::clamp(int(std::lround(frame.y())), 0, size.height - 1);
    const int w = std::clamp(int(std::lround(frame.width())), 1, size.width - x);
    const int h = std::clamp(int(std::lround(frame.height())), 1, size.height - y);
    return {x, y, w, h};
}

// A picture a stage may draw into: until a stage makes a new one, `work` is the camera's own.
void own(cv::Mat& work, const QImage& camera) {
    // Equal data pointers mean that no stage has made a new picture yet, and only then is the copy
    // paid for.
    if (work.data == camera.constBits())
        work = work.clone();
}

} // namespace

struct CameraEffects::Impl {
    Parts parts;
    std::function<double()> now;
    // When this pipeline was made: the animated looks and the camcorder badge count from here.
    double started;
    std::shared_ptr<CameraArt> art;
    std::function<QTime()> timeOfDay;

    mutable std::mutex lock;
    EffectsLook look;                 // (lock)
    QTransform toUpright;             // (lock) input pixels to working pixels
    QRectF cut;                       // (lock) the part of the working picture shown
    QSizeF inputSize;                 // (lock)
    QSizeF size;                      // (lock)

    PicturePool pool;
    LoadGovernor governor;
    FaceAnalysis analysis;
    FaceSmoother smoother;
    AutoFraming framing;
    BackgroundPhotos photos;
    LookThumbnails thumbnails;
    std::atomic<bool> failing{false};

    // Members are set up in the order they are declared, not in the order of this list, so `parts`
    // and `now` must stay declared ahead of `started`, `analysis` and `photos`, which read them.
    explicit Impl(Parts given)
        : parts(std::move(given)), now(parts.now ? parts.now : std::function<double()>(steadySeconds)), started(now()),
          art(parts.art ? parts.art : std::make_shared<CameraArt>()),
          timeOfDay(parts.timeOfDay ? parts.timeOfDay : std::function<QTime()>([] { return QTime::currentTime(); })),
          analysis(parts.faces, now, parts.log),
          photos(parts.backgrounds.isEmpty() ? CameraFiles::backgrounds() : parts.backgrounds, now),
          thumbnails(parts.filters) {}

    // All four values change under one lock, so `toCamera` never pairs one picture's transform
    // with another's crop.
    void keepGeometry(const QTransform& transform, const QRectF& shown, QSizeF input, QSizeF output) {
        std::lock_guard<std::mutex> held(lock);
        toUpright = transform;
        cut = shown;
        inputSize = input;
        size = output;
    }

    // The look's photo, cover-cropped to the working size once and then kept with the drawn art.
    cv::Mat backgroundPhoto(const EffectsLook& look, cv::Size working) {
        if (look.background != QLatin1String("photo") || !look.photo)
            return {};
        return art->coveredPhoto(*look.photo, working, [&] {
            const cv::Mat read = photos.photo(*look.photo);
            return read.empty() ? cv::Mat() : coverCropped(read, working);
        });
    }

    // Every stage between the upright picture and the framing, in their order.
    cv::Mat drawLook(cv::Mat work, const QImage& camera, const EffectsLook& look, const std::vector<EffectsFace>& faces,
                     bool wantBase, double now) {
        const cv::Size working(work.cols, work.rows);
        if (look.touchUp > 0)
            work = touchedUp(work, faces, look.touchUp);
        work = warped(work, faces, look.sticker);
        // With no mask to be had, the picture simply keeps its real background this time.
        if (look.wantsMask())
            if (const std::optional<cv::Mat> mask = analysis.mask(working))
                work = behindPerson(work, *mask, look, backgroundPhoto(look, working), *art);
        work = adjusted(work, look, now);
        // Kept after the sliders but before the filter and the stickers, so the thumbnails' base
        // does not carry the filter now chosen.
        if (wantBase)
            thumbnails.keepBase(work);
        // `now` is the parameter here and hides the clock member of the same name.
        const double elapsed = now - started;
        if (look.filter != QLatin1String("none")) {
            const cv::Mat styled = parts.filters.apply(look.filter, work, elapsed);
            // From 0.999 up the filtered picture is taken as it is, which saves the blend.
            work = look.amount < 0.999 ? mixPictures(work, styled, look.amount) : styled;
        }
        if (look.sticker != QLatin1String("none") && !faces.empty()) {
            own(work, camera);
            drawStickers(work, faces, look.sticker, elapsed, *art);
        }
        return work;
    }

    // Told once for this view, so a look that keeps failing does not fill the log.
    void failed(const std::exception& e) {
        // The flag is never cleared, and the overlays' failures go through it too, so one line at
        // most is logged for both.
        if (failing.exchange(true))
            return;
        if (parts.log)
            parts.log(QStringLiteral("Parvolan camera: look not drawn: ") + QString::fromUtf8(e.what()));
    }

    // Takes the time one picture cost. An empty answer leaves the working size alone; a new scale
    // of 0.75 is logged as 75%.
    void keepUp(double ms) {
        const std::optional<double> scale = governor.record(ms);
        if (!scale)
            return;
        // Face positions are in working pixels, which just changed size.
        analysis.forgetFaces();
        smoother.clear();
        if (parts.log)
            parts.log(QStringLiteral("Parvolan camera: look drawn at %1% of the picture").arg(*scale * 100, 0, 'f', 0));
    }
};

CameraEffects::CameraEffects(Parts parts) : m(std::make_unique<Impl>(std::move(parts))) {}

CameraEffects::~CameraEffects() = default;

void CameraEffects::setLook(const EffectsLook& look) {
    std::lock_guard<std::mutex> held(m->lock);
    m->look = look;
}

EffectsLook CameraEffects::look() const {
    std::lock_guard<std::mutex> held(m->lock);
    return m->look;
}

double CameraEffects::workScale() const { return m->governor.scale(); }

bool CameraEffects::waitForAnalysis(int ms) const { return m->analysis.waitIdle(ms); }

void CameraEffects::thumbs(LookThumbnails::Done done) { m->thumbnails.request(std::move(done)); }

std::optional<QImage> CameraEffects::render(const QImage& given, int turns, bool facing) {
    const double now = m->now();
    // One copy serves the whole picture, so a `setLook` from another thread takes effect with the
    // next one and never halfway through.
    const EffectsLook look = this->look();
    // Both accepted formats hold four bytes a pixel, which is what `wrap` assumes.
    const QImage picture = given.format() == QImage::Format_RGB32 || given.format() == QImage::Format_ARGB32
                               ? given
                               : given.convertToFormat(QImage::Format_RGB32);
    const QSizeF input(picture.width(), picture.height());
    // Masking with 3 keeps the sum within 0 to 3, for negative sums too: 3 + 2 gives 1, and -1
    // gives 3.
    const int t = (turns + look.turns) & 3;
    const bool mirror = look.mirror.value_or(facing);
    const bool effects = look.hasEffects();
    const bool wantBase = m->thumbnails.wanted();

    // A wanted thumbnail base rules this shortcut out, because the base is kept inside `drawLook`.
    // The plain geometry is still stored for `toCamera`, and framing and smoothing are reset so
    // that they do not resume later from old faces.
    if (t == 0 && !mirror && !look.flip && !effects && !wantBase) {
        m->keepGeometry(QTransform(), QRectF(QPointF(0, 0), input), input, input);
        m->framing.stop();
        m->smoother.clear();
        return picture;
    }

    // Upright geometry; `transform` follows every step so that view points map back.
    cv::Mat work = wrap(picture);
    QTransform transform;
    const double width = picture.width();
    const double height = picture.height();
    // Never in place: until a stage makes a new picture, `work` is the camera's own.
    if (t != 0) {
        cv::Mat turned;
        cv::rotate(work, turned, t == 1 ? cv::ROTATE_90_CLOCKWISE : t == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
        work = turned;
        // Maps (x, y) to (height - y, x): in a 1920×1080 picture the top left corner (0, 0) lands
        // at (1080, 0), the top right of the turned one. Qt applies the left factor of a product
        // first, so multiplying from the right adds each step after those before it.
        if (t == 1)
            transform *= QTransform(0, 1, -1, 0, height, 0);
        else if (t == 2)
            transform *= QTransform(-1, 0, 0, -1, width, height);
        else
            transform *= QTransform(0, -1, 1, 0, 0, width);
    }
    if (mirror || look.flip) {
        cv::Mat flipped;
        cv::flip(work, flipped, mirror && look.flip ? -1 : (mirror ? 1 : 0));
        work = flipped;
        transform *= QTransform(mirror ? -1 : 1, 0, 0, look.flip ? -1 : 1, mirror ? work.cols : 0, look.flip ? work.rows : 0);
    }
    const int fullWidth = work.cols;
    const int fullHeight = work.rows;
    const double scale = m->governor.scale();
    if (effects && scale < 1) {
        const int w = int(std::lround(fullWidth * scale));
        const int h = int(std::lround(fullHeight * scale));
        cv::Mat smaller;
        cv::resize(work, smaller, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        work = smaller;
        // Uses the rounded sizes and not `scale`: 1001 pixels at 0.5 become 501, and the factor
        // 501/1001 maps the edges exactly.
        transform *= QTransform::fromScale(double(w) / fullWidth, double(h) / fullHeight);
    }
    const cv::Size working(work.cols, work.rows);
    const QSizeF workingSize(work.cols, work.rows);

    if (look.wantsAnalysis())
        m->analysis.analyse(work, look, now, effects && scale < 1);
    std::vector<EffectsFace> faces;
    if (look.wantsFaces())
        faces = m->smoother.update(m->analysis.found(), now);
    else
        m->smoother.clear();

    const double elapsed = now - m->started;
    try {
        // `work` is assigned only if `drawLook` returns; after an exception it still refers to the
        // picture that was passed in.
        work = m->drawLook(work, picture, look, faces, wantBase, now);
    } catch (const std::exception& e) {
        // A look that cannot be drawn (an image operation refused its values) shows the picture
        // plain rather than ending the drawing thread.
        m->failed(e);
    }

    QRectF frame(QPointF(0, 0), workingSize);
    if (look.autoFrame)
        frame = m->framing.next(faces, workingSize, now);
    else
        m->framing.stop();
    if (frame != QRectF(QPointF(0, 0), workingSize)) {
        cv::Mat zoomed;
        // The crop is a view into `work`, so the enlarged picture needs a Mat of its own. It comes
        // back at the working size, which the overlays and the final copy go on with.
        cv::resize(work(pixelsOf(frame, working)), zoomed, working, 0, 0, cv::INTER_LINEAR);
        work = zoomed;
    }
    // Drawn after the framing, so that border, clock and name keep their place and size while the
    // crop moves.
    if (look.border != QLatin1String("none") || look.clock || !look.name.isEmpty()) {
        own(work, picture);
        try {
            drawOverlays(work, look, elapsed, m->timeOfDay(), *m->art);
        } catch (const std::exception& e) {
            m->failed(e);
        }
    }

    const QSizeF output(fullWidth, fullHeight);
    // Stored before a picture is taken from the pool, so the geometry moves on even when this call
    // returns nothing.
    m->keepGeometry(transform, frame, input, output);
    QImage* out = m->pool.take(QSize(fullWidth, fullHeight));
    if (!out)
        return std::nullopt;
    // `into` writes straight into the pooled picture. That holds only while `work` is still four
    // bytes a pixel: OpenCV gives a target of another type or size a new buffer, and `out` would
    // stay unfilled.
    cv::Mat into(out->height(), out->width(), CV_8UC4, out->bits(), out->bytesPerLine());
    if (work.size() == into.size())
        work.copyTo(into);
    else
        cv::resize(work, into, into.size(), 0, 0, cv::INTER_LINEAR);
    // Only pictures with effects are timed, since only they are drawn at the governor's scale. The
    // clock counts seconds, hence the factor of 1000.
    if (effects)
        m->keepUp((m->now() - now) * 1000);
    // QImage shares its pixels when copied, so no pixels are copied here.
    return *out;
}

std::optional<QPointF> CameraEffects::toCamera(double x, double y) const {
    QTransform transform;
    QRectF cut;
    QSizeF input;
    QSizeF size;
    {
        std::lock_guard<std::mutex> held(m->lock);
        transform = m->toUpright;
        cut = m->cut;
        input = m->inputSize;
        size = m->size;
    }
    // Before the first `render` the sizes are still Qt's defaults, which are not positive, and
    // there is nothing to map.
    if (size.width() <= 0 || input.width() <= 0 || cut.width() <= 0)
        return std::nullopt;
    // With a 1920×1080 input turned once and no crop, (0.5, 0.25) becomes the point (540, 480) of
    // the 1080×1920 picture; the inverse leads to (480, 540) in the camera's picture, which is
    // (0.25, 0.5).
    const QPointF shown(cut.x() + x * cut.width(), cut.y() + y * cut.height());
    const QPointF camera = transform.inverted().map(shown);
    return QPointF(std::clamp(camera.x() / input.width(), 0.0, 1.0), std::clamp(camera.y() / input.height(), 0.0, 1.0));
}

} // namespace parvolan::camera
