#pragma once

class QThread;

namespace parvolan::http {

// The threads an encrypted socket is lent to while it carries a large body, one after the other
// in turn. Encrypting and decrypting are most of the cost of a large body over TLS; on the event
// loop every such connection would share one core. Made on first use, ended with the
// application; only the thread of the event loop asks for them.
QThread* nextSocketThread();

} // namespace parvolan::http
