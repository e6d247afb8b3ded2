#include "app/main/content_search_wiring.h"

#include "app/services/content_search/ask_service.h"
#include "app/services/files/local_files_service.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace parvolan {

namespace {

// A free coroutine, not a capturing lambda: what it needs lives in its own frame.
Task<std::optional<QJsonObject>> searchForPeer(QPointer<AskService> service, QString query,
                                               std::function<QString(const QString&)> relative,
                                               std::function<bool(const QString&)> allowed) {
    if (!service || !service->started())
        co_return std::nullopt;
    const ContentResults results = co_await service->search(query);
    co_return QJsonObject::fromVariantMap(results.toShared(relative, allowed));
}

} // namespace

RemoteFilesDeps::ContentSearch ContentSearchParts::peerSearch() const {
    const QPointer<AskService> target = m_service.get();
    return [target](QString query, std::function<QString(const QString&)> relative,
                    std::function<bool(const QString&)> allowed) {
        return searchForPeer(target, std::move(query), std::move(relative), std::move(allowed));
    };
}

ContentSearchParts::ContentSearchParts(SettingsStore& settings) {
    AskService::Parts parts;
    parts.settings = &settings;
    // The content reader joins here once it is built; until then files are found by name.
    m_service = std::make_unique<AskService>(std::move(parts));
    m_context = std::make_unique<ContentSearchContextScope>(ContentSearchContext{.ask = m_service.get()});
}

ContentSearchParts::~ContentSearchParts() {
    LocalFilesService::setLocalChangeHook({});
    m_context.reset();
}

void ContentSearchParts::scheduleStart() {
    const QPointer<AskService> target = m_service.get();
    QTimer::singleShot(std::chrono::seconds(12), m_service.get(), [target] {
        if (!target)
            return;
        target->start();
        LocalFilesService::setLocalChangeHook([target](const std::optional<QString>& gone) {
            if (target)
                target->fileChanged(gone);
        });
    });
}

} // namespace parvolan
