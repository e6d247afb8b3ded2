#pragma once

#include "host/quiet_air/quiet_air.h"
#include "host/quiet_air/quiet_air_installer.h"

#include <functional>
#include <memory>

namespace parvolan {

class VelkAudio;

// The quiet helper's client and installer, joined to the host audio channel: its "installQuietAir"
// method, its "quietAir" entry of "status", and the fast road's busy report that starts and ends
// the hold. The channel's entries keep it alive for as long as the channel lives.
class QuietAirService : public std::enable_shared_from_this<QuietAirService> {
public:
    QuietAirService(QuietAirInstaller::Options installer, QuietAir::Options client);

    static std::shared_ptr<QuietAirService> make(QuietAir::Log log);

    // What the datagram road calls, on any thread, when it becomes busy or idle: handed to the
    // main thread, where the hold lives. It holds nothing alive.
    std::function<void(bool busy)> busyReport();
    // Registers the method and the status entry with the audio channel.
    void joinTo(VelkAudio& audio);

    QuietAir& air() { return m_air; }

private:
    // Declared first, so it ends last: the client's pending install answers through it.
    QuietAirInstaller m_installer;
    QuietAir m_air;
};

} // namespace parvolan
