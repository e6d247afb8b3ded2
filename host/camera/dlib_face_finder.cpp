/*
 * Finds faces in a picture with dlib and, when asked, places eyes, nose and mouth from the shape
 * predictor's points. Each find() makes a grey copy, looks for boxes, looks again on a doubled
 * copy if there were none, and returns faces in the given picture's pixels. Detector and predictor
 * are kept between calls without a lock, so calls on one object must not overlap.
 */
#include "host/camera/dlib_face_finder.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <QFile>

#include <cstdio>

namespace parvolan::camera {

namespace {

QPointF centre(const dlib::full_object_detection& shape, unsigned from, unsigned to) {
    double x = 0;
    double y = 0;
    for (unsigned i = from; i <= to; ++i) {
        x += shape.part(i).x();
        y += shape.part(i).y();
    }
    // Both ends count: 36 to 41 gives 41 - 36 + 1 = 6 points.
    const double n = to - from + 1;
    return {x / n, y / n};
}

} // namespace

struct DlibFaceFinder::Dlib {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::optional<dlib::shape_predictor> predictor;
    bool predictorTried = false;
};

QString DlibFaceFinder::defaultModel() { return QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat"); }

DlibFaceFinder::DlibFaceFinder(QString model) : m_model(std::move(model)), m_dlib(std::make_unique<Dlib>()) {}

// Defined here, where Dlib is complete: the unique_ptr could not destroy it from the header's
// forward declaration.
DlibFaceFinder::~DlibFaceFinder() = default;

std::vector<FoundFace> DlibFaceFinder::find(const QImage& picture, bool landmarks) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    dlib::array2d<unsigned char> image(grey.height(), grey.width());
    for (int y = 0; y < grey.height(); ++y) {
        // Copied row by row because QImage pads its rows to four bytes.
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            image[y][x] = row[x];
    }
    if (landmarks && !m_dlib->predictorTried) {
        // Set before the attempt, so a missing or unreadable file is tried once and not again for
        // each picture.
        m_dlib->predictorTried = true;
        // A missing model is not an error: faces come from their boxes alone.
        if (QFile::exists(m_model)) {
            try {
                // Read into a local first: if reading throws halfway, the member stays empty and
                // the boxes are still returned.
                dlib::shape_predictor predictor;
                dlib::deserialize(m_model.toStdString()) >> predictor;
                m_dlib->predictor = std::move(predictor);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Parvolan camera: no face landmarks: %s\n", e.what());
            }
        }
    }
    // The detector's window is 80 pixels: a face smaller than that in the small copy (a person
    // further from the camera) is looked for again on a copy twice the size.
    std::vector<dlib::rectangle> boxes = m_dlib->detector(image);
    if (boxes.empty()) {
        dlib::pyramid_up(image);
        boxes = m_dlib->detector(image);
        // Back to the given picture's pixels, in whole numbers: left 100 and right 259 become 50
        // and 129.
        for (dlib::rectangle& box : boxes)
            box = dlib::rectangle(box.left() / 2, box.top() / 2, box.right() / 2, box.bottom() / 2);
        // The predictor reads `image` at the halved boxes, so the doubled copy must give way to
        // one of the original size.
        dlib::array2d<unsigned char> original(grey.height(), grey.width());
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                original[y][x] = grey.constScanLine(y)[x];
        dlib::swap(image, original);
    }
    std::vector<FoundFace> faces;
    for (const dlib::rectangle& box : boxes) {
        FoundFace face;
        face.box = QRectF(box.left(), box.top(), box.width(), box.height());
        if (landmarks && m_dlib->predictor) {
            const dlib::full_object_detection shape = (*m_dlib->predictor)(image, box);
            if (shape.num_parts() == 68) {
                // The 68-point layout: 36-41 the eye on the picture's left, 42-47 the other,
                // 27-35 the nose, 48-59 the outer lips.
                face.leftEye = centre(shape, 36, 41);
                face.rightEye = centre(shape, 42, 47);
                face.nose = centre(shape, 27, 35);
                face.mouth = centre(shape, 48, 59);
            }
        }
        faces.push_back(face);
    }
    return faces;
}

} // namespace parvolan::camera
