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
    if (m_names.isEmpty())
        return {};
    return tr("Live: ") + m_names.join(QStringLiteral(", "));
}

void VelkLiveLineModel::read() {
    const QStringList names = m_things ? m_things->liveNames() : QStringList{};
    if (names == m_names)
        return;
    m_names = names;
    emit changed();
}

void VelkLiveLineModel::stopAll() {
    if (m_stopping || !m_things)
        return;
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
