/*
 * Serves pictures to QML image sources, decoded in a pool of two threads to fit a square of a
 * given side. url() packs the side and the path into an address, requestImageResponse() unpacks it
 * and queues decode().
 */
#include "app/presentation/viewers/velk_picture_images.h"

#include "app/presentation/thumbs/pool_image_response.h"

#include <QImageReader>

namespace parvolan {

VelkPictureImages::VelkPictureImages() { m_pool.setMaxThreadCount(2); }

VelkPictureImages::~VelkPictureImages() {
    // Queued jobs are dropped and running ones awaited, because they hold a pointer to m_heapTrim.
    m_pool.clear();
    m_pool.waitForDone();
}

QString VelkPictureImages::url(const QString& path, int side) {
    // The path travels as hex: any byte of a file name survives the trip through a URL.
    return QStringLiteral("image://%1/%2/%3")
        .arg(QLatin1String(kProvider), QString::number(side), QString::fromLatin1(path.toUtf8().toHex()));
}

QQuickImageResponse* VelkPictureImages::requestImageResponse(const QString& id, const QSize&) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    bool ok = false;
    const int side = slash > 0 ? id.left(slash).toInt(&ok) : 0;
    // A malformed id is not refused here: it leaves the path empty, and decode() then returns a
    // null image.
    const QString path = ok ? QString::fromUtf8(QByteArray::fromHex(id.mid(slash + 1).toLatin1())) : QString();
    return PoolImageResponse::start(
        m_pool,
        [path, side, trim = &m_heapTrim] {
            QImage picture = decode(path, side);
            trim->workEnded();
            return picture;
        },
        QStringLiteral("Cannot decode the picture"));
}

QImage VelkPictureImages::decode(const QString& path, int side) {
    if (path.isEmpty() || side <= 0)
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid())
        return {};
    // The stored orientation may swap the sides; the bound applies to the picture as shown.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // Smaller pictures are not enlarged.
    if (size.width() > side || size.height() > side) {
        QSize scaled = size.scaled(side, side, Qt::KeepAspectRatio);
        // The reader scales before it rotates, so the size is swapped back: 4000x3000 stored,
        // shown as 3000x4000, with side 1000 fits 750x1000 and is requested as 1000x750.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        // A very thin picture can round to zero: 1x5000 at side 100 gives 0x100, raised to 1x100.
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

} // namespace parvolan
