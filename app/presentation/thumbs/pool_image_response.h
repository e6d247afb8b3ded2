#pragma once

#include <QImage>
#include <QQuickImageResponse>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace parvolan {

// An image provider's answer decoded on a thread pool: the decode runs unless the view cancelled
// the request first, and an empty picture is an error with `failure` as its text.
class PoolImageResponse : public QQuickImageResponse {
public:
    // Queues `decode` on `pool` and answers the response that reports it. The engine owns it.
    static PoolImageResponse* start(QThreadPool& pool, std::function<QImage()> decode, QString failure);

    QQuickTextureFactory* textureFactory() const override;
    QString errorString() const override { return m_error; }
    void cancel() override { m_cancelled = true; }

private:
    // On the pool.
    void run(const std::function<QImage()>& decode, const QString& failure);

    std::atomic_bool m_cancelled{false};
    QImage m_image;
    QString m_error;
};

} // namespace parvolan
