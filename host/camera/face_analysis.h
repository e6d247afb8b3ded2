#pragma once

#include "host/camera/effects_face.h"
#include "host/camera/effects_look.h"
#include "host/camera/face_finder.h"

#include <opencv2/core.hpp>

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parvolan::camera {

// Where the faces and the person are in a view's pictures. A copy 512 pixels wide of the
// working picture is analysed on a thread of its own, at most one at a time and at most every
// 50 ms (100 ms while the pipeline works at a reduced size), so the render never waits; results
// reach the pictures rendered after them.
class FaceAnalysis {
public:
    static constexpr int kWidth = 512;

    // `now`: seconds on the pipeline's clock. `log`: where a failed analysis is told.
    FaceAnalysis(std::shared_ptr<FaceFinder> finder, std::function<double()> now, std::function<void(const QString&)> log);
    ~FaceAnalysis();
    FaceAnalysis(const FaceAnalysis&) = delete;
    FaceAnalysis& operator=(const FaceAnalysis&) = delete;

    // The copy's size for a working picture: 512 wide, an even height of the same shape.
    static QSize analysisSize(QSize working);

    // Starts an analysis of the working picture (blue, green, red, unused) when one is due.
    void analyse(const cv::Mat& working, const EffectsLook& look, double now, bool reduced);
    // The faces of the latest analysis that looked for faces, in working-picture pixels.
    std::vector<EffectsFace> found() const;
    // The latest person mask fitted to `size` and feathered; nothing before the first.
    std::optional<cv::Mat> mask(cv::Size size) const;
    void forgetFaces();
    // For tests and benches: waits until no analysis is in flight.
    bool waitIdle(int ms) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    double m_at = -1e9;
};

} // namespace parvolan::camera
