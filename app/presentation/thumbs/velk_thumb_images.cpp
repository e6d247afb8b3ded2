#include "app/presentation/thumbs/velk_thumb_images.h"

#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QImageReader>
#include <QQuickTextureFactory>
#include <QRunnable>

#include <atomic>

namespace parvolan {

namespace {

class Response : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    QString errorString() const override { return m_error; }
    void cancel() override { m_cancelled = true; }

    // On the pool.
    void run(const QString& path, int px) {
        if (!m_cancelled) {
            m_image = VelkThumbImages::decode(path, px);
            if (m_image.isNull())
                m_error = QStringLiteral("Cannot decode %1").arg(path);
        }
        emit finished();
    }

private:
    std::atomic_bool m_cancelled{false};
    QImage m_image;
    QString m_error;
};

} // namespace

VelkThumbImages::VelkThumbImages() {
    // Decoding is memory-bound more than CPU-bound; a few threads keep the interface smooth.
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

VelkThumbImages::~VelkThumbImages() {
    m_pool.clear();
    m_pool.waitForDone();
}

QQuickImageResponse* VelkThumbImages::requestImageResponse(const QString& id, const QSize&) {
    auto* response = new Response;
    QString path;
    int px = 0;
    if (!VelkThumbs::parseImageId(id, &path, &px))
        path.clear();
    m_pool.start([response, path, px] { response->run(path, px); });
    return response;
}

QImage VelkThumbImages::decode(const QString& path, int px) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        // The size is the stored one; a picture stored on its side is turned after decoding.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize upright = turned ? size.transposed() : size;
        const QSize wanted = thumbrules::decodeSize(upright, px);
        if (wanted != upright)
            reader.setScaledSize(turned ? wanted.transposed() : wanted);
    }
    QImage image = reader.read();
    if (!image.isNull() && !size.isValid()) {
        // A reader that cannot tell the size first: scale what it decoded.
        const QSize wanted = thumbrules::decodeSize(image.size(), px);
        if (wanted != image.size())
            image = image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace parvolan
