/*
 * Looks up a colour filter by name and runs it on a picture, and blends a styled picture with its
 * base.
 */
#include "host/camera/look_stages.h"

#include "host/camera/looks/colour_filters.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace parvolan::camera {

FilterCatalogue FilterCatalogue::standard() {
    FilterCatalogue catalogue;
    addColourFilters(catalogue);
    return catalogue;
}

cv::Mat FilterCatalogue::apply(const QString& name, const cv::Mat& picture, double seconds) const {
    const auto found = m_filters.constFind(name);
    if (found == m_filters.constEnd())
        return picture;
    return (*found)(picture, seconds);
}

cv::Mat mixPictures(const cv::Mat& base, const cv::Mat& styled, double amount) {
    const double a = std::clamp(amount, 0.0, 1.0);
    cv::Mat out;
    // Both pictures need the same size and channel count; an amount of 0.25 gives a quarter
    // styled, three quarters base.
    cv::addWeighted(styled, a, base, 1 - a, 0, out);
    return out;
}

} // namespace parvolan::camera
