/*
 * Runs face finding on a worker thread, so the caller's drawing does not wait for it. analyse()
 * hands over a reduced copy of the working picture, at most one job at a time, and the worker
 * publishes faces in working-picture pixels and a person mask at the reduced size. found() and
 * mask() return the newest results, which may belong to an earlier picture. All of this meets in
 * State, under its lock.
 */
#include "host/camera/face_analysis.h"

#include "host/camera/person_mask.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace parvolan::camera {

namespace {

// The finder runs for every job; `mask` and `faces` only decide which stored results are replaced,
// while `landmarks` is passed on to it.
struct Job {
    QImage picture;
    QSizeF working;
    bool mask = false;
    bool landmarks = false;
    bool faces = false;
};

// Starts from the positions guessed from the box and replaces those the finder really saw. The
// eyes are then ordered by x, because eyeA must be the one nearer the left edge whichever way the
// finder names them.
EffectsFace faceOf(const FoundFace& found, double sx, double sy, double at) {
    const auto scaled = [&](QPointF p) { return QPointF(p.x() * sx, p.y() * sy); };
    const QRectF box(found.box.x() * sx, found.box.y() * sy, found.box.width() * sx, found.box.height() * sy);
    EffectsFace face = EffectsFace::fromBox(box, at);
    const QPointF left = found.leftEye ? scaled(*found.leftEye) : face.eyeA;
    const QPointF right = found.rightEye ? scaled(*found.rightEye) : face.eyeB;
    if (found.nose)
        face.nose = scaled(*found.nose);
    if (found.mouth)
        face.mouth = scaled(*found.mouth);
    face.eyeA = right.x() < left.x() ? right : left;
    face.eyeB = right.x() < left.x() ? left : right;
    return face;
}

} // namespace

// `lock` guards busy, stopping, job, faces and mask. The finder and the two functions are set
// before the thread starts and are used by it without the lock.
struct FaceAnalysis::State {
    std::shared_ptr<FaceFinder> finder;
    std::function<double()> now;
    std::function<void(const QString&)> log;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool busy = false;
    bool stopping = false;
    std::optional<Job> job;
    std::vector<EffectsFace> faces;
    std::optional<cv::Mat> mask;
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return stopping || job.has_value(); });
            // Checked before the job, so a job still waiting at shutdown is dropped.
            if (stopping)
                return;
            Job work = std::move(*job);
            job.reset();
            // Finding is slow, so it runs unlocked and found() and mask() can still read the
            // previous results.
            held.unlock();
            std::vector<FoundFace> seen;
            try {
                // A throw leaves `seen` empty and is published like a picture without faces; the
                // worker goes on.
                seen = finder->find(work.picture, work.landmarks);
            } catch (const std::exception& e) {
                if (log)
                    log(QStringLiteral("Parvolan camera: vision failed: ") + QString::fromUtf8(e.what()));
            }
            const double at = now();
            // Two factors, because the reduced height is rounded to an even number and the scales
            // may differ slightly.
            const double sx = work.working.width() / work.picture.width();
            const double sy = work.working.height() / work.picture.height();
            std::vector<EffectsFace> made;
            std::vector<EffectsFace> small;
            for (const FoundFace& found : seen) {
                made.push_back(faceOf(found, sx, sy, at));
                // The mask is drawn at the reduced size, so its faces stay unscaled.
                small.push_back(faceOf(found, 1, 1, at));
            }
            std::optional<cv::Mat> person;
            if (work.mask && !small.empty())
                person = headAndShoulders(small, cv::Size(work.picture.width(), work.picture.height()));
            held.lock();
            // Without a face `person` is empty and clears the old mask. Results the job did not
            // ask for stay as they were.
            if (work.mask)
                mask = person;
            if (work.faces)
                faces = std::move(made);
            busy = false;
            // The worker and waitIdle() wait on the same condition, so all are woken and each
            // checks its own.
            changed.notify_all();
        }
    }
};

FaceAnalysis::FaceAnalysis(std::shared_ptr<FaceFinder> finder, std::function<double()> now,
                           std::function<void(const QString&)> log)
    : m_state(std::make_shared<State>()) {
    m_state->finder = std::move(finder);
    m_state->now = std::move(now);
    m_state->log = std::move(log);
    State* const state = m_state.get();
    // Started last, when State is filled in. The plain pointer holds because the destructor joins
    // before State goes.
    m_state->worker = std::thread([state] { state->run(); });
}

FaceAnalysis::~FaceAnalysis() {
    {
        // Set under the lock, or the worker could miss the wake-up between checking and falling
        // asleep. A job under way is finished before join() returns.
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    m_state->worker.join();
}

QSize FaceAnalysis::analysisSize(QSize working) {
    // Halved, rounded and doubled to get an even height: 269.6 gives 134.8, then 135, then 270.
    const double height = double(working.height()) * kWidth / working.width() / 2;
    return {kWidth, int(std::lround(height)) * 2};
}

void FaceAnalysis::analyse(const cv::Mat& working, const EffectsLook& look, double now, bool reduced) {
    if (!m_state->finder || working.empty())
        return;
    const double interval = reduced ? 0.1 : 0.05;
    // At most 20 analyses a second, or 10 when reduced. m_at has no lock, so calls must come from
    // one thread.
    if (now - m_at < interval)
        return;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        if (m_state->busy)
            return;
        // Claimed before the copy is made, so waitIdle() also covers the time until the job is
        // handed over.
        m_state->busy = true;
    }
    m_at = now;
    const QSize size = analysisSize(QSize(working.cols, working.rows));
    QImage small(size, QImage::Format_RGB32);
    // Wraps the QImage's own pixels. The resize fills them only while size and type match, so
    // `working` must have four 8-bit channels; otherwise OpenCV would allocate a new buffer and
    // leave the picture unfilled.
    cv::Mat into(size.height(), size.width(), CV_8UC4, small.bits(), small.bytesPerLine());
    cv::resize(working, into, into.size(), 0, 0, cv::INTER_AREA);
    Job job;
    job.picture = std::move(small);
    job.working = QSizeF(working.cols, working.rows);
    job.mask = look.wantsMask();
    job.landmarks = look.wantsLandmarks();
    // The silhouette is drawn from the faces, so a mask needs them found too.
    job.faces = look.wantsFaces();
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->job = std::move(job);
    }
    m_state->changed.notify_all();
}

std::vector<EffectsFace> FaceAnalysis::found() const {
    std::lock_guard<std::mutex> held(m_state->lock);
    return m_state->faces;
}

std::optional<cv::Mat> FaceAnalysis::mask(cv::Size size) const {
    cv::Mat person;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        if (!m_state->mask)
            return std::nullopt;
        // Copies only the Mat header; the pixels are shared. The worker replaces the stored Mat
        // instead of drawing into it, so resizing can happen outside the lock.
        person = *m_state->mask;
    }
    cv::Mat fitted;
    cv::resize(person, fitted, size, 0, 0, cv::INTER_LINEAR);
    // Softens the enlarged edge in step with the width: 1800 pixels give 2.0, and below 1080 the
    // floor of 1.2 holds.
    const double sigma = std::max(size.width / 900.0, 1.2);
    cv::GaussianBlur(fitted, fitted, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    return fitted;
}

void FaceAnalysis::forgetFaces() {
    std::lock_guard<std::mutex> held(m_state->lock);
    m_state->faces.clear();
}

// True as soon as no job is claimed or running, at once if idle; false if `ms` pass first.
bool FaceAnalysis::waitIdle(int ms) const {
    std::unique_lock<std::mutex> held(m_state->lock);
    return m_state->changed.wait_for(held, std::chrono::milliseconds(ms), [this] { return !m_state->busy; });
}

} // namespace parvolan::camera
