/*
 * Gathers what the assistant needs into one context: the host's folders and places, a search over
 * the index, the change history, the file events and the model. The history, events and model are
 * kept as raw pointers, so they must outlive the context and its agents.
 */
#include "app/main/assistant_wiring.h"

#include "app/platform/velk_platform.h"
#include "app/services/content_search/ask_service.h"
#include "app/services/files/file_change_history.h"

#include <QPointer>

namespace parvolan {

namespace {

// A free coroutine, not a capturing lambda: what it needs lives in its own frame.
Task<ContentResults> searchIndex(QPointer<AskService> ask, QString text, int limit, QStringList within) {
    // A search that starts after the service is destroyed ends with empty results.
    if (!ask)
        co_return ContentResults{};
    ContentResults results = co_await ask->search(std::move(text), limit, std::move(within));
    co_return results;
}

} // namespace

AssistantContext assistantContext(const VelkHost& host, AskService& ask, FileChangeHistory& history,
                                  LocalFileEvents& events, LanguageModel* model) {
    AskAgent::Parts parts;
    parts.root = host.home();
    for (const VelkPlace& place : host.places())
        parts.places.append(AskPlace{place.name, place.path});
    parts.downloads = host.downloads();
    parts.received = host.receivedDir();
    parts.history = &history;
    const QPointer<AskService> target = &ask;
    parts.search = [target](QString text, int limit, QStringList within) {
        return searchIndex(target, std::move(text), limit, std::move(within));
    };
    AssistantContext context;
    // Each call builds another agent from the same copied parts, so the places are those read
    // above.
    context.agent = [parts] { return AskAgent(parts); };
    context.events = &events;
    context.model = model;
    return context;
}

} // namespace parvolan
