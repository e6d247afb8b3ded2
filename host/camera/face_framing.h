#pragma once

#include "host/camera/effects_face.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace parvolan::camera {

// Turns each analysis' faces into a steady list for drawing: a face that moved a little is
// eased towards its new place, one missed by an analysis or two stays for a quarter second.
class FaceSmoother {
public:
    static constexpr double kKeepSeconds = 0.25;
    static constexpr double kBlend = 0.55;
    static constexpr double kSameFaceSpans = 2.5;

    const std::vector<EffectsFace>& update(const std::vector<EffectsFace>& found, double now);
    void clear() { m_faces.clear(); }
    const std::vector<EffectsFace>& faces() const { return m_faces; }

private:
    std::vector<EffectsFace> m_faces;
};

// The part of the working picture to show so that it follows the faces: a target around them,
// a dead zone so small moves do not shake the picture, and an easing of 8 % a picture.
class AutoFraming {
public:
    static constexpr double kEase = 0.08;
    static constexpr double kNoFaceSeconds = 1.5;

    // `now` in seconds on the pipeline's clock.
    QRectF next(const std::vector<EffectsFace>& faces, QSizeF size, double now);
    void stop() { m_frame.reset(); }
    const std::optional<QRectF>& current() const { return m_frame; }

private:
    QRectF target(const std::vector<EffectsFace>& faces, QSizeF size, double now);

    std::optional<QRectF> m_frame;
    double m_facesLastSeen = 0;
};

} // namespace parvolan::camera
