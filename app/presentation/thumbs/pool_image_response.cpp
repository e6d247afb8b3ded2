/*
 * Runs a decode on a pool thread and hands its picture or error text to Qt Quick.
 */
#include "app/presentation/thumbs/pool_image_response.h"

#include <QQuickTextureFactory>

namespace parvolan {

PoolImageResponse* PoolImageResponse::start(QThreadPool& pool, std::function<QImage()> decode, QString failure) {
    auto* response = new PoolImageResponse;
    pool.start([response, decode = std::move(decode), failure = std::move(failure)] { response->run(decode, failure); });
    return response;
}

QQuickTextureFactory* PoolImageResponse::textureFactory() const {
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void PoolImageResponse::run(const std::function<QImage()>& decode, const QString& failure) {
    // Checked once, before the decode: a later cancel does not interrupt it.
    if (!m_cancelled) {
        m_image = decode();
        if (m_image.isNull())
            m_error = failure;
    }
    // Sent after a cancel too, because the engine waits for it before it lets the response go.
    emit finished();
}

} // namespace parvolan
