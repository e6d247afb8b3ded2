#pragma once

#include "app/services/peer/client/peer_send.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

struct ServedSendsOptions {
    // A stripe whose reads all closed short waits this long for another read of it.
    std::chrono::milliseconds grace{30'000};
    // A read under a part key that broke off waits this long for the device to resume it.
    std::chrono::milliseconds hold{30'000};
    // Progress is published at most this often per send (its end always).
    std::chrono::milliseconds publishGap{120};
};

// The files other devices read from this device as transfers (a whole file, or reads under a
// part or stripe id; never a look at a piece of one), each shown as one send in the list of
// sends, with a stop action that ends it. A read under a part key that breaks off is held for
// its resume, which goes on with the same send; the ranged reads of one stripe id are one send,
// however many lanes carry them. A read whose connection broke is no end of a stripe: the other
// device fetches the rest of that piece over another lane.
class ServedSends {
public:
    using Options = ServedSendsOptions;

    // Publishes in `sends`; null: nowhere (each read is still followed and can be stopped).
    // `partGone` tells whether the sender ended a part key ("/part" with end): a read under it
    // that breaks off is not held. Unset: none was.
    ServedSends(PeerSends* sends, std::function<bool(const QString& key)> partGone, Options options = {});
    ~ServedSends();
    ServedSends(const ServedSends&) = delete;
    ServedSends& operator=(const ServedSends&) = delete;

    // One running read of a send.
    class Read {
    public:
        virtual ~Read() = default;
        // `bytes` more of the file went out; throws once the send was stopped, which ends the read.
        virtual void moved(qint64 bytes) = 0;
        // The read ended: `whole` when its range went out complete; `cutOff` when nothing should
        // wait for it to come back (its session ended, its offer or its send was stopped).
        virtual void closed(bool whole, bool cutOff) = 0;
        // The send was stopped while the read ran.
        virtual bool stopped() const = 0;
    };

    // A read of a whole file, or from `start` on under the part key `key` ("<token>:<id>"),
    // by the device shown as `device`; it goes on with the send held under the key.
    std::shared_ptr<Read> plain(std::optional<QString> key, const QString& device, const QString& name, qint64 total,
                                qint64 start);
    // One ranged read of the stripe `key` ("<token>:<stripe id>"); the stripe takes over the
    // send held or running under the same key.
    std::shared_ptr<Read> striped(const QString& key, const QString& device, const QString& name, qint64 total);

    // Whether a send is held or striped under `key`.
    bool holds(const QString& key) const;
    // The sender ended the key: whatever is held or striped under it stops.
    void end(const QString& key);
    // The session under `token` ended: its held and striped sends stop at once.
    void sessionEnded(const QString& token);
    // The server stops: every held and striped send stops.
    void stopAll();
    // Stripes and holds still followed (tests).
    int count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
