#pragma once

#include <string>

#include <sys/types.h>

namespace parvolan::quiet {

// Where the installed helper listens, and the interface it holds unless told otherwise: the
// name Wi-Fi drivers commonly give the peer-to-peer interface beside the station one.
inline constexpr const char* kDefaultSocketPath = "/run/parvolan-quiet/quiet.sock";
inline constexpr const char* kDefaultInterface = "p2p0";
// The longest socket path taken, so the address always has room for its terminating zero on
// every system the client runs on.
inline constexpr std::size_t kMaxSocketPath = 103;
inline constexpr int kMaxClients = 16;

struct HelperOptions {
    std::string socketPath = kDefaultSocketPath;
    std::string interface = kDefaultInterface;
    // Besides root, the one account whose programs may hold the interface: a root daemon that
    // any local account could reach would let every user take the network from the others.
    uid_t allowedUser = 0;
    // Where the helper notes that it took the interface down (see HeldRecord); empty: no note.
    std::string recordPath;
};

// Keeps the interface down while at least one allowed client holds a connection to the socket,
// and raises it again when the last one goes if it was up when the first came. Opening a
// connection is the request and closing it the release; what a client writes is read and
// dropped. A stop signal (SIGTERM, SIGINT) ends a hold as the last client's going would, then
// returns 0; on a failure it returns 1.
int runHelper(const HelperOptions& options);

} // namespace parvolan::quiet
