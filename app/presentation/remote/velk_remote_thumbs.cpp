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

Task<void> fetchThumb(QPointer<RemoteThumbResponse> response, QPointer<RemoteDevices> devices,
                      std::optional<VelkRemoteThumbs::Request> request, QSize wanted) {
    std::optional<QByteArray> bytes;
    if (devices && request)
        bytes = co_await devices->thumb(request->fingerprint, request->path, request->size, request->modifiedMs);
    QImage image;
    if (bytes)
        image.loadFromData(*bytes);
    if (!image.isNull() && wanted.isValid() && (image.width() > wanted.width() || image.height() > wanted.height()))
        image = image.scaled(wanted, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (response)
        response->finish(image);
}

} // namespace

QString VelkRemoteThumbs::idOf(const Request& request) {
    // Put together piece by piece: the encoded path holds "%" signs of its own.
    return request.fingerprint + QString::fromLatin1(QUrl::toPercentEncoding(request.path, "/")) + QLatin1Char('?') +
           QString::number(request.size) + QLatin1Char(':') + QString::number(request.modifiedMs);
}

std::optional<VelkRemoteThumbs::Request> VelkRemoteThumbs::requestOf(const QString& id) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    Request request;
    request.fingerprint = id.left(slash);
    // The path is percent-encoded, so the last "?" starts the file's facts.
    QString rest = id.mid(slash);
    if (const qsizetype mark = rest.lastIndexOf(QLatin1Char('?')); mark >= 0) {
        const QStringList facts = rest.mid(mark + 1).split(QLatin1Char(':'));
        rest.truncate(mark);
        if (facts.size() == 2) {
            request.size = facts.at(0).toLongLong();
            request.modifiedMs = facts.at(1).toLongLong();
        }
    }
    request.path = QUrl::fromPercentEncoding(rest.toUtf8());
    return request;
}

QQuickImageResponse* VelkRemoteThumbs::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new RemoteThumbResponse;
    const std::optional<Request> request = requestOf(id);
    const QPointer<RemoteThumbResponse> held(response);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [held, request, requestedSize] {
            startDetached(fetchThumb(held, AppContext::current().remoteDevices, request, requestedSize),
                          QStringLiteral("VelkRemoteThumbs"));
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace parvolan
