/*
 * Hands jobs through a locked list to one worker thread, which lets go of the lock while a job
 * runs, so a job may itself call run.
 */
#include "host/camera/serial_queue.h"

namespace parvolan::camera {

SerialQueue::SerialQueue() {
    m_worker = std::thread([this] {
        std::unique_lock<std::mutex> held(m_lock);
        for (;;) {
            m_wake.wait(held, [this] { return m_quitting || !m_jobs.empty(); });
            // The wait ends with an empty list only when quitting, so jobs already given are run
            // first.
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            held.unlock();
            job();
            held.lock();
        }
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_quitting = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void SerialQueue::run(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

} // namespace parvolan::camera
