#pragma once

namespace parvolan::quiet {

// The SHA-256 of the quiet helper this build made, as 64 lowercase hexadecimal digits. The host
// installs only a copy with exactly this digest.
const char* shippedHelperSha256();

} // namespace parvolan::quiet
