#include "app/presentation/remote/velk_remote_thumbs.h"

#include "app/core/async/detached.h"
#include "app/core/http/percent_decoding.h"
#include "app/presentation/remote/remote_context.h"
#include "app/services/remote_files/remote_devices.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickTextureFactory>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

namespace parvolan {

namespace {

class RemoteThumbResponse;

// What a response and its fetch share. The response lives on the image reader's thread, which
// deletes it when it likes (once it reported, or when its page or engine went); the fetch runs
// on the interface thread and may end long after, when the device answers or its link breaks.
// Neither holds the other: the fetch hands its bytes over through this, and a response going
// away empties it first, so a late answer lands nowhere.
class ThumbHandOver {
public:
    explicit ThumbHandOver(RemoteThumbResponse* response) : m_response(response) {}

    // False once the view let go of the picture: a fetch not started by then is not started.
    bool wanted() const { return m_wanted.load(); }
    void abandon() { m_wanted.store(false); }

    // On the response's thread, as it goes.
    void detach() {
        const std::lock_guard lock(m_mutex);
        m_response = nullptr;
        m_wanted.store(false);
    }

    // From the fetch: the bytes go to the response's own thread, where it decodes them and
    // reports. Posted while the response cannot go; a response that goes before the post is
    // delivered takes the post with it.
    void deliver(std::optional<QByteArray> bytes);

private:
    std::mutex m_mutex;
    RemoteThumbResponse* m_response; // guarded by m_mutex
    std::atomic_bool m_wanted{true};
};

class RemoteThumbResponse : public QQuickImageResponse {
public:
    explicit RemoteThumbResponse(QSize wanted)
        : m_handOver(std::make_shared<ThumbHandOver>(this))
        , m_wanted(wanted) {}
    ~RemoteThumbResponse() override { m_handOver->detach(); }

    std::shared_ptr<ThumbHandOver> handOver() const { return m_handOver; }

    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }

    // The view no longer wants the picture: the fetch is abandoned if it has not started, its
    // answer ignored if it has, and the response reports at once so the reader lets go of it.
    void cancel() override {
        m_handOver->abandon();
        finish(QImage());
    }

    // On the response's own thread, so decoding stays off the interface thread and the report
    // comes after the reader has started listening for it.
    void take(const std::optional<QByteArray>& bytes) {
        if (m_finished)
            return;
        QImage image;
        if (bytes)
            image.loadFromData(*bytes);
        if (!image.isNull() && m_wanted.isValid() &&
            (image.width() > m_wanted.width() || image.height() > m_wanted.height()))
            image = image.scaled(m_wanted, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        finish(std::move(image));
    }

private:
    // Reports once, whichever of the answer and the cancel comes first.
    void finish(QImage image) {
        if (m_finished.exchange(true))
            return;
        m_image = std::move(image);
        emit finished();
    }

    const std::shared_ptr<ThumbHandOver> m_handOver;
    const QSize m_wanted;
    std::atomic_bool m_finished{false};
    QImage m_image;
};

void ThumbHandOver::deliver(std::optional<QByteArray> bytes) {
    const std::lock_guard lock(m_mutex);
    if (!m_response)
        return;
    RemoteThumbResponse* target = m_response;
    QMetaObject::invokeMethod(
        target, [target, bytes = std::move(bytes)] { target->take(bytes); }, Qt::QueuedConnection);
}

// On the interface thread. Holds only the hand-over: the response may be gone by the time the
// device answers, and the devices are asked before the first suspension, so their going later
// does not reach back here.
Task<void> fetchThumb(std::shared_ptr<ThumbHandOver> handOver, std::optional<VelkRemoteThumbs::Request> request) {
    if (!handOver->wanted())
        co_return;
    std::optional<QByteArray> bytes;
    RemoteDevices* devices = RemoteContext::current().remoteDevices;
    if (devices && request) {
        auto fetching = devices->thumb(request->fingerprint, request->path, request->size, request->modifiedMs,
                                       [handOver] { return handOver->wanted(); });
        bytes = co_await std::move(fetching);
    }
    handOver->deliver(std::move(bytes));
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
    // Strictly: a path whose escapes do not decode names no file, rather than a look-alike one.
    const std::optional<QString> path = http::percentDecoded(rest);
    if (!path)
        return std::nullopt;
    request.path = *path;
    return request;
}

QQuickImageResponse* VelkRemoteThumbs::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new RemoteThumbResponse(requestedSize);
    // The devices and their cache live on the interface thread; this is the image reader's.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handOver = response->handOver(), request = requestOf(id)] {
            startDetached(fetchThumb(handOver, request), QStringLiteral("VelkRemoteThumbs"));
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace parvolan
