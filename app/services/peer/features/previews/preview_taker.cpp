/*
 * Shows files offered through events polled from other devices, one after another. `take` queues
 * an event and starts the loop in `showAll`, which hands each entry to `receive`: ask the owner,
 * download into a fresh folder, open the viewer, tell the sender, wait for the close, delete the
 * folder. The next event therefore waits until the current viewer is closed. `nameOf` decides
 * whether a client still counts, and is asked again after the long waits.
 */
#include "app/services/peer/features/previews/preview_taker.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/transfers/private_temp.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace parvolan {

namespace {

const QString kTakerTag = QStringLiteral("PreviewTaker");

QString makeViewerFolder() {
    QTemporaryDir made(PrivateTemp::subfolder(QStringLiteral("velk-viewer")) + QStringLiteral("/open-XXXXXX"));
    if (!made.isValid())
        throw std::runtime_error("no folder for a received preview");
    // The folder has to outlive `made`; `receive` deletes it through dropViewerFolder.
    made.setAutoRemove(false);
    return made.path();
}

void removeViewerFolder(const QString& folder) {
    QDir(folder).removeRecursively();
}

Task<void> dropViewerFolder(QString folder) {
    auto removing = std::bind_front(&removeViewerFolder, folder);
    co_await inWorker(std::move(removing));
}

Task<void> acknowledge(std::shared_ptr<SecurePeerClient> client, QString id, bool ready) {
    const QJsonObject body{{QStringLiteral("requestId"), id}, {QStringLiteral("ready"), ready}};
    const QJsonObject answer = co_await client->json(QStringLiteral("/viewer-ack"), body);
    Q_UNUSED(answer);
}

} // namespace

PreviewTaker::PreviewTaker(Options options, Deps deps)
    : m_options(std::move(options))
    , m_deps(std::move(deps)) {}

QDateTime PreviewTaker::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

void PreviewTaker::take(std::shared_ptr<SecurePeerClient> client, QJsonObject event) {
    if (!stillHeld(client.get()))
        return;
    // Counted per client, so one busy device does not use up another's places. The entry being
    // shown has left the queue: with one on show and four waiting, the next is turned down.
    const qsizetype waiting = std::count_if(m_queue.begin(), m_queue.end(),
                                            [&client](const Entry& entry) { return entry.client == client; });
    if (waiting >= kQueueLimit) {
        startDetached(turnDown(std::move(client), std::move(event)), kTakerTag);
        return;
    }
    m_queue.append(Entry{now(), std::move(client), std::move(event)});
    // The shared pointer keeps the taker alive while the loop runs; if one is running already,
    // this one returns at once and the entry waits its turn.
    startDetached(showAll(shared_from_this()), kTakerTag);
}

Task<void> PreviewTaker::showAll(Self self) {
    if (self->m_showing)
        co_return;
    self->m_showing = true;
    while (!self->m_queue.isEmpty()) {
        // Taken out by value, since `take` may append to the queue while `receive` waits.
        const Entry entry = self->m_queue.takeFirst();
        try {
            co_await receive(self, entry);
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("A preview from another device failed"), kTakerTag, e);
        }
    }
    self->m_showing = false;
}

Task<void> PreviewTaker::turnDown(std::shared_ptr<SecurePeerClient> client, QJsonObject event) {
    // Without an id there is no request to answer. A failed answer is logged, not thrown, so
    // `receive` can go on to its cleanup.
    const QJsonValue id = event.value(QStringLiteral("requestId"));
    if (!id.isString())
        co_return;
    try {
        co_await acknowledge(std::move(client), id.toString(), false);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Turning down a preview did not reach the other device"), kTakerTag, e);
    }
}

Task<void> PreviewTaker::receive(Self self, Entry entry) {
    const std::optional<QString> device = self->m_deps.nameOf ? self->m_deps.nameOf(entry.client.get()) : std::nullopt;
    if (!device)
        co_return;
    const QJsonValue id = entry.event.value(QStringLiteral("requestId"));
    // The sender stopped waiting for this one.
    if (id.isString() && entry.at.msecsTo(self->now()) >= self->m_options.senderWait.count())
        co_return;
    const QString name = entry.event.value(QStringLiteral("name")).toString();
    if (name.isEmpty() || QFileInfo(name).fileName() != name || name.startsWith(QLatin1Char('.')) ||
        !PreviewFeature::previewNameOk(name))
        co_return;
    bool yes = false;
    if (const std::shared_ptr<OwnerDesk> desk = self->m_deps.owner) {
        OwnerQuestion question =
            previewQuestion(*device, name, desk->now().addMSecs(self->m_options.ownerWait.count()));
        const QVariant answer = co_await desk->ask(std::move(question));
        yes = answer.toBool();
    }
    // Without a desk `yes` is still false, so the preview is turned down unasked.
    if (!yes || !self->stillHeld(entry.client.get()))
        co_return co_await turnDown(entry.client, entry.event);

    auto making = &makeViewerFolder;
    const QString folder = co_await inWorker(std::move(making));
    const QString file = folder + QLatin1Char('/') + name;
    const QString path = entry.event.value(QStringLiteral("path")).toString();
    // A flag, because the cleanup has to co_await and a catch handler cannot.
    bool fetched = false;
    try {
        DownloadOptions options;
        options.preview = true;
        co_await download(entry.client, path, file, std::move(options));
        fetched = true;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A preview could not be fetched"), kTakerTag, e);
    }
    if (!fetched) {
        co_await dropViewerFolder(folder);
        co_return co_await turnDown(entry.client, entry.event);
    }
    // The download may have outlasted the hub's hold on the client.
    if (!self->stillHeld(entry.client.get()) || !self->m_deps.showPreview)
        co_return co_await dropViewerFolder(folder);

    // Here playback comes as JSON text, not as an object as in PreviewFeature; text that does not
    // parse gives an empty object.
    const QJsonValue playbackText = entry.event.value(QStringLiteral("playback"));
    const QJsonObject playback =
        playbackText.isString() ? QJsonDocument::fromJson(playbackText.toString().toUtf8()).object() : QJsonObject();
    const PreviewLaunch launch = self->m_deps.showPreview(file, playback);
    const bool shown = co_await openedWithin(launch.opened, self->m_options.openWait);
    // Also reached when the viewer is merely slow, so the copy is not deleted here but after
    // `closed` below.
    if (!shown) {
        co_await turnDown(entry.client, entry.event);
    } else if (id.isString()) {
        // A lost acknowledgement must not skip the wait and the deletion below.
        try {
            co_await acknowledge(entry.client, id.toString(), true);
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("The word that a preview opened did not arrive"), kTakerTag, e);
        }
    }
    try {
        // Holds back the rest of the queue until the viewer is closed.
        co_await launch.closed;
    } catch (...) {
        LoggingService::warning(QStringLiteral("A preview's viewer ended with a failure"), kTakerTag,
                                std::current_exception());
    }
    co_await dropViewerFolder(folder);
}

} // namespace parvolan
