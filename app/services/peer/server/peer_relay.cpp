/*
 * Turns a relay header into a browser id and a display name, refusing text that does not split
 * into exactly two readable parts.
 */
#include "app/services/peer/server/peer_relay.h"

#include "app/core/http/percent_decoding.h"

#include <QByteArray>
#include <QStringList>

namespace parvolan {

std::optional<PeerRelay> PeerRelay::parse(const std::optional<QString>& header) {
    if (!header)
        return std::nullopt;
    // Split before decoding, so a percent-encoded semicolon stays inside its part: "a%3Bb;Tab"
    // gives the id "a;b".
    const QStringList parts = header->split(QLatin1Char(';'));
    if (parts.size() != 2)
        return std::nullopt;
    auto id = http::percentDecoded(parts[0]);
    auto name = http::percentDecoded(parts[1]);
    if (!id || !name)
        return std::nullopt;
    PeerRelay relay{id->trimmed(), name->trimmed()};
    if (relay.id.isEmpty() || relay.id.size() > 64)
        return std::nullopt;
    if (relay.name.isEmpty())
        relay.name = QStringLiteral("A browser");
    else if (relay.name.size() > 80)
        relay.name.truncate(80);
    return relay;
}

} // namespace parvolan
