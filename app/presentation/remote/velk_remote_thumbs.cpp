#include "app/presentation/remote/velk_remote_thumbs.h"

#include "app/core/async/detached.h"
#include "app/presentation/context/app_context.h"
#include "app/services/remote_files/remote_devices.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QUrl>

#include <memory>

namespace parvolan {

namespace {

class RemoteThumbResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    void finish(QImage image) {
        m_image = std::move(image);
        emit finished();
    }

private:
    QImage m_image;
};

Task<void> fetchThumb(QPointer<RemoteThumbResponse> response, QPointer<RemoteDevices> devices, QString fingerprint,
                      QString path, QSize wanted) {
    std::optional<QByteArray> bytes;
    if (devices)
        bytes = co_await devices->thumb(fingerprint, path);
    QImage image;
    if (bytes)
        image.loadFromData(*bytes);
    if (!image.isNull() && wanted.isValid() && (image.width() > wanted.width() || image.height() > wanted.height()))
        image = image.scaled(wanted, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (response)
        response->finish(image);
}

} // namespace

QQuickImageResponse* VelkRemoteThumbs::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new RemoteThumbResponse;
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString fingerprint = id.left(slash);
    const QString path = slash < 0 ? QString() : QUrl::fromPercentEncoding(id.mid(slash).toUtf8());
    const QPointer<RemoteThumbResponse> held(response);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [held, fingerprint, path, requestedSize] {
            startDetached(fetchThumb(held, AppContext::current().remoteDevices, fingerprint, path, requestedSize),
                          QStringLiteral("VelkRemoteThumbs"));
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace parvolan
