#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace parvolan::camera {

// Jobs run one after another on a thread of their own, in the order they were given. Ending the
// queue runs what was already given, then stops.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void run(std::function<void()> job);

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_quitting = false;
    std::thread m_worker;
};

} // namespace parvolan::camera
