// The sending side of a preview: ask the other device, then hand it the file under its ticket.

#include "app/services/peer/features/previews/preview_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace parvolan {

namespace {

// Devices without "bigfiles" take files up to 2 GiB.
constexpr qint64 kOldDeviceLimit = qint64(2) << 30;
// A body that moves no byte this long has lost its receiver.
constexpr std::chrono::milliseconds kStallLimit{60'000};

// Runs in a worker, as the file may be on a slow disk; a folder or a missing file throws before
// the other device is asked.
qint64 lengthOf(const QString& file) {
    const QFileInfo info(file);
    if (!info.isFile())
        throw FileSystemException(QStringLiteral("Select a file"), file);
    return info.size();
}

} // namespace

Task<void> sendPreview(std::shared_ptr<SecurePeerClient> client, QString file, QJsonObject playback) {
    auto measuring = std::bind_front(&lengthOf, file);
    const qint64 size = co_await inWorker(std::move(measuring));
    // Exactly 2 GiB (2147483648 bytes) still passes; one byte more needs "bigfiles". Checked
    // first, so the other owner is not asked about a file that cannot follow.
    if (size > kOldDeviceLimit && !client->peerFeatures().contains(QStringLiteral("bigfiles")))
        throw FileSystemException(QStringLiteral(
            "The other device has an older Parvolan that takes files up to 2 GB. Update Parvolan there."));
    QJsonObject asking{{QStringLiteral("name"), QFileInfo(file).fileName()}, {QStringLiteral("size"), size}};
    if (!playback.isEmpty())
        asking.insert(QStringLiteral("playback"), playback);
    const QJsonObject answer = co_await client->json(QStringLiteral("/preview-request"), asking);
    // The owner over there may take a while to answer, and the client can be closed in that time.
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);

    QFile body(file);
    if (!body.open(QIODevice::ReadOnly))
        throw FileSystemException(body.errorString(), file);
    PeerRequestOptions request;
    request.query.addQueryItem(QStringLiteral("grant"), answer.value(QStringLiteral("grant")).toString());
    request.upload = &body;
    // Must be the size sent with the question: the receiver refuses an upload whose length differs
    // from its ticket.
    request.uploadLength = size;
    request.transfer = true;
    // A large file takes as long as it takes; only a body that stops moving ends it.
    request.timeout = std::chrono::hours(24);
    request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    // A QPointer turns null when the reply is deleted, so the watchdog cannot abort one that is
    // gone.
    const auto running = std::make_shared<QPointer<QNetworkReply>>();
    request.started = [running](QNetworkReply* reply) { *running = reply; };
    const auto stalled = std::make_shared<bool>(false);
    QTimer watchdog;
    qint64 lastPosition = -1;
    QDateTime lastMove = QDateTime::currentDateTimeUtc();
    // Progress is judged by how far `body` has been read. The first tick, at 30 s, sees a position
    // other than -1 and only starts the clock; a body stuck from the start is aborted at about 90
    // s. After the last byte is read the position stands still too, so the wait for the answer
    // counts, and the receiver's `openWait` (30 s by default) has to stay below the limit.
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [&body, &lastPosition, &lastMove, running, stalled] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (body.pos() != lastPosition) {
            lastPosition = body.pos();
            lastMove = now;
        } else if (lastMove.msecsTo(now) >= kStallLimit.count() && *running) {
            *stalled = true;
            (*running)->abort();
        }
    });
    watchdog.start(kStallLimit / 2);
    try {
        const std::unique_ptr<PeerReply> reply =
            co_await client->requestVia(client->road(), QStringLiteral("/preview-file"), request);
        const QByteArray text = co_await reply->readAll();
        if (reply->status() == 200)
            co_return;
        // An answer that is not JSON yields an empty object, and so the general sentence.
        const QJsonValue sentence = QJsonDocument::fromJson(text).object().value(QStringLiteral("error"));
        throw FileSystemException(sentence.isString() ? sentence.toString() : QStringLiteral("Preview transfer failed"));
    } catch (const PeerRequestException& e) {
        const QString sentence = e.message();
        throw FileSystemException(sentence.isEmpty() ? QStringLiteral("Preview transfer failed") : sentence);
    } catch (...) {
        // The abort surfaces here as some network failure; the flag is what tells a stall from
        // other causes.
        if (*stalled)
            throw PeerNetworkException(PeerNetworkException::Kind::timeout,
                                       QStringLiteral("The other device stopped receiving"));
        throw;
    }
}

} // namespace parvolan
