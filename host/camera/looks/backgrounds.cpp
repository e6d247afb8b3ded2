/*
 * Makes the picture that goes behind the person and lays the person over it through a mask. In
 * behindPerson the look's kind decides how the back is made, and for one kind the foreground is
 * changed too; blendWithMask then joins the two. It reads the three inputs row by row at the same
 * positions, so picture, back and mask must agree in size, and the helpers bring scenes and photos
 * to the picture's size and pixel layout.
 */
#include "host/camera/looks/backgrounds.h"

#include "host/camera/looks/picture_kit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace parvolan::camera {

const QStringList& backgroundKinds() {
    static const QStringList kinds{"off", "blur", "portrait", "spotlight", "colorPop", "scene", "color", "photo"};
    return kinds;
}

const QStringList& sceneNames() {
    static const QStringList names{"aurora", "sunset", "ocean", "midnight", "studio", "neon", "forest", "peach", "mint"};
    return names;
}

cv::Mat coverCropped(const cv::Mat& photo, cv::Size size) {
    // The larger ratio covers both sides: a 4000 by 3000 photo for 1280 by 720 scales by 0.32 to
    // 1280 by 960, and 120 rows go from top and bottom. The photo must not be empty, as its sides
    // are divisors.
    const double scale = std::max(double(size.width) / photo.cols, double(size.height) / photo.rows);
    cv::Mat scaled;
    // Rounding could leave a side one pixel short; the maximum keeps the crop rectangle inside the
    // scaled picture.
    cv::resize(photo, scaled, cv::Size(std::max(size.width, int(std::lround(photo.cols * scale))),
                                       std::max(size.height, int(std::lround(photo.rows * scale)))),
               0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const int x = (scaled.cols - size.width) / 2;
    const int y = (scaled.rows - size.height) / 2;
    return scaled(cv::Rect(x, y, size.width, size.height)).clone();
}

cv::Mat blendWithMask(const cv::Mat& fore, const cv::Mat& back, const cv::Mat& mask) {
    // Rows in parallel; most of a mask is all person or all background, which is a plain copy.
    cv::Mat out(fore.size(), fore.type());
    cv::parallel_for_(cv::Range(0, fore.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* f = fore.ptr<quint32>(y);
            const auto* b = back.ptr<quint32>(y);
            const uchar* m = mask.ptr<uchar>(y);
            auto* o = out.ptr<quint32>(y);
            for (int x = 0; x < fore.cols; ++x) {
                const unsigned a = m[x];
                if (a == 255) {
                    o[x] = f[x];
                } else if (a == 0) {
                    o[x] = b[x];
                } else {
                    quint32 mixed = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        // Adding 128 and folding the high byte back in gives a rounded division by
                        // 255 without dividing. Mixing 200 over 100 at a mask of 128 gives 38428
                        // here and 150 after the next line.
                        const unsigned v = ((f[x] >> shift) & 0xFF) * a + ((b[x] >> shift) & 0xFF) * (255 - a) + 128;
                        mixed |= quint32((v + (v >> 8)) >> 8) << shift;
                    }
                    o[x] = mixed;
                }
            }
        }
    });
    return out;
}

cv::Mat opaquePicture(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The matrix merely borrows the image's bytes, and the image dies on return, so the clone is
    // what makes the result valid.
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()).clone();
}

cv::Mat behindPerson(const cv::Mat& picture, const cv::Mat& mask, const EffectsLook& look, const cv::Mat& photo,
                     CameraArt& art) {
    const double a = look.backgroundAmount;
    const int w = picture.cols;
    const int h = picture.rows;
    // Blur radii are written for a picture 1280 wide: at an amount of 0.5, "blur" uses 23 there
    // and 11.5 at a width of 640.
    const double s = w / 1280.0;
    const QString& kind = look.background;
    cv::Mat back;
    cv::Mat fore = picture;
    if (kind == QLatin1String("blur")) {
        back = kit::blurred(picture, s * (6 + 34 * a));
    } else if (kind == QLatin1String("portrait")) {
        back = kit::exposure(kit::blurred(picture, s * (5 + 22 * a)), -0.25 - 0.35 * a);
        back = kit::vignette(back, {w / 2.0, h / 2.0}, 0.65 * std::max(w, h), 0.6, 0.6);
        // The person is lifted a little against the darkened room.
        fore = kit::exposure(picture, 0.12);
    } else if (kind == QLatin1String("spotlight")) {
        back = kit::colourControls(kit::exposure(picture, -1.2 - 2.2 * a), 0, 0.6, 1);
    } else if (kind == QLatin1String("colorPop")) {
        back = kit::colourControls(picture, 0, 0, 1.08);
    } else if (kind == QLatin1String("scene")) {
        const QImage scene = art.scene(look.scene, QSizeF(w, h));
        // The size test also catches the null image that the scene painter returns when it could
        // not make a canvas; a blurred room stands in.
        back = scene.width() == w && scene.height() == h ? opaquePicture(scene) : kit::blurred(picture, 20 * s);
    } else if (kind == QLatin1String("color")) {
        // The colour is packed as red, green, blue from the high byte down, while pixels start
        // with blue: 0xFF8000 becomes 0, 128, 255.
        back = cv::Mat(picture.size(), picture.type(),
                       cv::Scalar(look.color & 0xFF, (look.color >> 8) & 0xFF, (look.color >> 16) & 0xFF, 255));
    } else if (kind == QLatin1String("photo")) {
        back = photo.empty()                     ? kit::blurred(picture, 20 * s)
               : photo.size() == picture.size() ? photo
                                                : coverCropped(photo, picture.size());
    } else {
        // "off" ends here as well, before any blending, so the mask is not read.
        return picture;
    }
    return blendWithMask(fore, back, mask);
}

} // namespace parvolan::camera
