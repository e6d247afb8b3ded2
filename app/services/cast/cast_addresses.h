#pragma once

#include "app/core/net/local_addresses.h"
#include "app/core/net/local_interfaces.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace parvolan {

// The address of this machine a receiver at `receiver` should fetch from, among `candidates`
// (the machine's IPv4 addresses in interface order): the first local, non-loopback one on the
// receiver's /24 when the receiver is an IPv4 address, else the first local, non-loopback one.
std::optional<QHostAddress> addressToward(const std::optional<QHostAddress>& receiver,
                                          const QList<net::InterfaceAddress>& candidates);

// The media address another own device asks this one to play, when it is one this device may
// fetch: exactly "http://<address literal>[:port]/m/<token>/<name>", the address on the local
// network and never this device's own loopback (which would let a paired device reach services
// that listen only here), nor link-local or a cloud host's metadata address; no user
// information, query, dot segment or empty piece.
std::optional<QUrl> castMediaAddressOf(const QString& text);

} // namespace parvolan
