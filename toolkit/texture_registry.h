#pragma once

#include <QImage>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace parvolan::toolkit {

// The pictures the host makes for the library's views (a watched screen, a camera), by id: the
// host puts the newest picture of an id here and whoever draws that id is told. Only the newest
// picture is kept, so a view that draws late skips what it missed instead of queueing it. Kept to
// one header without meta-objects: the host and the library each carry a copy of this code, and
// both work on the one registry the host made and handed over with the engine.
class TextureRegistry {
public:
    using Listener = std::function<void()>;

    // A null image before the first picture of `id`.
    QImage latest(int id) const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_pictures.find(id);
        return found == m_pictures.end() ? QImage() : found->second;
    }

    void publish(int id, QImage picture) {
        std::vector<Listener> told;
        {
            const std::lock_guard lock(m_mutex);
            m_pictures[id] = std::move(picture);
            for (const auto& [token, entry] : m_listeners)
                if (entry.first == id)
                    told.push_back(entry.second);
        }
        // Outside the lock: a listener reads the picture it is told about.
        for (const Listener& listener : told)
            listener();
    }

    // The id's picture goes; its listeners stay until they leave.
    void drop(int id) {
        const std::lock_guard lock(m_mutex);
        m_pictures.erase(id);
    }

    // A token for `unlisten`, never 0.
    int listen(int id, Listener listener) {
        const std::lock_guard lock(m_mutex);
        const int token = ++m_tokens;
        m_listeners.emplace(token, std::make_pair(id, std::move(listener)));
        return token;
    }

    void unlisten(int token) {
        const std::lock_guard lock(m_mutex);
        m_listeners.erase(token);
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, QImage> m_pictures;
    std::map<int, std::pair<int, Listener>> m_listeners;
    int m_tokens = 0;
};

} // namespace parvolan::toolkit
