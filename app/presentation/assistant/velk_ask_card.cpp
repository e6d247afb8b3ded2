/*
 * Takes one proposed change through its steps: from asking to cancelled, or through working to
 * done, and from there through undoing to undone. `moveTo` makes each of these step changes and
 * tells QML about it. The work itself runs in detached coroutines that own the change or its undo,
 * and hold the card only by QPointer. A change therefore goes on when its card is deleted, and
 * only the card's own update is skipped.
 */
#include "app/presentation/assistant/velk_ask_card.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"

#include <QPointer>

#include <utility>

namespace parvolan {

namespace {

const QString kAskCardTag = QStringLiteral("Ask");

} // namespace

VelkAskCard::VelkAskCard(std::shared_ptr<AskChange> change, std::function<void()> filesChanged, QObject* parent)
    : QObject(parent)
    , m_change(std::move(change))
    , m_filesChanged(std::move(filesChanged)) {}

QString VelkAskCard::step() const {
    switch (m_step) {
    case Step::asking: return QStringLiteral("asking");
    case Step::working: return QStringLiteral("working");
    case Step::done: return QStringLiteral("done");
    case Step::cancelled: return QStringLiteral("cancelled");
    case Step::undoing: return QStringLiteral("undoing");
    case Step::undone: return QStringLiteral("undone");
    }
    return {};
}

QString VelkAskCard::cancelLabel() const {
    return m_change->fields().roman ? QStringLiteral("Rehne do") : QStringLiteral("Cancel");
}

// `changed` is the one notify signal for step, result, warned and canUndo, so callers set those
// fields before they call this.
void VelkAskCard::moveTo(Step step) {
    m_step = step;
    emit changed();
}

void VelkAskCard::cancel() {
    if (m_step != Step::asking)
        return;
    m_result = m_change->fields().roman ? QStringLiteral("Theek hai, kuch nahi badla.") : QStringLiteral("Okay, nothing changed.");
    moveTo(Step::cancelled);
}

void VelkAskCard::confirm() {
    // A card applies its change once, whatever is pressed meanwhile.
    if (m_step != Step::asking)
        return;
    moveTo(Step::working);
    startDetached(applying(this, m_change, m_filesChanged), kAskCardTag);
}

// Static and by value, so that nothing here hangs on the card's lifetime: `card` may turn null
// during the wait.
Task<void> VelkAskCard::applying(QPointer<VelkAskCard> card, std::shared_ptr<AskChange> change,
                                 std::function<void()> filesChanged) {
    const bool roman = change->fields().roman;
    AskDone done;
    try {
        Task<AskDone> applied = change->apply();
        done = co_await std::move(applied);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("A change could not be made"), kAskCardTag, LogError(error));
        done = AskDone{roman ? QStringLiteral("Ye nahi ho saka.") : QStringLiteral("That could not be done."), {}, {}};
    }
    // Comes before the card check and also runs after a failure, so listings are told whether or
    // not the card is still there.
    if (filesChanged)
        filesChanged();
    if (!card)
        co_return;
    card->m_result = done.text;
    card->m_warned = !done.failed.isEmpty();
    // The failure branch above leaves this empty, so such a card ends in `done` with `canUndo`
    // false.
    card->m_undo = std::move(done.undo);
    card->moveTo(Step::done);
}

void VelkAskCard::undo() {
    if (!canUndo())
        return;
    moveTo(Step::undoing);
    // The step has already left `done`, so a second press returns early; taking the function out
    // of the member also means it cannot be started again.
    std::function<Task<void>()> undoing = std::exchange(m_undo, {});
    // The local `undoing` hides the static member of the same name, hence the qualified call.
    startDetached(VelkAskCard::undoing(this, std::move(undoing), m_change->fields().roman, m_filesChanged), kAskCardTag);
}

Task<void> VelkAskCard::undoing(QPointer<VelkAskCard> card, std::function<Task<void>()> undo, bool roman,
                                std::function<void()> filesChanged) {
    try {
        // `undo` stays in this coroutine's frame while its task runs, which a coroutine lambda
        // needs to reach its captures.
        Task<void> reversing = undo();
        co_await std::move(reversing);
    } catch (const std::exception& error) {
        // Items that could not come back are passed over by the change itself; anything else
        // still ends the card's undo.
        LoggingService::warning(QStringLiteral("An undo did not finish"), kAskCardTag, LogError(error));
    }
    if (filesChanged)
        filesChanged();
    if (!card)
        co_return;
    card->m_result = roman ? QStringLiteral("Wapas kar diya, sab pehle jaisa hai.") : QStringLiteral("Undone, as it was.");
    card->m_warned = false;
    card->moveTo(Step::undone);
}

} // namespace parvolan
