#pragma once

#include "toolkit/listener_table.h"

#include <QImage>

#include <map>
#include <mutex>
#include <utility>

namespace parvolan::toolkit {

// The pictures the host makes for the library's views (a watched screen, a camera), by id: the
// host puts the newest picture of an id here and whoever draws that id is told. Only the newest
// picture is kept, so a view that draws late skips what it missed instead of queueing it. Kept to
// one header without meta-objects: the host and the library each carry a copy of this code, and
// both work on the one registry the host made and handed over with the engine.
class TextureRegistry {
public:
    using Listener = ListenerTable<>::Listener;

    // A null image before the first picture of `id`.
    QImage latest(int id) const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_pictures.find(id);
        return found == m_pictures.end() ? QImage() : found->second;
    }

    void publish(int id, QImage picture) {
        {
            const std::lock_guard lock(m_mutex);
            m_pictures[id] = std::move(picture);
        }
        // Outside the lock: a listener reads the picture it is told about.
        m_listeners.tell(id);
    }

    // The id's picture goes; its listeners stay until they leave.
    void drop(int id) {
        const std::lock_guard lock(m_mutex);
        m_pictures.erase(id);
    }

    // A token for `unlisten`, never 0.
    int listen(int id, Listener listener) { return m_listeners.listen(std::move(listener), id); }

    void unlisten(int token) { m_listeners.unlisten(token); }

private:
    mutable std::mutex m_mutex;
    std::map<int, QImage> m_pictures;
    ListenerTable<> m_listeners;
};

} // namespace parvolan::toolkit
