/*
 * Routes a question to the shower registered for its kind and lets that shower race the question's
 * deadline. `ask` runs the shower as a detached task, and both sides meet in one completer.
 * Nothing here locks the table of showers, so the calls that read or change it belong on one
 * thread.
 */
#include "app/services/peer/common/owner_desk.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"

#include <chrono>

namespace parvolan {

namespace {

const QString kOwnerDeskTag = QStringLiteral("OwnerDesk");

// The shower's answer into `answer`, unless the deadline filled it first; a shower that fails
// leaves the default.
Task<void> putTo(OwnerQuestions::Shower shower, OwnerQuestion question, toolkit::Completer<QVariant> answer) {
    // Copied out first, because `question` is moved into the shower below and both outcomes still
    // need these two values.
    const QVariant fallback = question.defaultAnswer;
    const QString kind = question.kind;
    try {
        const std::optional<QVariant> given = co_await shower(std::move(question));
        answer.complete(given ? *given : fallback);
    } catch (...) {
        LoggingService::warning(QStringLiteral("Showing the owner a question of kind ") + kind + QStringLiteral(" failed"),
                                kOwnerDeskTag, std::current_exception());
        answer.complete(fallback);
    }
}

} // namespace

OwnerQuestions::OwnerQuestions(std::function<QDateTime()> now)
    : m_now(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }) {}

QDateTime OwnerQuestions::now() const {
    return m_now();
}

bool OwnerQuestions::shows(const QString& kind) const {
    return m_showing.contains(kind);
}

Task<QVariant> OwnerQuestions::ask(OwnerQuestion question) {
    const QVariant fallback = question.defaultAnswer;
    const auto found = m_showing.constFind(question.kind);
    if (found == m_showing.constEnd())
        co_return fallback;
    // A question without a valid deadline counts as having no time left. A deadline 30 s ahead
    // gives 30000; one already reached gives 0 or less, and the default stands without the shower
    // being started.
    const qint64 left = question.deadline.isValid() ? m_now().msecsTo(question.deadline) : 0;
    if (left <= 0)
        co_return fallback;
    toolkit::Completer<QVariant> answer;
    // The task takes its own copy of the shower, so replacing or removing the entry while the
    // question is open does not disturb it.
    startDetached(putTo(found->shower, std::move(question), answer), kOwnerDeskTag);
    // Nothing of this desk is touched once the answer is in: it may be gone by then.
    const QVariant given = co_await withDeadline(answer, std::chrono::milliseconds(left), fallback);
    co_return given;
}

void OwnerQuestions::answerWith(const void* owner, const QString& kind, Shower shower) {
    m_showing.insert(kind, Showing{owner, std::move(shower)});
}

void OwnerQuestions::stopAnswering(const void* owner) {
    if (!owner)
        return;
    // Matches on the owner stored now: if B has since replaced A for "cast", A's call leaves B's
    // entry alone.
    m_showing.removeIf([owner](const auto& entry) { return entry.value().owner == owner; });
}

} // namespace parvolan
