#pragma once

// Starting and stopping IO per device, and the four devices' fixed table. A device's IO runs from
// its first start to the stop that brings its count back to 0; a reading device's first start
// clears its ring, so the microphone never plays what the feed was given before anyone listened.
// Called on the control thread only; the real-time path never takes this mutex.

#include "driver/loop_ring.h"
#include "driver/zero_clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace parvolan::mic {

enum class Device { Mic = 0, MicFeed = 1, Speaker = 2, SpeakerTap = 3 };

struct DeviceInfo {
    Device device;
    const char* uid;  // the node's name, how the host finds it
    const char* name; // what other programs show
    bool reads;       // an input device (a source other programs record from)
    int ring;         // 0: feed -> microphone, 1: speaker -> tap
};

inline constexpr std::array<DeviceInfo, 4> kDevices{{
    {Device::Mic, "app.kemtal.parvolan.mic", "Parvolan Mic", true, 0},
    {Device::MicFeed, "app.kemtal.parvolan.mic.feed", "Parvolan Mic Feed", false, 0},
    {Device::Speaker, "app.kemtal.parvolan.speaker", "Parvolan Speaker", false, 1},
    {Device::SpeakerTap, "app.kemtal.parvolan.speaker.tap", "Parvolan Speaker Tap", true, 1},
}};

enum class IoResult { Done, IllegalOperation };

class DeviceIo {
public:
    explicit DeviceIo(std::array<LoopRing, 2>& rings) : m_rings(rings) {}

    IoResult start(Device device);
    IoResult stop(Device device);
    bool running(Device device) const;

    // True once after IO started while no device ran: the next real-time cycle re-anchors the
    // clock at its own position, the only place that position is known.
    bool takeAnchorRequest() { return m_anchorWanted.exchange(false, std::memory_order_acq_rel); }

private:
    std::array<LoopRing, 2>& m_rings;
    mutable std::mutex m_mutex;
    std::array<std::uint32_t, 4> m_running{};
    std::atomic<bool> m_anchorWanted{false};
};

} // namespace parvolan::mic
