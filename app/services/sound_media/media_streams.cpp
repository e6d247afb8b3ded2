/*
 * Takes in packets of received streams and feeds players from their timed playouts. It also
 * measures how late packets arrive, so that a receiver can tell the sender how much delay it
 * needs.
 */
#include "app/services/sound_media/media_streams.h"

#include <algorithm>
#include <cstdlib>

namespace parvolan {

void Pull::arrive(AudioPacket packet, std::int64_t arrival) {
    ++received;
    if (lastArrival) {
        const std::int64_t wait = arrival - *lastArrival;
        longestWait = std::max(longestWait, wait);
        longWaits += wait > kLongWaitUs ? 1 : 0;
    }
    lastArrival = arrival;
    jitter.push(std::move(packet), arrival);
}

std::span<const std::int16_t> feedPlayer(PlayerPipe& pipe, TimedPlayout& playout, std::int64_t now) {
    const std::int64_t lead = pipe.latencyUs();
    // Goes on where the last write ended, or at now plus the lead if the player has fallen behind
    // that point.
    const std::span<const std::int16_t> samples = playout.take(now, std::max(pipe.writtenUntil(), now + lead), lead);
    if (!samples.empty())
        pipe.write(samples);
    return samples;
}

void PlayIn::arrive(const AudioPacket& packet, std::int64_t now) {
    ++count;
    // Until the link's clock is known the packet is taken as just sent.
    const std::int64_t local = link->clock().toLocal(packet.time, now).value_or(now - 20'000);
    const std::int64_t late = now - local;
    // Six slots of half a second keep the worst lateness of roughly the last three seconds, so an
    // old spike drops out as its slot is reused.
    if (now - slotStart > kSlotUs) {
        slot = (slot + 1) % kSlots;
        lateness[slot].reset();
        slotStart = now;
    }
    lateness[slot] = std::max(lateness[slot].value_or(late), late);
    playout.add(packet.samples, local + delayUs);
}

std::optional<int> PlayIn::needMs(std::int64_t extraUs) {
    std::optional<std::int64_t> worst;
    for (const std::optional<std::int64_t>& seen : lateness)
        if (seen)
            worst = std::max(worst.value_or(*seen), *seen);
    if (!worst)
        return std::nullopt;
    // Lateness 35'000, latency 20'000 and extra 5'000 give 60 ms; after a last answer of 57 that
    // is too small a change to report.
    const int need = std::clamp(int((std::max<std::int64_t>(0, *worst) + pipe.latencyUs() + extraUs) / 1000), 20, 2000);
    if (lastNeedMs && std::abs(need - *lastNeedMs) < 5)
        return std::nullopt;
    lastNeedMs = need;
    return need;
}

std::span<const std::int16_t> PlayIn::feed(std::int64_t now) { return feedPlayer(pipe, playout, now); }

} // namespace parvolan
