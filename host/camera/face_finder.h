#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace parvolan::camera {

// One face as a finder sees it on the small analysis copy, in that copy's pixels.
struct FoundFace {
    QRectF box;
    // With landmarks: the centres of the eyes, the nose and the outer lips.
    std::optional<QPointF> leftEye;
    std::optional<QPointF> rightEye;
    std::optional<QPointF> nose;
    std::optional<QPointF> mouth;
};

// Finds faces in a small picture; called on the analysis thread only, one call at a time.
class FaceFinder {
public:
    virtual ~FaceFinder() = default;
    virtual std::vector<FoundFace> find(const QImage& picture, bool landmarks) = 0;
};

} // namespace parvolan::camera
