#include "app/core/http/unacknowledged.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace parvolan::http {

std::optional<qint64> unacknowledgedBytes(int descriptor) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return std::nullopt;
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT)
        return std::nullopt;
    int waiting = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &waiting) != 0)
        return std::nullopt;
    return qint64(waiting);
}

} // namespace parvolan::http
