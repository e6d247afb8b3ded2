#include "app/services/files/local_file_events.h"

#include <QCoreApplication>

namespace parvolan {

LocalFileEvents* LocalFileEvents::instance() {
    // Lives for the whole run, like the views that listen to it.
    // Made on whichever thread asks first, but owned by the loop's thread, where its listeners are.
    static LocalFileEvents* const events = [] {
        auto* made = new LocalFileEvents();
        if (QCoreApplication* application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return events;
}

int LocalFileEvents::notify() {
    LocalFileEvents* events = instance();
    const int previous = events->m_changed.fetch_add(1);
    emit events->changedChanged(previous + 1);
    return previous;
}

} // namespace parvolan
