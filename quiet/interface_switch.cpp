#include "quiet/interface_switch.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <syslog.h>

namespace parvolan::quiet {

namespace {

bool request(int socket, const std::string& name, ifreq& out) {
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.ifr_name, name.data(), name.size()); // validName keeps it below IFNAMSIZ
    return ioctl(socket, SIOCGIFFLAGS, &out) == 0;
}

} // namespace

bool InterfaceSwitch::validName(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    // Narrower than the kernel allows: the name is also written into the service's unit, where a
    // space would split it and a '%' would be expanded.
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}

unsigned InterfaceSwitch::index() const {
    return if_nametoindex(m_name.c_str());
}

std::optional<bool> InterfaceSwitch::isUp() const {
    ifreq flags;
    if (!request(m_socket, m_name, flags))
        return std::nullopt;
    return (flags.ifr_flags & IFF_UP) != 0;
}

void InterfaceSwitch::setUp(bool up) const {
    ifreq flags;
    if (!request(m_socket, m_name, flags))
        return; // the interface is not there now: nothing to hold
    const short wanted = up ? short(flags.ifr_flags | IFF_UP) : short(flags.ifr_flags & ~IFF_UP);
    if (wanted == flags.ifr_flags)
        return;
    flags.ifr_flags = wanted;
    const char* word = up ? "up" : "down";
    if (ioctl(m_socket, SIOCSIFFLAGS, &flags) == 0)
        syslog(LOG_NOTICE, "%s %s", m_name.c_str(), word);
    else
        syslog(LOG_WARNING, "could not turn %s %s: %s", m_name.c_str(), word, std::strerror(errno));
}

} // namespace parvolan::quiet
