#pragma once

#include <QString>

#include <optional>

namespace parvolan {

// The browser on whose behalf a paired device relays a request ("x-velk-for").
struct PeerRelay {
    QString id;   // 1 to 64 characters
    QString name; // at most 80 characters; "A browser" when none was given

    // Reads the header form "<id>;<name>", both percent-encoded; nothing when it is not one.
    static std::optional<PeerRelay> parse(const std::optional<QString>& header);
};

// What the owner is asked about a relayed browser.
struct PeerRelayAsk {
    QString device; // the session's device id, or "name:" and its name
    QString deviceName;
    PeerRelay relay;
};

// The owner's answer about a relayed browser.
enum class PeerRelayAnswer { no, once, always };

} // namespace parvolan
