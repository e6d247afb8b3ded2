/*
 * Keeps a count of starts for each device under one mutex; a start from zero can clear a ring or
 * ask for a new clock anchor, while later starts only raise the count.
 */
#include "driver/device_io.h"

#include <algorithm>

namespace parvolan::mic {

IoResult DeviceIo::start(Device device) {
    const std::lock_guard lock(m_mutex);
    std::uint32_t& count = m_running[static_cast<int>(device)];
    if (count == 0xFFFFFFFFu)
        return IoResult::IllegalOperation;
    // Tested before this device's own count rises: afterwards the counts could not all be zero,
    // and no anchor would be requested.
    if (std::all_of(m_running.begin(), m_running.end(), [](std::uint32_t c) { return c == 0; }))
        m_anchorWanted.store(true, std::memory_order_release);
    if (count != 0) {
        ++count;
        return IoResult::Done;
    }
    const DeviceInfo& info = kDevices[static_cast<int>(device)];
    if (info.reads)
        m_rings[info.ring].clear();
    count = 1;
    return IoResult::Done;
}

IoResult DeviceIo::stop(Device device) {
    const std::lock_guard lock(m_mutex);
    std::uint32_t& count = m_running[static_cast<int>(device)];
    if (count == 0)
        return IoResult::IllegalOperation;
    --count; // stopping clears nothing
    return IoResult::Done;
}

bool DeviceIo::running(Device device) const {
    const std::lock_guard lock(m_mutex);
    return m_running[static_cast<int>(device)] != 0;
}

} // namespace parvolan::mic
