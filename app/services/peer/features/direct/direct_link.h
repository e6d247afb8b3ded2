#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/features/direct/direct_peer.h"
#include "app/services/peer/features/direct/direct_radio.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

struct DirectLinkState;

struct DirectLinkOptions {
    // False leaves the link idle for good: the phone's "want" is refused and nothing moves.
    bool enabled = true;
    // A monotonic clock in milliseconds; empty: the system's steady clock.
    std::function<qint64()> nowMs;
    // Where the link's diagnostic lines go; empty: the trace under "direct".
    std::function<void(const QString&)> trace;
};

// Moves this computer onto a paired Android phone's own Wi-Fi network while a large transfer
// runs between them, so that the bytes go straight between the two radios instead of through
// the access point, and back onto the usual Wi-Fi once the transfer is over or the link is
// quiet. The phone may ask for the move itself ("want").
//
// Its work keeps a shared state, not the link: dropping the link while it moves is safe.
class DirectLink {
public:
    using Options = DirectLinkOptions;
    using Clients = std::function<QList<std::shared_ptr<DirectPeer>>()>;

    static constexpr std::chrono::milliseconds kCheckPeriod{2'000};
    static constexpr std::chrono::milliseconds kQuietLimit{15'000};
    static constexpr qint64 kBytesWithoutCable = 200LL * 1024 * 1024;
    static constexpr qint64 kBytesWithCable = 512LL * 1024 * 1024;
    static constexpr int kLowestFrequency = 4'900;
    static constexpr int kShortestPassphrase = 8;
    static constexpr std::chrono::milliseconds kJoiningHold{60'000};
    static constexpr std::chrono::milliseconds kLeavingHold{45'000};
    static constexpr std::chrono::milliseconds kPauseAfterBack{60'000};
    static constexpr std::chrono::milliseconds kShortPause{30'000};
    static constexpr std::chrono::milliseconds kHotspotPause{30 * 60'000};
    static constexpr std::chrono::milliseconds kFailurePause{10 * 60'000};
    static constexpr std::chrono::milliseconds kCloseLimit{5'000};
    static constexpr std::chrono::milliseconds kRequestLimit{25'000};

    DirectLink(Clients clients, std::shared_ptr<DirectRadio> radio, Options options = {});
    ~DirectLink();
    DirectLink(const DirectLink&) = delete;
    DirectLink& operator=(const DirectLink&) = delete;

    bool enabled() const;
    // Starts the periodic check once; later calls change nothing.
    void start();
    // One check: keeps, ends or starts a ride.
    void check();
    // The answer to a phone's "/direct" request.
    Task<QJsonObject> heard(QString token, PeerSession session, QJsonObject body);
    // Returns once no move onto or off a phone's network is running.
    Task<void> settled();

    bool busy() const;
    // The device whose phone network this computer is on, if any.
    std::shared_ptr<DirectPeer> current() const;
    std::optional<QString> ssid() const;
    // When the device may be moved onto again, on the link's clock; nothing without a pause.
    std::optional<qint64> notBeforeMs(const DirectPeer& peer) const;

private:
    std::shared_ptr<DirectLinkState> m_state;
};

} // namespace parvolan
