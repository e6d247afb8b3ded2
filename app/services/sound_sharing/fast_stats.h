#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace parvolan {

// One fast player's numbers as its host reads them, every reading: milliseconds unless named.
// Where a fast stream stands in time: a stream position and when the frame
// at it was captured, in microseconds of the audio clock.
struct FastAnchor {
    std::uint32_t position = 0;
    std::int64_t capturedUs = 0;
};

struct FastStats {
    double held = 0;   // sound buffered in the player
    double target = 0; // the buffer the player aims for
    double out = 0;    // the output path's latency
    double ppm = 0;    // the player's rate offset, parts per million
    double age = 0;    // how old the sound is as it arrives on the schedule "held" is measured from
    double peak = 0;   // the highest output level since the reading before
    std::int64_t dry = 0;    // underruns
    std::int64_t lost = 0;   // concealed frames
    std::int64_t pieces = 0; // packets written
    double spread = 0;       // how much the lateness spread since the reading before
    double maxGap = 0;       // the longest gap between packets since the reading before
    std::optional<double> jitterTarget;
    // The stream position the player last rendered first and when, on the clock the reader
    // reads its own times on; none from a host that does not say or a player not playing yet.
    std::optional<double> playedPosition;
    std::optional<double> playedAtUs;
    // The newest packet's length in milliseconds; 0 from a host that does not say.
    double packetMs = 0;

    // The host's list of numbers, read by position; nothing for a list of fewer than 12 entries.
    // A position read that holds neither a number nor null throws std::invalid_argument: the host
    // is our own code, so that is a fault to report, not outside input to drop.
    static std::optional<FastStats> parse(const QVariant& value);
    // One line for the sound trace.
    QString toString() const;

    bool operator==(const FastStats&) const = default;
};

} // namespace parvolan
