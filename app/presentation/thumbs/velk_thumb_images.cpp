#include "app/presentation/thumbs/velk_thumb_images.h"

#include "app/presentation/thumbs/pool_image_response.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QImageReader>
#include <QRunnable>

namespace parvolan {

VelkThumbImages::VelkThumbImages() {
    // Decoding is memory-bound more than CPU-bound; a few threads keep the interface smooth.
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

VelkThumbImages::~VelkThumbImages() {
    m_pool.clear();
    m_pool.waitForDone();
}

QQuickImageResponse* VelkThumbImages::requestImageResponse(const QString& id, const QSize&) {
    QString path;
    int px = 0;
    if (!VelkThumbs::parseImageId(id, &path, &px))
        path.clear();
    return PoolImageResponse::start(
        m_pool,
        [path, px, trim = &m_heapTrim] {
            QImage picture = decode(path, px);
            trim->workEnded();
            return picture;
        },
        QStringLiteral("Cannot decode %1").arg(path));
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
