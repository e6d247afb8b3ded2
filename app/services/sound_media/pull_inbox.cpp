/*
 * Carries pulled packets from the network's thread to the owner's, with one waiting line per
 * stream. `PullInboxes::sync` taps the channels of the links being pulled from and tells each
 * inbox its streams; the tap then runs `take` on the network's side, and `deliver` empties the
 * lines into the pulls. The threads meet in the table of streams, so `m_lock` guards that table,
 * while decoding and reading the clock stay outside it.
 */
#include "app/services/sound_media/pull_inbox.h"

#include <utility>

namespace parvolan {

PullInbox::PullInbox(std::function<std::int64_t()> clock)
    : m_clock(std::move(clock)) {}

bool PullInbox::take(const QByteArray& bytes) {
    // Stamped first: the decoding is no part of the network's delay.
    const std::int64_t at = m_clock();
    std::optional<AudioPacket> packet = AudioPacket::decode(bytes);
    if (!packet)
        return false;
    const std::lock_guard hold(m_lock);
    const auto found = m_streams.find(packet->stream);
    // An unknown stream is refused, not added, so a late packet cannot bring back a stream that
    // `setStreams` left out.
    if (found == m_streams.end())
        return false;
    std::vector<Arrival>& waiting = found->second;
    // With 400 waiting, the oldest goes before the new one is added, so the line stays at 400.
    if (waiting.size() >= kLimit)
        waiting.erase(waiting.begin());
    waiting.push_back({std::move(*packet), at});
    return true;
}

void PullInbox::setStreams(const std::set<int>& streams) {
    const std::lock_guard hold(m_lock);
    std::erase_if(m_streams, [&](const auto& entry) { return !streams.contains(entry.first); });
    for (const int stream : streams)
        m_streams.try_emplace(stream);
}

std::vector<PullInbox::Arrival> PullInbox::arrived(int stream) {
    std::vector<Arrival> taken;
    const std::lock_guard hold(m_lock);
    // The swap leaves an empty line in the table, so the stream goes on being taken.
    if (const auto found = m_streams.find(stream); found != m_streams.end())
        taken.swap(found->second);
    return taken;
}

PullInboxes::PullInboxes(std::function<std::int64_t()> clock)
    : m_clock(std::move(clock)) {}

PullInboxes::~PullInboxes() {
    for (const auto& [link, tapped] : m_links)
        untap(tapped);
}

void PullInboxes::untap(const Tapped& tapped) {
    if (const std::shared_ptr<MessageChannel> channel = tapped.channel.lock())
        channel->setBytesTap({});
}

void PullInboxes::sync(const Pulls& pulls) {
    std::map<AudioLink*, std::set<int>> wanted;
    for (const auto& [key, pull] : pulls)
        if (!key.link->isClosed() && key.link->channel())
            wanted[key.link].insert(key.stream);
    std::erase_if(m_links, [&](const auto& entry) {
        const auto found = wanted.find(entry.first);
        // The same address may be a new link by now: its channel tells.
        if (found != wanted.end() && entry.second.channel.lock() == found->first->channel())
            return false;
        untap(entry.second);
        return true;
    });
    for (const auto& [link, streams] : wanted) {
        auto tapped = m_links.find(link);
        if (tapped == m_links.end()) {
            const std::shared_ptr<MessageChannel> channel = link->channel();
            auto inbox = std::make_shared<PullInbox>(m_clock);
            // The tap shares ownership of the inbox, so the inbox stays alive for a tap call even
            // when its entry here is erased.
            channel->setBytesTap([inbox](const QByteArray& bytes) { return inbox->take(bytes); });
            tapped = m_links.emplace(link, Tapped{channel, inbox}).first;
        }
        tapped->second.inbox->setStreams(streams);
    }
}

void PullInboxes::deliver(Pulls& pulls) {
    for (const auto& [key, pull] : pulls) {
        const auto tapped = m_links.find(key.link);
        if (tapped == m_links.end())
            continue;
        for (PullInbox::Arrival& arrival : tapped->second.inbox->arrived(key.stream))
            pull->arrive(std::move(arrival.packet), arrival.at);
    }
}

} // namespace parvolan
