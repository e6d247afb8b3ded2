/*
 * Turns each levelsChanged of the registry into a higher counter and a changed signal, so bindings
 * that read the counter call `of` again for the new level.
 */
#include "app/presentation/live/velk_live_levels.h"

#include "app/presentation/live/live_context.h"
#include "app/services/live/live_things.h"

namespace parvolan {

VelkLiveLevels::VelkLiveLevels(QObject* parent) : VelkLiveLevels(LiveContext::current().things, parent) {}

VelkLiveLevels::VelkLiveLevels(LiveThings* things, QObject* parent) : QObject(parent), m_things(things) {
    if (m_things)
        connect(m_things, &LiveThings::levelsChanged, this, [this] {
            ++m_revision;
            emit changed();
        });
}

double VelkLiveLevels::of(const QString& levelId) const {
    // Once the registry is gone the guarded pointer is null, and levels read 0.
    return m_things ? m_things->level(levelId) : 0.0;
}

} // namespace parvolan
