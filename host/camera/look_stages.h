#pragma once

#include <opencv2/core.hpp>

#include <QHash>
#include <QString>

#include <functional>

namespace parvolan::camera {

// The colour filters a look can name, by name. The pipeline and the thumbnail strip ask here;
// the looks catalogue adds its styles through `add`. A name that is not known passes the picture
// through unchanged, as "none" does.
class FilterCatalogue {
public:
    // Pictures are 8-bit blue, green, red, unused; `seconds` drives animated styles.
    using Filter = std::function<cv::Mat(const cv::Mat& picture, double seconds)>;

    // Every named style a look offers (the looks' colour filters register themselves here).
    static FilterCatalogue standard();

    void add(const QString& name, Filter filter) { m_filters.insert(name, std::move(filter)); }
    bool knows(const QString& name) const { return m_filters.contains(name); }
    // The styled picture; `picture` itself for "none" and unknown names.
    cv::Mat apply(const QString& name, const cv::Mat& picture, double seconds) const;

private:
    QHash<QString, Filter> m_filters;
};

// `styled` blended over `base` by `amount` (0: base, 1: styled).
cv::Mat mixPictures(const cv::Mat& base, const cv::Mat& styled, double amount);

} // namespace parvolan::camera
