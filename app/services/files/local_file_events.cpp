/*
 * Counts changes atomically, so concurrent notify() calls each emit their own number, one above
 * their result.
 */
#include "app/services/files/local_file_events.h"

namespace parvolan {

LocalFileEvents::LocalFileEvents(QObject* parent) : QObject(parent) {}

int LocalFileEvents::notify() {
    const int previous = m_changed.fetch_add(1);
    emit changedChanged(previous + 1);
    return previous;
}

} // namespace parvolan
