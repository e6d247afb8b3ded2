#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace parvolan {

// Where this device listens for sealed audio datagrams: a port and its local-network addresses.
struct FastUdpPlace {
    int port = 0;
    QStringList ips;

    // {"port", "ips"} from the other device; nothing unless the port is 1 to 65,535 and at least
    // one address is left. Only dotted IPv4 addresses of a private or link-local network are
    // kept: the serving host sends its sound wherever these point, so an address on the internet
    // would let whoever wrote it aim that stream at any host.
    static std::optional<FastUdpPlace> fromWire(const QJsonValue& value);
    QJsonObject toWire() const;

    bool operator==(const FastUdpPlace&) const = default;
};

// The parameters of one stream on the datagram road: the tag that names it, the key that seals
// it, and where its receiver listens. The receiving side makes them fresh for every stream; they
// travel only inside the link's control messages and go to the host, and are never stored.
struct FastUdp {
    std::int64_t tag = 0;
    QByteArray key;
    int port = 0;
    QStringList ips;

    // A new tag from 1 to 2,147,483,647 and a new 32-byte key from `random`, which must be a
    // cryptographically secure source (the system's); no place yet.
    static FastUdp fresh(QRandomGenerator& random);
    // {"tag", "key" in Base64}, and the port and addresses of `place` when one is given (not the
    // parameters' own: the side that makes them does not know where it listens until asked).
    QJsonObject toWire(const std::optional<FastUdpPlace>& place = std::nullopt) const;
    // What the host's "fastPlay" and "fastSend" take: the key as raw bytes, with the parameters'
    // own port and addresses.
    QVariantMap toNative() const;
    // Nothing unless "tag" is an integer and "key" Base64 of 16 or 32 bytes; without a valid
    // place in the same map the parameters have port 0 and no addresses.
    static std::optional<FastUdp> fromWire(const QJsonValue& value);

    bool operator==(const FastUdp&) const = default;
};

} // namespace parvolan
