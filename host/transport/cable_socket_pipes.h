#pragma once

#include "host/transport/cable_mux.h"

#include <sys/uio.h>

#include <vector>

namespace parvolan::cable {

// The mux's pipes over a connected stream socket. The read pipe returns what one read gave (at
// most 256,000 bytes) and throws CableError with `closedText` and code 0 at the end of the
// stream, or "read failed" with the error number; the write pipe writes all bytes or throws
// "write failed". Neither closes the socket: its owner shuts it down to end a blocking read.
CableMux::ReadPipe socketReadPipe(int fd, QString closedText);
CableMux::WritePipe socketWritePipe(int fd);
// The same as a gathering pipe: a batch's pieces leave with as few calls as the socket allows.
CableMux::GatherPipe socketGatherPipe(int fd);

// Sends every byte of `pieces` (which it uses up) with as few calls as the socket allows, going on
// after partial writes and signals: 0, or the error number of the call that failed.
int sendPieces(int fd, std::vector<iovec>& pieces);

// A stream socket connected to `port` on 127.0.0.1, or -1 (also for a port out of range).
int connectLoopback(int port);

// Blocks until `fd` can be read or `wakeFd` is signalled, going on after a signal interrupted
// the wait. False when woken or when the wait failed: the calling thread's loop ends then.
bool waitReadableUnlessWoken(int fd, int wakeFd);

} // namespace parvolan::cable
