#pragma once

#include "host/camera/look_stages.h"

#include <opencv2/core.hpp>

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace parvolan::camera {

// The studio's filter previews: one JPEG strip of 26 tiles, 132 pixels high, each tile the next
// rendered picture through one filter. A request is answered by that picture, or with nothing
// once 1.2 s pass without one.
class LookThumbnails {
public:
    using Done = std::function<void(std::optional<QByteArray>)>;
    static constexpr int kHeight = 132;
    static constexpr int kWaitMs = 1200;
    static const QStringList& filterNames();

    explicit LookThumbnails(FilterCatalogue filters);

    // Called on a thread with an event loop (the channel's): the time limit runs there. `done`
    // is called on a worker thread.
    void request(Done done);
    // Read by the render thread as a plain flag: the next picture goes the full way.
    bool wanted() const { return m_shared->wanted.load(); }
    // The render thread's adjusted picture (blue, green, red, unused) while a request waits.
    void keepBase(const cv::Mat& picture);

    // The strip of `base` through every filter, as JPEG; nothing when it cannot be encoded.
    static std::optional<QByteArray> strip(const cv::Mat& base, const FilterCatalogue& filters, double seconds);

private:
    struct Shared {
        std::mutex lock;
        std::atomic<bool> wanted{false};
        std::vector<Done> waiters;
        FilterCatalogue filters;
        void give(std::optional<cv::Mat> base);
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace parvolan::camera
