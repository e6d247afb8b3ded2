#pragma once

#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_sharing/audio_packet.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QThread;

namespace parvolan::toolkit {
class CaptureTap;
}

namespace parvolan {

class AudioLink;

// Sends this computer's captured sound to the devices it is served to from a thread of its own
// ("velk-wire", one for the whole run), so that the main event loop, however busy it is with the window, never holds a
// packet back. The capture thread hands each batch over as it is converted; on the wire thread
// it is cut into packets, stamped, and written to every serve's channel, whose socket works on
// that same thread. The owner then gets the packets on its own thread for everything else that
// hears this computer's capture (the local routes, the own copy, the counters).
//
// Who touches what: the sources and the serves are replaced whole by the owner's thread under the
// sender's lock, and the wire thread holds that lock while it cuts and sends; so once `setServes`
// returns, nothing more goes to a serve it left out, and a "stop" the owner sends after it comes
// after the last packet. Channels are shared and must send from any thread
// (`MessageChannel::sendsFromAnyThread`); the owner moves their network work onto `thread()`.
class PlainSender {
public:
    // A batch cut into packets on the wire thread, for the owner.
    struct Cut {
        QString source;
        int channels = 0;
        std::vector<std::int16_t> samples;
        std::vector<AudioPacket> packets;
        // The serves that got this batch's packets, by (link, stream).
        std::vector<std::pair<AudioLink*, int>> sent;
    };
    // A batch of a source not cut here: the owner has not said to cut it (yet), and the batch is
    // dropped. Cut by the owner instead, its packets would be numbered on another line than the
    // wire's next ones.
    struct Raw {
        QString source;
        int channels = 0;
    };
    // A source to cut, with the identity of the owner's packetizer: when that changes, the capture
    // started again and the cutting starts afresh, as the owner's would.
    struct Source {
        int channels = 0;
        const void* generation = nullptr;
        bool operator==(const Source&) const = default;
    };
    // A served stream: its packets go on `channel` with `stream`'s number.
    struct Serve {
        QString source;
        std::shared_ptr<MessageChannel> channel;
        // Only the serve's name here, never used on the wire thread.
        AudioLink* link = nullptr;
        int stream = 0;
        bool operator==(const Serve&) const = default;
    };
    struct Options {
        // Stamps the batches as they arrive; empty: AudioClock. Called on the capture thread.
        std::function<std::int64_t()> clock;
        // Where the host's batches come from, listened to for the sender's life; none: only what
        // `heard` is given.
        toolkit::CaptureTap* tap = nullptr;
    };

    // `owner` (on the calling thread) receives `cuts` and `raws`; neither runs once the sender is
    // gone.
    PlainSender(QObject* owner, std::function<void(Cut)> cuts, std::function<void(Raw)> raws, Options options);
    // Stops taking batches and sending; the wire thread goes on for the sockets moved onto it.
    ~PlainSender();
    PlainSender(const PlainSender&) = delete;
    PlainSender& operator=(const PlainSender&) = delete;

    QThread* thread() const;

    // Owner's thread.
    void setSources(std::map<QString, Source> sources);
    void setServes(std::vector<Serve> serves);
    // Between two batches sent, since the last call: the longest time (0 before any), and how
    // often it was longer than two packets.
    struct Gaps {
        std::int64_t longestUs = 0;
        int longer = 0;
    };
    Gaps takeGaps();
    static constexpr std::int64_t kLongGapUs = 20'000;

    // Any thread (the capture thread): one converted batch, signed 16-bit interleaved at 48 kHz.
    void heard(const QString& source, int channels, const QByteArray& samples);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
