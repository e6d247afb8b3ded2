/*
 * Asks the kernel how many sent bytes of a TCP connection are still unacknowledged, and thins out
 * an upload's progress: a count goes through held() first, then tell() decides whether to report
 * it.
 */
#include "app/core/http/unacknowledged.h"

#include <algorithm>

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

qint64 UploadSteps::held(qint64 acknowledged, qint64 length) const {
    // Until a count is told m_last is -1, so the floor is 0; `length` must not be below m_last, or
    // the clamp's bounds cross.
    return std::clamp<qint64>(acknowledged, std::max<qint64>(0, m_last), length);
}

bool UploadSteps::tell(qint64 sent, qint64 length) {
    if (sent == m_last)
        return false;
    const bool done = sent == length;
    // The first count, even 0, passes at once: the timer is not yet valid.
    if (!done && sent - m_last < uploadProgress::kProgressBytes && m_since.isValid() &&
        m_since.elapsed() < uploadProgress::kProgressMs)
        return false;
    m_last = sent;
    m_since.start();
    return true;
}

} // namespace parvolan::http
