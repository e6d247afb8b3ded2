#pragma once

#include <cstdint>

namespace parvolan {

// Answers to repeated asks of the same thing (a picture fetched again and again) may come back
// out of order: a slow older one must not replace a newer one already taken. Each ask takes a
// number; an answer is taken only when its ask is newer than the last answer taken, so the
// latest wins without starving when every answer is slower than the pace of asking.
class LatestReply {
public:
    std::uint64_t ask() { return ++m_asked; }
    // Whether the answer to `ask` is to be taken; when it is, older answers no longer are.
    bool take(std::uint64_t ask) {
        if (ask <= m_taken || ask > m_asked)
            return false;
        m_taken = ask;
        return true;
    }
    // Answers to every ask so far are dropped (the asker closed).
    void forget() { m_taken = m_asked; }

private:
    std::uint64_t m_asked = 0;
    std::uint64_t m_taken = 0;
};

} // namespace parvolan
