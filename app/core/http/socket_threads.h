#pragma once

#include <memory>

class QThread;

namespace parvolan::http {

// The threads an encrypted socket is lent to while it carries a large body. Encrypting and
// decrypting are most of the cost of a large body over TLS; on the event loop every such
// connection would share one core, and on one shared thread the lanes of a striped transfer would
// go no faster than one. Made on first use, ended with the application; only the thread of the
// event loop asks for them.
//
// A body goes to the thread with the fewest bodies under way, so that bodies at the same time
// (the lanes of one transfer) each have a thread of their own while there are threads enough.
// The thread counts the body as under way while `held` lives.
struct SocketThreadTurn {
    QThread* thread = nullptr;
    std::shared_ptr<void> held;
};
SocketThreadTurn nextSocketThread();

} // namespace parvolan::http
