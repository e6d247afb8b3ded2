/*
 * Paints a white silhouette for each face onto one black mask, with every measure a share of the
 * face box. The shapes overlap and are all filled with the same white, so their order does not
 * matter and neighbouring people merge. No faces leave the mask black.
 */
#include "host/camera/person_mask.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace parvolan::camera {

cv::Mat headAndShoulders(const std::vector<EffectsFace>& faces, cv::Size size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    for (const EffectsFace& face : faces) {
        const QRectF& box = face.box;
        const cv::Point centre(int(std::lround(box.center().x())), int(std::lround(box.center().y() - 0.1 * box.height())));
        // The head: the face box with hair above and ears beside.
        const cv::Size head(int(std::lround(0.68 * box.width())), int(std::lround(0.85 * box.height())));
        cv::ellipse(mask, centre, head, 0, 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        // The neck, then the shoulders: a wide half ellipse that runs off the bottom.
        const int neckTop = int(std::lround(box.bottom() - 0.1 * box.height()));
        // For a box 100 high the neck ends 45 below it and the shoulders' top edge lies 120 − 85 =
        // 35 below, so the two overlap without a gap.
        const int neckBottom = int(std::lround(box.bottom() + 0.45 * box.height()));
        const int neckHalf = int(std::lround(0.3 * box.width()));
        cv::rectangle(mask, cv::Point(centre.x - neckHalf, neckTop), cv::Point(centre.x + neckHalf, neckBottom),
                      cv::Scalar(255), cv::FILLED);
        const cv::Point shoulders(centre.x, int(std::lround(box.bottom() + 1.2 * box.height())));
        const cv::Size spread(int(std::lround(1.5 * box.width())), int(std::lround(0.85 * box.height())));
        // With y running downwards, 180 to 360 degrees is the upper half of the ellipse; the
        // rectangle after it fills down to the picture's edge.
        cv::ellipse(mask, shoulders, spread, 0, 180, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        cv::rectangle(mask, cv::Point(shoulders.x - spread.width, shoulders.y), cv::Point(shoulders.x + spread.width, size.height),
                      cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

} // namespace parvolan::camera
