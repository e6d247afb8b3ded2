#include "app/presentation/sliced_incubation.h"

namespace parvolan {

SlicedIncubation::SlicedIncubation(std::chrono::milliseconds slice, QObject* parent)
    : QObject(parent)
    , m_slice(slice) {
    // A zero interval comes back at the next turn of the event loop, after what waits there.
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, [this] { incubateFor(static_cast<int>(m_slice.count())); });
}

void SlicedIncubation::incubatingObjectCountChanged(int incubatingObjectCount) {
    if (incubatingObjectCount > 0)
        m_turn.start();
    else
        m_turn.stop();
}

} // namespace parvolan
