#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace parvolan::usbmux {

// The phone multiplexer daemon's messages: a 16-byte little-endian header (length including the
// header, version, type, tag), then a property list in XML form whose root is a dictionary.
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint32_t kMaxLength = 1'048'576; // a message of this length or more is refused
inline constexpr std::uint32_t kPlistType = 8;

// The message as sent: version 1, type 8, tag 1. An empty payload when the map cannot be written.
QByteArray encode(const QVariantMap& message);
// The payload's dictionary: strings, unsigned integers (quint64), booleans, reals, data and nested
// maps and lists. Anything that is not a property list with a dictionary at its root is nullopt.
std::optional<QVariantMap> parsePlist(QByteArrayView payload);
// The total length a header announces when it is one to read, else nullopt.
std::optional<std::uint32_t> messageLength(QByteArrayView header);

QVariantMap listenMessage();
// The port goes in network byte order read as a number, as the daemon expects (45690 is 31410).
QVariantMap connectMessage(std::uint64_t deviceId, std::uint16_t port);

// Blocking I/O on a daemon connection. readMessage: nullopt when the connection failed (end of
// stream, an error, a length out of bounds); an empty map when the payload was no dictionary.
std::optional<QVariantMap> readMessage(int fd);
bool writeMessage(int fd, const QVariantMap& message);
// A stream socket connected to the daemon at `path`, or -1.
int connectDaemon(const QString& path);

} // namespace parvolan::usbmux
