#pragma once

#include <QFuture>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace parvolan {

// Hands back to the system the memory the allocator keeps once a burst of work is over. A
// listing of a large folder frees megabytes of small blocks that the allocator keeps in its
// arenas for good; a server that answered one such request would hold them for the rest of its
// life. Overlapping pieces of work count as one burst: once the last has ended and `quiet` has
// passed without a new one, the heap is trimmed once, on a pool thread (a trim walks the free
// blocks and locks each arena while it does). No timer runs while nothing happens.
// Interface thread only.
class QuietHeapTrim : public QObject {
public:
    using Trim = std::function<void()>;

    // `trim` replaces the allocator's own trim (tests count the calls).
    explicit QuietHeapTrim(std::chrono::milliseconds quiet = std::chrono::seconds(1), Trim trim = {},
                           QObject* parent = nullptr);
    // Waits for a trim still running: what it calls may go with the owner.
    ~QuietHeapTrim() override;

    void begin();
    void end();
    // Any thread: a piece of work that ran elsewhere (an image decoded in a pool) has ended. The
    // trim waits for `quiet` from the moment the object's own thread hears of it; a trim that
    // overlaps the next piece only costs that piece a moment's wait on an arena lock. A call
    // that arrives after the object went is dropped.
    void workEnded();

    // The allocator's trim: returns every free page at the top and inside the heaps.
    static void trimAllocator();

private:
    void trimNow();

    QTimer m_quiet;
    Trim m_trim;
    int m_running = 0;
    QFuture<void> m_lastTrim;
};

} // namespace parvolan
