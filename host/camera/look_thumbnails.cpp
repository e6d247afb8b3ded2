/*
 * Turns a rendered picture into a JPEG strip of filter previews. A request queues its callback and
 * raises the wanted flag; keepBase shrinks the picture it is given and passes it to Shared::give,
 * which empties the queue and starts a pool task per callback to run strip. The queue, flag and
 * filters live in one shared block, with the lock guarding the queue.
 */
#include "host/camera/look_thumbnails.h"

#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace parvolan::camera {

// The order here is the order of the tiles, left to right, so whoever cuts the strip apart depends
// on it.
const QStringList& LookThumbnails::filterNames() {
    static const QStringList names{
        QStringLiteral("none"),   QStringLiteral("vivid"),  QStringLiteral("warm"),      QStringLiteral("cool"),
        QStringLiteral("cinema"), QStringLiteral("golden"), QStringLiteral("chrome"),    QStringLiteral("fade"),
        QStringLiteral("vintage"), QStringLiteral("dream"), QStringLiteral("drama"),     QStringLiteral("mono"),
        QStringLiteral("noir"),   QStringLiteral("cyber"),  QStringLiteral("neon"),      QStringLiteral("comic"),
        QStringLiteral("sketch"), QStringLiteral("posterize"), QStringLiteral("halftone"), QStringLiteral("pixel"),
        QStringLiteral("thermal"), QStringLiteral("night"), QStringLiteral("xray"),      QStringLiteral("glitch"),
        QStringLiteral("vhs"),    QStringLiteral("kaleido")};
    return names;
}

LookThumbnails::LookThumbnails(FilterCatalogue filters) : m_shared(std::make_shared<Shared>()) {
    m_shared->filters = std::move(filters);
}

void LookThumbnails::Shared::give(std::optional<cv::Mat> base) {
    std::vector<Done> taken;
    {
        // The queue is swapped out under the lock and the callbacks run after it is released, so a
        // callback may call request again without deadlock.
        std::lock_guard<std::mutex> held(lock);
        taken.swap(waiters);
        wanted = false;
    }
    for (Done& done : taken) {
        if (!base) {
            done(std::nullopt);
            continue;
        }
        // The 26 filter runs and the encoding stay off the render thread.
        QThreadPool::globalInstance()->start([done = std::move(done), picture = *base, filters = filters] {
            done(strip(picture, filters, QDateTime::currentMSecsSinceEpoch() / 1000.0));
        });
    }
}

void LookThumbnails::request(Done done) {
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->waiters.push_back(std::move(done));
        m_shared->wanted = true;
    }
    // The timer holds a weak pointer, so a pending time limit neither keeps the shared block alive
    // nor touches it once it is gone.
    const std::weak_ptr<Shared> shared = m_shared;
    QTimer::singleShot(kWaitMs, [shared] {
        if (const auto live = shared.lock())
            live->give(std::nullopt);
    });
}

void LookThumbnails::keepBase(const cv::Mat& picture) {
    if (picture.empty())
        return;
    const double scale = double(kHeight) / picture.rows;
    // Halving, rounding and doubling gives an even width: 1280 by 720 scales to 234.67 and becomes
    // 234. A very narrow picture rounds to 0 and is skipped.
    const int width = int(std::lround(picture.cols * scale / 2)) * 2;
    if (width <= 0)
        return;
    cv::Mat base;
    cv::resize(picture, base, cv::Size(width, kHeight), 0, 0, cv::INTER_AREA);
    m_shared->give(base);
}

std::optional<QByteArray> LookThumbnails::strip(const cv::Mat& base, const FilterCatalogue& filters, double seconds) {
    const QStringList& names = filterNames();
    QImage canvas(base.cols * int(names.size()), base.rows, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    // This header writes straight into the canvas's own bytes, so the canvas must outlive it. A
    // filter has to return the base's size and type to fit its tile.
    cv::Mat whole(canvas.height(), canvas.width(), CV_8UC4, canvas.bits(), canvas.bytesPerLine());
    for (int i = 0; i < names.size(); ++i)
        filters.apply(names[i], base, seconds).copyTo(whole(cv::Rect(i * base.cols, 0, base.cols, base.rows)));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!canvas.save(&out, "JPEG", 70))
        return std::nullopt;
    return jpeg;
}

} // namespace parvolan::camera
