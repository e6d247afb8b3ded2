/*
 * Lets the Avahi client library run on Qt's event loop. The function table at the end turns each
 * watch into a pair of socket notifiers and each timeout into a single-shot timer, whose signals
 * call back into Avahi. Avahi holds these objects until it frees them, and they work in the thread
 * that made them.
 */
#include "app/services/file_server/avahi_qt_poll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

// Avahi may free a watch or a timeout from inside its own callback, so neither is deleted at
// once: it is disarmed and left to the event loop.

struct AvahiWatch : QObject {
    AvahiWatch(int fd, AvahiWatchEvent wanted, AvahiWatchCallback callback, void* userdata)
        : m_fd(fd)
        , m_callback(callback)
        , m_userdata(userdata)
        , m_read(fd, QSocketNotifier::Read)
        , m_write(fd, QSocketNotifier::Write) {
        QObject::connect(&m_read, &QSocketNotifier::activated, this, [this] { fire(AVAHI_WATCH_IN); });
        QObject::connect(&m_write, &QSocketNotifier::activated, this, [this] { fire(AVAHI_WATCH_OUT); });
        // A new notifier starts out enabled, so this switches off the direction that is not
        // wanted.
        update(wanted);
    }

    void update(AvahiWatchEvent wanted) {
        m_read.setEnabled(wanted & AVAHI_WATCH_IN);
        m_write.setEnabled(wanted & AVAHI_WATCH_OUT);
    }

    void fire(AvahiWatchEvent event) {
        if (!m_callback)
            return;
        // watchGetEvents reads this during the callback; outside it the answer is 0. The write
        // after the callback is valid even if the watch was freed in it, since release only
        // schedules the deletion.
        m_happened = event;
        m_callback(this, m_fd, event, m_userdata);
        m_happened = static_cast<AvahiWatchEvent>(0);
    }

    void release() {
        // Without a callback, a signal that still comes before the deletion does nothing.
        m_callback = nullptr;
        m_read.setEnabled(false);
        m_write.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    AvahiWatchCallback m_callback;
    void* m_userdata;
    QSocketNotifier m_read;
    QSocketNotifier m_write;
    AvahiWatchEvent m_happened = static_cast<AvahiWatchEvent>(0);
};

struct AvahiTimeout : QObject {
    AvahiTimeout(const struct timeval* when, AvahiTimeoutCallback callback, void* userdata)
        : m_callback(callback)
        , m_userdata(userdata) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_callback)
                m_callback(this, m_userdata);
        });
        update(when);
    }

    void update(const struct timeval* when) {
        m_timer.stop();
        // Null leaves the timeout disarmed until a later update.
        if (!when)
            return;
        // The time is absolute; its age is negative while it lies ahead.
        const AvahiUsec ahead = -avahi_age(when);
        // Microseconds are rounded up to milliseconds: 1500 ahead gives (1500 + 999) / 1000 = 2. A
        // time already past gives 0 and fires on the next pass of the loop.
        m_timer.start(ahead > 0 ? static_cast<int>((ahead + 999) / 1000) : 0);
    }

    void release() {
        m_callback = nullptr;
        m_timer.stop();
        deleteLater();
    }

    AvahiTimeoutCallback m_callback;
    void* m_userdata;
    QTimer m_timer;
};

namespace parvolan {

namespace {

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
    return new AvahiWatch(fd, event, callback, userdata);
}
void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->update(event);
}
AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->m_happened;
}
void watchFree(AvahiWatch* watch) {
    watch->release();
}
AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata) {
    return new AvahiTimeout(when, callback, userdata);
}
void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) {
    timeout->update(when);
}
void timeoutFree(AvahiTimeout* timeout) {
    timeout->release();
}

// The entries follow the order of AvahiPoll's fields. The first is the userdata, null because the
// functions need no shared state.
const AvahiPoll kQtPoll{nullptr, watchNew, watchUpdate, watchGetEvents, watchFree, timeoutNew, timeoutUpdate, timeoutFree};

} // namespace

const AvahiPoll* qtAvahiPoll() {
    return &kQtPoll;
}

} // namespace parvolan
