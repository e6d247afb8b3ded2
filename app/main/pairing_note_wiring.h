#pragma once

namespace parvolan {

class PairingFlows;
class VelkToasts;

// A pairing that waits on the other device's owner tells this one, once its code is known:
// "Asking <name> to connect · code <code>", so both owners compare the same code. A code
// that fails or comes back empty says nothing; the pairing's own end speaks for it.
void sayWhenAsking(PairingFlows& pairing, VelkToasts& toasts);

} // namespace parvolan
