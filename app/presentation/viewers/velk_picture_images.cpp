#include "app/presentation/viewers/velk_picture_images.h"

#include <QImageReader>
#include <QQuickTextureFactory>

#include <atomic>

namespace parvolan {

namespace {

class PictureResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    QString errorString() const override { return m_error; }
    void cancel() override { m_cancelled = true; }

    void run(const QString& path, int side) {
        if (!m_cancelled) {
            m_image = VelkPictureImages::decode(path, side);
            if (m_image.isNull())
                m_error = QStringLiteral("Cannot decode the picture");
        }
        emit finished();
    }

private:
    std::atomic_bool m_cancelled{false};
    QImage m_image;
    QString m_error;
};

} // namespace

VelkPictureImages::VelkPictureImages() { m_pool.setMaxThreadCount(2); }

VelkPictureImages::~VelkPictureImages() {
    m_pool.clear();
    m_pool.waitForDone();
}

QString VelkPictureImages::url(const QString& path, int side) {
    // The path travels as hex: any byte of a file name survives the trip through a URL.
    return QStringLiteral("image://%1/%2/%3")
        .arg(QLatin1String(kProvider), QString::number(side), QString::fromLatin1(path.toUtf8().toHex()));
}

QQuickImageResponse* VelkPictureImages::requestImageResponse(const QString& id, const QSize&) {
    auto* response = new PictureResponse;
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    bool ok = false;
    const int side = slash > 0 ? id.left(slash).toInt(&ok) : 0;
    const QString path = ok ? QString::fromUtf8(QByteArray::fromHex(id.mid(slash + 1).toLatin1())) : QString();
    m_pool.start([response, path, side] { response->run(path, side); });
    return response;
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
    if (size.width() > side || size.height() > side) {
        QSize scaled = size.scaled(side, side, Qt::KeepAspectRatio);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

} // namespace parvolan
