#include "app/main/content_search_wiring.h"

#include "app/services/content_search/ask_service.h"
#include "app/services/content_reader/index_content_reader.h"
#include "app/services/language_model/llama_model_service.h"
#include "app/services/speech/speech_recognizer.h"
#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_platform.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/client/remote_reads.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace parvolan {

namespace {

constexpr int kFailuresBeforeDeaf = 3;

// A free coroutine, not a capturing lambda: what it needs lives in its own frame.
Task<std::optional<QJsonObject>> searchForPeer(QPointer<AskService> service, QString query,
                                               std::function<QString(const QString&)> relative,
                                               std::function<bool(const QString&)> allowed) {
    if (!service || !service->started())
        co_return std::nullopt;
    const ContentResults results = co_await service->search(query);
    co_return QJsonObject::fromVariantMap(results.toShared(relative, allowed));
}

ContentHit hitOf(const RemoteSearchHit& found) {
    ContentHit hit;
    hit.path = found.path;
    hit.kind = found.kind >= 0 && found.kind < askKindCount ? static_cast<AskKind>(found.kind) : AskKind::any;
    hit.size = found.size;
    hit.mtime = found.modified;
    hit.source = found.source >= 0 && found.source < contentSourceCount ? static_cast<ContentSource>(found.source)
                                                                         : ContentSource::text;
    hit.snippet = found.snippet;
    hit.at = found.at;
    hit.page = found.page;
    return hit;
}

// A connected device's answer, its paths that device's wire paths; nothing when it is gone or
// cannot answer.
Task<ContentResults> searchDevice(std::function<std::shared_ptr<SecurePeerClient>(const QString&)> clientOf,
                                  QString fingerprint, QString query) {
    const std::shared_ptr<SecurePeerClient> client = clientOf(fingerprint);
    if (!client)
        co_return ContentResults{};
    ContentResults results;
    try {
        const RemoteSearchResults found = co_await remoteSearch(client, query);
        for (const RemoteSearchHit& hit : found.names)
            results.names.append(hitOf(hit));
        for (const RemoteSearchHit& hit : found.inside)
            results.inside.append(hitOf(hit));
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("A device's search failed"), QStringLiteral("Ask"), LogError(error));
    } catch (...) {
        LoggingService::warning(QStringLiteral("A device's search failed"), QStringLiteral("Ask"),
                                LogError(std::current_exception()));
    }
    co_return results;
}

} // namespace

void ContentSearchParts::reach(std::function<std::shared_ptr<SecurePeerClient>(const QString&)> clientOf) {
    ContentSearchContext context;
    context.ask = m_service.get();
    context.remoteSearch = [clientOf](QString fingerprint, QString query) {
        return searchDevice(clientOf, std::move(fingerprint), std::move(query));
    };
    m_context.reset();
    m_context = std::make_unique<ContentSearchContextScope>(std::move(context));
}

RemoteFilesDeps::ContentSearch ContentSearchParts::peerSearch() const {
    const QPointer<AskService> target = m_service.get();
    return [target](QString query, std::function<QString(const QString&)> relative,
                    std::function<bool(const QString&)> allowed) {
        return searchForPeer(target, std::move(query), std::move(relative), std::move(allowed));
    };
}

ContentSearchParts::ContentSearchParts(SettingsStore& settings)
    : m_speech(std::make_shared<SpeechRecognizer>()) {
    LlamaModelService::Options model;
    model.settings = &settings;
    model.downloads = VelkPlatform::host().downloads();
    m_model = std::make_unique<LlamaModelService>(std::move(model));
    AskService::Parts parts;
    parts.settings = &settings;
    // Hearing stops after three recordings in a row gave no words at all (the recogniser is
    // broken here): a failed file is tried again on every pass, which would never end.
    struct Failures {
        std::atomic<int> inARow{0};
        QPointer<AskService> service;
    };
    auto failures = std::make_shared<Failures>();
    const std::shared_ptr<SpeechRecognizer> speech = m_speech;
    auto transcribe = [speech, failures](const QByteArray& wav) -> std::optional<QString> {
        std::optional<QString> heard = speech->transcribe(wav);
        if (heard) {
            failures->inARow = 0;
        } else if (++failures->inARow == kFailuresBeforeDeaf) {
            LoggingService::warning(QStringLiteral("Hearing is off: the speech recogniser fails"), QStringLiteral("Ask"));
            QMetaObject::invokeMethod(QCoreApplication::instance(), [failures] {
                if (failures->service)
                    failures->service->setHearing(false);
            });
        }
        return heard;
    };
    // Each start of the worker gets a reader of its own: it blocks on the worker's thread, where
    // it also hears recordings (the recogniser is shared and hears one at a time).
    parts.reader = [transcribe] { return std::make_unique<IndexContentReader>(ContentReader(), transcribe); };
    m_service = std::make_unique<AskService>(std::move(parts));
    failures->service = m_service.get();
    // Without the packaged speech model, audio files are found by name only.
    m_service->setHearing(m_speech->available());
    // Other devices' searches join once the hub can reach them (reach()).
    ContentSearchContext context;
    context.ask = m_service.get();
    m_context = std::make_unique<ContentSearchContextScope>(std::move(context));
}

LanguageModel& ContentSearchParts::model() const {
    return *m_model;
}

ContentSearchParts::~ContentSearchParts() {
    m_watch.reset();
    m_context.reset();
}

void ContentSearchParts::scheduleStart() {
    startDetached(m_model->start(), QStringLiteral("Model"));
    const QPointer<AskService> target = m_service.get();
    QTimer::singleShot(std::chrono::seconds(12), m_service.get(), [this, target] {
        if (!target)
            return;
        // The storage root: the home folder, or the account's from the password database.
        target->start({VelkPlatform::host().home()});
        m_watch = LocalFilesService::watchLocalChanges([target](const LocalFilesService::LocalChange& change) {
            if (target)
                target->fileChanged(change.gone);
        });
    });
}

} // namespace parvolan
