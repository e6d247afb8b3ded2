/*
 * Keeps a copy of the registry's live names and notes and joins them into one line of text on
 * request. The constructor and the registry's changed signal both lead to `read`, which signals
 * just when the copy differs. `stopAll` sets a flag and starts a detached coroutine, which clears
 * the flag once the registry's stop has ended.
 */
#include "app/presentation/live/velk_live_line.h"

#include "app/core/async/detached.h"
#include "app/presentation/live/live_context.h"
#include "app/services/live/live_things.h"

namespace parvolan {
namespace {

// Holds the line through a guard: the line may go (its page closes) before the stop ends.
Task<void> stopThenClear(QPointer<LiveThings> things, QPointer<VelkLiveLineModel> line,
                         std::function<void()> finished) {
    if (things)
        co_await things->stopEverything();
    // Looked at after the wait, because `finished` uses the line without a check of its own.
    if (line)
        finished();
}

} // namespace

VelkLiveLineModel::VelkLiveLineModel(QObject* parent) : VelkLiveLineModel(LiveContext::current().things, parent) {}

VelkLiveLineModel::VelkLiveLineModel(LiveThings* things, QObject* parent) : QObject(parent), m_things(things) {
    if (m_things)
        connect(m_things, &LiveThings::changed, this, &VelkLiveLineModel::read);
    read();
}

QString VelkLiveLineModel::text() const {
    // Without a name there is no line, even if notes exist.
    if (m_names.isEmpty())
        return {};
    QString text = tr("Live: ") + m_names.join(QStringLiteral(", "));
    for (const QString& note : m_notes)
        text += QStringLiteral("  \u00b7  ") + note;
    return text;
}

void VelkLiveLineModel::read() {
    const QStringList names = m_things ? m_things->liveNames() : QStringList{};
    const QStringList notes = m_things ? m_things->lineNotes() : QStringList{};
    if (names == m_names && notes == m_notes)
        return;
    m_names = names;
    m_notes = notes;
    emit changed();
}

void VelkLiveLineModel::stopAll() {
    if (m_stopping || !m_things)
        return;
    // Set before the coroutine starts, so a second press is turned away by the check above.
    m_stopping = true;
    emit changed();
    QPointer<VelkLiveLineModel> self(this);
    std::function<void()> finished = [self] {
        self->m_stopping = false;
        emit self->changed();
    };
    startDetached(stopThenClear(m_things, self, std::move(finished)), QStringLiteral("live"));
}

} // namespace parvolan
