#pragma once

#include "app/services/sound_media/media_streams.h"
#include "app/services/sound_sharing/audio_packet.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace parvolan {

// The packets of the streams this computer pulls over one link, taken where the link's network
// works (`MessageChannel::setBytesTap`): each is stamped with its arrival there and kept until the
// engine's frame takes it on its own thread, so that a busy event loop here neither delays nor
// bunches what the jitter buffer learns of the network. Everything else on the link goes its
// usual way.
class PullInbox {
public:
    struct Arrival {
        AudioPacket packet;
        std::int64_t at = 0;
    };
    // A stream nobody takes from any more holds no more than this many packets (4 s); the oldest go.
    static constexpr std::size_t kLimit = 400;

    // `clock` is called on the network's thread.
    explicit PullInbox(std::function<std::int64_t()> clock);

    // The network's thread: takes the packet when it is well formed and of a stream taken here.
    bool take(const QByteArray& bytes);
    // The owner's thread: the streams taken here; what waits for a stream left out is dropped.
    void setStreams(const std::set<int>& streams);
    // The owner's thread: what arrived for `stream` since the last call, oldest first.
    std::vector<Arrival> arrived(int stream);

private:
    const std::function<std::int64_t()> m_clock;
    std::mutex m_lock;
    std::map<int, std::vector<Arrival>> m_streams;
};

// One inbox per link with pulled streams, each tapping its link's channel. On the owner's thread.
class PullInboxes {
public:
    using Pulls = std::map<StreamKey, std::unique_ptr<Pull>>;

    explicit PullInboxes(std::function<std::int64_t()> clock);
    // Lets every channel go.
    ~PullInboxes();
    PullInboxes(const PullInboxes&) = delete;
    PullInboxes& operator=(const PullInboxes&) = delete;

    // Every link of `pulls` taps its channel for those streams; the links no longer pulled from
    // stop tapping.
    void sync(const Pulls& pulls);
    // What arrived for each pull goes into it.
    void deliver(Pulls& pulls);

private:
    struct Tapped {
        std::weak_ptr<MessageChannel> channel;
        std::shared_ptr<PullInbox> inbox;
    };
    static void untap(const Tapped& tapped);

    const std::function<std::int64_t()> m_clock;
    std::map<AudioLink*, Tapped> m_links;
};

} // namespace parvolan
