#pragma once

#include <QString>

#include <optional>

namespace parvolan {

// The "host:port" part of an address such as "https://192.168.1.20:9999/"; nothing when the
// address holds no host.
std::optional<QString> hostPortOf(const QString& address);

} // namespace parvolan
