#pragma once

#include <QByteArray>

#include <cstdint>

namespace parvolan::sound {

// A road that carries a running capture's sound to another device as it is converted (the cable,
// datagrams, or this computer's own low-latency copy). The capture thread calls `send` with each
// converted batch at once, before the batch is gathered for the library.
class FastSink {
public:
    virtual ~FastSink() = default;
    // The converted samples (signed 16-bit interleaved, 48 kHz), their frame count, how long
    // the oldest of them waited since it was captured, in microseconds, and when it was captured,
    // in nanoseconds of the monotonic clock (taken from the age, so an estimate where the capture
    // did not stamp its buffers; 0: not known).
    virtual void send(const QByteArray& data, int frames, std::uint32_t ageUs, std::int64_t capturedNs) = 0;
    virtual bool isAlive() const = 0;
};

} // namespace parvolan::sound
