#include "app/core/notify/notification_taps.h"

#include <algorithm>

namespace parvolan {

int NotificationTaps::addHandler(Handler handler) {
    const int id = m_nextId++;
    m_handlers.emplace_back(id, std::move(handler));
    return id;
}

void NotificationTaps::removeHandler(int id) {
    std::erase_if(m_handlers, [id](const auto& entry) { return entry.first == id; });
}

int NotificationTaps::setLastAnswer(Answer answer) {
    const int id = m_nextId++;
    m_answers.emplace_back(id, std::move(answer));
    return id;
}

void NotificationTaps::clearLastAnswer(int id) {
    std::erase_if(m_answers, [id](const auto& entry) { return entry.first == id; });
}

void NotificationTaps::respond(const NotificationTap& tap) const {
    // A handler may register or leave while it runs: the tap goes to the ones there when it came.
    const std::vector<std::pair<int, Handler>> handlers = m_handlers;
    for (const auto& [id, handler] : handlers) {
        if (handler && handler(tap))
            return;
    }
    if (!m_answers.empty() && m_answers.back().second) {
        const Answer answer = m_answers.back().second;
        answer(tap);
    }
}

} // namespace parvolan
