#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace parvolan::fast {

// A fast audio datagram: "VU", kind, a reserved byte, the stream tag (the 8-byte header, which is
// authenticated), a 12-byte nonce (the kind, three zero bytes, the sender's 64-bit counter), the
// AES-GCM ciphertext of the body and its 16-byte tag. Numbers are big-endian.
enum class DatagramKind : std::uint8_t { Audio = 1, Hello = 2 };

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinDatagram = kHeaderSize + kNonceSize + kTagSize;

// Keys are 16 (AES-128) or 32 (AES-256) bytes.
bool validKey(QByteArrayView key);

// The sealed datagram, or nullopt when the cipher fails (a key of another length).
std::optional<QByteArray> seal(QByteArrayView key, DatagramKind kind, std::uint32_t tag, std::uint64_t counter,
                               QByteArrayView body);

struct Header {
    std::uint8_t kind;
    std::uint32_t tag;
};
// The kind and tag of something that looks like a datagram: at least kMinDatagram bytes, "VU".
std::optional<Header> peek(QByteArrayView datagram);

struct Opened {
    std::uint64_t counter;
    QByteArray body;
};
// The body and the sender's counter of an authentic datagram under `key`, else nullopt. The kind
// in the nonce must be the header's; counters are the caller's to judge.
std::optional<Opened> open(QByteArrayView datagram, QByteArrayView key);

// The packets of an audio body: each a 16-bit length and that many bytes; a length of 0 or one
// that runs past the end ends the walk.
std::vector<QByteArrayView> audioEntries(QByteArrayView body);

// Counters already accepted, so that a datagram captured and sent again is not played again:
// the highest counter seen and a bitmap of the 64 below it. Counters older than that are dropped.
class ReplayWindow {
public:
    static constexpr std::uint64_t kSpan = 64;
    // True, and remembered, when the counter was not accepted before and is not too old.
    bool accept(std::uint64_t counter);

private:
    std::uint64_t m_highest = 0;
    std::uint64_t m_seen = 0; // bit i: m_highest - i was accepted
};

} // namespace parvolan::fast
