#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace parvolan::toolkit {

// Listeners that any thread may add, remove and tell, each under a topic (an id; 0 where there is
// only one). Listeners are called outside the lock, so one may leave or add another from inside
// its call. Header-only for the same reason as its users: the host and the library each carry a
// copy of this code and share the one object the host made.
template <typename... Args>
class ListenerTable {
public:
    using Listener = std::function<void(Args...)>;

    // A token for `unlisten`, never 0.
    int listen(Listener listener, int topic = 0) {
        const std::lock_guard lock(m_mutex);
        const int token = ++m_tokens;
        m_listeners.emplace(token, std::make_pair(topic, std::move(listener)));
        return token;
    }

    // Once this returns, the listener is not called again except by a `tell` already under way.
    void unlisten(int token) {
        const std::lock_guard lock(m_mutex);
        m_listeners.erase(token);
    }

    void tell(int topic, Args... args) const {
        std::vector<Listener> told;
        {
            const std::lock_guard lock(m_mutex);
            told.reserve(m_listeners.size());
            for (const auto& [token, entry] : m_listeners)
                if (entry.first == topic)
                    told.push_back(entry.second);
        }
        for (const Listener& listener : told)
            listener(args...);
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, std::pair<int, Listener>> m_listeners;
    int m_tokens = 0;
};

} // namespace parvolan::toolkit
