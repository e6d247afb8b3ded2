/*
 * Makes, writes and reads the details of a UDP sound stream: a tag, a key and, optionally, a port
 * with addresses. Fresh details get a random tag and key, go out as JSON with the key in base64,
 * and are checked field by field when read back. The place to send to is parsed separately, so tag
 * and key can stand without it. A second form hands the same fields on as a variant map with the
 * key as raw bytes.
 */
#include "app/services/sound_sharing/fast_udp.h"

#include "app/core/net/local_addresses.h"
#include "app/services/sound_sharing/audio_link_reader.h"

#include <QHostAddress>
#include <QJsonArray>

namespace parvolan {

namespace {

constexpr int kFastKeyBytes = 32;
// A sender made elsewhere may seal with a 128-bit key.
constexpr int kShortFastKeyBytes = 16;
constexpr std::uint32_t kMaxFastTag = 2147483647u;

// Only a dotted IPv4 address written the one plain way (no shorthand, no leading zeros), on a
// network the sound may go to.
bool isSoundTarget(const QString& text) {
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != text)
        return false;
    const net::AddressScope scope = net::addressScope(address);
    return scope == net::AddressScope::privateRange || scope == net::AddressScope::linkLocal;
}

} // namespace

std::optional<FastUdpPlace> FastUdpPlace::fromWire(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject map = value.toObject();
    const std::optional<std::int64_t> port = audio_link_reader::integerOf(map.value(QLatin1String("port")));
    const QJsonValue ips = map.value(QLatin1String("ips"));
    // Port 0 is refused along with anything above 65535, so the narrowing to int below loses
    // nothing.
    if (!port || *port < 1 || *port > 65535 || !ips.isArray())
        return std::nullopt;
    FastUdpPlace place;
    place.port = int(*port);
    // An address that does not qualify is skipped without failing the rest; only a list with none
    // left makes the whole place unusable.
    for (const QJsonValue& ip : ips.toArray()) {
        if (ip.isString() && isSoundTarget(ip.toString()))
            place.ips.append(ip.toString());
    }
    if (place.ips.isEmpty())
        return std::nullopt;
    return place;
}

QJsonObject FastUdpPlace::toWire() const {
    return QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("ips"), QJsonArray::fromStringList(ips)}};
}

FastUdp FastUdp::fresh(QRandomGenerator& random) {
    FastUdp udp;
    // The upper bound is exclusive, so adding 1 gives 1 to 2147483647: never 0, and still within a
    // signed 32-bit integer.
    udp.tag = std::int64_t(random.bounded(kMaxFastTag)) + 1;
    udp.key.resize(kFastKeyBytes);
    // The key is only as hard to predict as the generator passed in, so the caller's choice of
    // generator matters.
    for (char& byte : udp.key)
        byte = char(random.bounded(256u));
    return udp;
}

// The port and addresses come from the argument alone; this object's own port and ips are not
// written.
QJsonObject FastUdp::toWire(const std::optional<FastUdpPlace>& place) const {
    QJsonObject wire{{QStringLiteral("tag"), qint64(tag)}, {QStringLiteral("key"), QString::fromLatin1(key.toBase64())}};
    if (place) {
        wire.insert(QStringLiteral("port"), place->port);
        wire.insert(QStringLiteral("ips"), QJsonArray::fromStringList(place->ips));
    }
    return wire;
}

QVariantMap FastUdp::toNative() const {
    return QVariantMap{{QStringLiteral("tag"), qint64(tag)},
                       {QStringLiteral("key"), key},
                       {QStringLiteral("port"), port},
                       {QStringLiteral("ips"), ips}};
}

std::optional<FastUdp> FastUdp::fromWire(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject map = value.toObject();
    const std::optional<std::int64_t> tag = audio_link_reader::integerOf(map.value(QLatin1String("tag")));
    const QJsonValue key = map.value(QLatin1String("key"));
    if (!tag || !key.isString())
        return std::nullopt;
    // Decoding stops at the first bad character instead of skipping it, so damaged text cannot
    // shrink into a key of an accepted length. Characters outside Latin-1 become "?", which base64
    // refuses too.
    const auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (decoded.decoded.size() != kFastKeyBytes && decoded.decoded.size() != kShortFastKeyBytes))
        return std::nullopt;
    FastUdp udp;
    udp.tag = *tag;
    udp.key = decoded.decoded;
    // The place is read from the same object. If it is absent or unusable, port and ips keep their
    // defaults and the tag and key are still returned.
    if (const std::optional<FastUdpPlace> place = FastUdpPlace::fromWire(map)) {
        udp.port = place->port;
        udp.ips = place->ips;
    }
    return udp;
}

} // namespace parvolan
