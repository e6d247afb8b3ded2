/*
 * Keeps the list of requests and replies and turns it into maps for QML. `send` appends the
 * request, marks the conversation busy and starts `answering`, which hands the agent's turn, or an
 * apology in its place, to `answered`. That appends the reply with its card, frees the
 * conversation for the next request and may start `briefing` for a short answer or `opening` for
 * the first hit. The coroutines are static and hold the conversation by QPointer, so each checks
 * it after waiting and before touching it.
 */
#include "app/presentation/assistant/velk_ask_conversation.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/assistant/assistant_context.h"
#include "app/presentation/assistant/velk_ask_card.h"
#include "app/presentation/content_search/content_search_context.h"
#include "app/presentation/content_search/velk_found_inside.h"
#include "app/services/content_search/ask_service.h"
#include "app/services/files/local_file_events.h"
#include "app/services/language_model/language_model.h"
#include "app/services/space/space_records.h"

#include <QFileInfo>
#include <QVariantMap>

#include <stdexcept>
#include <utility>

namespace parvolan {

namespace {

const QString kAskPanelTag = QStringLiteral("Ask");

// Keeps the order of `paths` and drops folders and whatever is gone. It asks the disk about each
// path, so `opening` runs it in a worker.
QStringList existingFiles(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths)
        if (QFileInfo(path).isFile())
            files << path;
    return files;
}

bool isFolder(const QString& path) {
    return QFileInfo(path).isDir();
}

} // namespace

VelkAskConversation::VelkAskConversation(QObject* parent)
    : QObject(parent) {}

VelkAskConversation::~VelkAskConversation() = default;

void VelkAskConversation::setFolder(const QString& folder) {
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit contextChanged();
}

void VelkAskConversation::setSelection(const QStringList& selection) {
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit contextChanged();
}

// The agent is made at the first request and then kept. While the context has no factory this
// returns nullopt, and the next request tries again.
std::optional<AskAgent> VelkAskConversation::agent() {
    if (!m_agent && AssistantContext::current().agent)
        m_agent.emplace(AssistantContext::current().agent());
    return m_agent;
}

// Builds the whole list anew at each read, so a change to an item reaches QML only after
// `itemsChanged`.
QVariantList VelkAskConversation::items() const {
    QVariantList out;
    for (const Item& item : m_items) {
        if (item.asked) {
            out << QVariantMap{{QStringLiteral("kind"), QStringLiteral("asked")}, {QStringLiteral("text"), item.text}};
            continue;
        }
        const AskTurn& turn = item.turn;
        QVariantList rows;
        QString more;
        // A restore's items are in the Trash: its card names them.
        const bool restoring = turn.change && turn.change->action() == AskAction::restore;
        if (!restoring) {
            for (qsizetype i = 0; i < turn.hits.size() && i < rowsShown; ++i)
                rows << VelkFoundInside::rowOf(turn.hits[i]);
            // With 9 hits, 6 become rows and `hidden` is 3, which gives "3 more" or "Aur 3". With
            // 4 hits it is -2 and the line stays empty.
            const qsizetype hidden = turn.hits.size() - rowsShown;
            if (hidden > 0)
                more = turn.roman ? QStringLiteral("Aur ") + QString::number(hidden)
                                  : QString::number(hidden) + QStringLiteral(" more");
        }
        out << QVariantMap{{QStringLiteral("kind"), QStringLiteral("answer")},
                           {QStringLiteral("text"), turn.text},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("more"), more},
                           {QStringLiteral("card"), QVariant::fromValue<QObject*>(item.card)},
                           {QStringLiteral("thinking"), item.thinking},
                           {QStringLiteral("thinkingText"), turn.roman ? QStringLiteral("Soch raha hun") : QStringLiteral("Thinking")},
                           {QStringLiteral("brief"), item.brief}};
    }
    return out;
}

bool VelkAskConversation::canSend(const QString& text) const {
    return !m_busy && !text.trimmed().isEmpty();
}

QString VelkAskConversation::send(const QString& typed) {
    const QString text = typed.trimmed();
    if (!canSend(text))
        return {};
    // A request for space leaves no item and does not make the conversation busy; the caller acts
    // on the returned word.
    if (SpaceWords::wants(text))
        return QStringLiteral("space");
    Item asked;
    asked.asked = true;
    asked.text = text;
    m_items.append(asked);
    // Set before the signals go out, so a handler that calls `send` again is refused.
    m_busy = true;
    emit itemsChanged();
    emit busyChanged();
    startDetached(answering(this, agent(), text, m_folder, m_selection), kAskPanelTag);
    return QStringLiteral("sent");
}

// A failure becomes an ordinary reply instead of leaving the coroutine, because `answered` is what
// clears the busy flag. Without that, one failed request would block all later ones.
Task<void> VelkAskConversation::answering(QPointer<VelkAskConversation> self, std::optional<AskAgent> agent,
                                          QString text, QString folder, QStringList selection) {
    AskTurn turn;
    try {
        // A missing agent takes the same way as a failed read, so the person sees a reply in
        // either case.
        if (!agent)
            throw std::runtime_error("no assistant in this run");
        Task<AskTurn> reading = agent->read(text, folder, selection);
        turn = co_await std::move(reading);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("A request could not be answered"), kAskPanelTag, LogError(error));
        turn = AskTurn{};
        turn.asked = text;
        turn.roman = AskAgent::isRomanUrdu(text);
        turn.text = turn.roman ? QStringLiteral("Abhi ye nahi ho saka. Dobara koshish karo.")
                               : QStringLiteral("That did not work just now. Try again.");
    }
    if (self)
        self->answered(std::move(turn));
}

// Appends the reply and clears the busy flag before it starts further work, so a new request can
// be sent while the short answer is still being made.
void VelkAskConversation::answered(AskTurn turn) {
    Item item;
    item.turn = turn;
    if (turn.change) {
        // The card hands this callback to its detached coroutines, which can outlive the
        // conversation and its card, so both targets are held weakly and tested at the call.
        QPointer<LocalFileEvents> told = AssistantContext::current().events;
        QPointer<AskService> index = ContentSearchContext::current().ask;
        // Listings reload and the index reads again after each change and each undo.
        item.card = new VelkAskCard(turn.change, [told, index] {
            if (told)
                told->notify();
            if (index)
                index->nudge();
        }, this);
    }
    LanguageModel* model = AssistantContext::current().model;
    // The reply waits for a short answer only if the turn can be answered and a model is ready
    // now; a model that becomes ready later does not add one.
    item.thinking = turn.answerable && model && model->ready();
    m_items.append(item);
    m_busy = false;
    emit itemsChanged();
    emit busyChanged();
    // Items are only ever appended, so this index keeps naming the same reply while `briefing`
    // waits.
    const int index = int(m_items.size()) - 1;
    if (item.thinking)
        startDetached(briefing(this, index, turn.asked, turn.hits, turn.roman), kAskPanelTag);
    if (turn.opensFirst())
        startDetached(opening(this, turn.hits.first(), turn.hits), kAskPanelTag);
}

// Takes the item's index and not a reference, since the list may grow and move its items during
// the wait.
Task<void> VelkAskConversation::briefing(QPointer<VelkAskConversation> self, int item, QString question,
                                         QList<ContentHit> hits, bool roman) {
    std::optional<QString> brief;
    QPointer<LanguageModel> model = AssistantContext::current().model;
    try {
        if (model) {
            Task<std::optional<QString>> answering = model->answer(question, hits, roman);
            brief = co_await std::move(answering);
        }
    } catch (const std::exception& error) {
        // The reply stands without a short answer.
        LoggingService::warning(QStringLiteral("No short answer"), kAskPanelTag, LogError(error));
    }
    if (!self || item >= self->m_items.size())
        co_return;
    // Reached without a model and after a failure too, so the thinking mark does not stay on.
    // `brief` is then empty.
    self->m_items[item].thinking = false;
    self->m_items[item].brief = brief.value_or(QString()).trimmed();
    emit self->itemsChanged();
}

void VelkAskConversation::openHit(int item, int row) {
    if (item < 0 || item >= m_items.size() || m_items[item].asked)
        return;
    // `row` counts in the full list of hits, which may be longer than the rows shown.
    const QList<ContentHit>& hits = m_items[item].turn.hits;
    if (row < 0 || row >= hits.size())
        return;
    // The coroutine's parameters are copies, so the hits stay valid if the list of items changes
    // meanwhile.
    startDetached(opening(this, hits[row], hits), kAskPanelTag);
}

// Asks the disk in a worker twice: first whether the hit is a folder, then which of the found
// paths are still files. The signal goes out only if the hit is among those. With hits a, b and c
// where b was deleted, opening a passes a and c, while opening b does nothing.
Task<void> VelkAskConversation::opening(QPointer<VelkAskConversation> self, ContentHit hit, QList<ContentHit> hits) {
    QStringList paths;
    for (const ContentHit& each : hits)
        paths << each.path;
    auto checkingFolder = std::bind_front(&isFolder, hit.path);
    if (co_await inWorker(std::move(checkingFolder)))
        co_return; // a folder found is shown in the reply, never opened from it
    auto checking = std::bind_front(&existingFiles, paths);
    const QStringList files = co_await inWorker(std::move(checking));
    if (self && files.contains(hit.path))
        emit self->openWanted(hit.path, files);
}

} // namespace parvolan
