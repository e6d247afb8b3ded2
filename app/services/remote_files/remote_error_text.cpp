/*
 * Passes the failure on to peerErrorText, which alone decides the wording.
 */
#include "app/services/remote_files/remote_error_text.h"

#include "app/services/peer/common/peer_error_text.h"

namespace parvolan {

QString remoteErrorText(std::exception_ptr error) {
    return peerErrorText(std::move(error));
}

} // namespace parvolan
