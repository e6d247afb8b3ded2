/*
 * Turns raw face finds into a steady list, and such a list into a crop rectangle that eases after
 * the faces. FaceSmoother::update matches finds with its previous list and returns the new one;
 * AutoFraming::next asks target for an aim and moves the stored frame part of the way there. Both
 * carry state from call to call, so the times passed in must come from one clock and not run
 * backwards.
 */
#include "host/camera/face_framing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parvolan::camera {

namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

} // namespace

const std::vector<EffectsFace>& FaceSmoother::update(const std::vector<EffectsFace>& found, double now) {
    std::vector<EffectsFace> next;
    for (const EffectsFace& face : found) {
        if (m_faces.empty()) {
            next.push_back(face);
            continue;
        }
        const EffectsFace* nearest = nullptr;
        double best = std::numeric_limits<double>::infinity();
        for (const EffectsFace& old : m_faces) {
            const double d = distance(old.eyeMiddle(), face.eyeMiddle());
            if (d < best) {
                best = d;
                nearest = &old;
            }
        }
        // The reach scales with the face: an eye span of 40 pixels matches an old face less than
        // 100 pixels away. The floor of 1 leaves a reach of 2.5 pixels when the span is zero.
        if (best < std::max(face.eyeSpan(), 1.0) * kSameFaceSpans)
            next.push_back(nearest->blended(face, kBlend));
        else
            next.push_back(face);
    }
    // A face the last analysis missed stays where it was for a moment, unless a found face took
    // its place.
    std::vector<EffectsFace> kept;
    for (const EffectsFace& old : m_faces) {
        // A kept face retains its old seenAt, so its time keeps running: seen at 10.0, it survives
        // an update at 10.2 and is gone at 10.3.
        if (now - old.seenAt >= kKeepSeconds)
            continue;
        const double reach = std::max(old.eyeSpan(), 1.0);
        const bool replaced = std::any_of(next.begin(), next.end(), [&](const EffectsFace& face) {
            return distance(face.eyeMiddle(), old.eyeMiddle()) < reach;
        });
        if (!replaced)
            kept.push_back(old);
    }
    next.insert(next.end(), kept.begin(), kept.end());
    m_faces = std::move(next);
    return m_faces;
}

QRectF AutoFraming::target(const std::vector<EffectsFace>& faces, QSizeF size, double now) {
    const QRectF whole(QPointF(0, 0), size);
    if (faces.empty()) {
        if (now - m_facesLastSeen > kNoFaceSeconds)
            return whole;
        return m_frame.value_or(whole);
    }
    m_facesLastSeen = now;
    QRectF united = faces.front().box;
    for (const EffectsFace& face : faces)
        united = united.united(face.box);
    const double aspect = size.width() / size.height();
    // In a 1280 by 720 picture a 100 by 120 box gives a frame of 640 by 360; a box 400 wide needs
    // 880, so the height then follows to 495.
    double fh = std::max(3 * united.height(), 0.42 * size.height());
    double fw = aspect * fh;
    if (fw < 2.2 * united.width()) {
        fw = 2.2 * united.width();
        fh = fw / aspect;
    }
    fw = std::min(fw, size.width());
    fh = std::min(fh, size.height());
    // The faces sit at 60 % of the frame's height from its bottom edge, 40 % from its top.
    double x = united.center().x() - fw / 2;
    double y = united.center().y() - 0.4 * fh;
    // The size was capped above, so the upper bound here cannot be negative.
    x = std::min(std::max(x, 0.0), size.width() - fw);
    y = std::min(std::max(y, 0.0), size.height() - fh);
    const QRectF aim(x, y, fw, fh);
    // Handing back the stored frame makes next ease by nothing. A frame 640 wide holds still while
    // the centre is less than 38.4 pixels off sideways and the width less than 51.2.
    if (m_frame) {
        const QRectF& now = *m_frame;
        if (std::abs(now.center().x() - aim.center().x()) < 0.06 * now.width() &&
            std::abs(now.center().y() - aim.center().y()) < 0.06 * now.height() &&
            std::abs(now.width() - aim.width()) < 0.08 * now.width())
            return now;
    }
    return aim;
}

QRectF AutoFraming::next(const std::vector<EffectsFace>& faces, QSizeF size, double now) {
    const QRectF aim = target(faces, size, now);
    const QRectF current = m_frame.value_or(QRectF(QPointF(0, 0), size));
    const double width = current.width() + kEase * (aim.width() - current.width());
    const double height = width * size.height() / size.width();
    double x = current.x() + kEase * (aim.x() - current.x());
    // The frame's bottom edge eases and its height follows the width, so the eased frame grows
    // and shrinks about its bottom, as the framing was drawn up.
    const double bottom = current.bottom() + kEase * (aim.bottom() - current.bottom());
    double y = bottom - height;
    x = std::min(std::max(x, 0.0), size.width() - width);
    y = std::min(std::max(y, 0.0), size.height() - height);
    m_frame = QRectF(x, y, width, height);
    return *m_frame;
}

} // namespace parvolan::camera
