#include "quiet/quiet_helper.h"

#include "quiet/held_record.h"
#include "quiet/interface_switch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace parvolan::quiet {

namespace {

// Room for a few link messages at once: each carries the interface's whole attribute set. One
// cut short is caught by the once-a-second look anyway.
constexpr std::size_t kRoutingBuffer = 8192;
constexpr std::size_t kClientBuffer = 64;
// The listening socket, the routing socket and the stop signals come before the clients.
constexpr std::size_t kFirstClient = 3;

int openRoutingSocket() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool allowedPeer(int client, uid_t allowedUser) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    if (peer.uid == 0 || peer.uid == allowedUser)
        return true;
    syslog(LOG_WARNING, "refused a client of user %u", static_cast<unsigned>(peer.uid));
    return false;
}

// Whether a buffer of link messages from the kernel says the held interface is up again.
bool raisedInterface(const char* buffer, ssize_t length, unsigned index) {
    if (index == 0)
        return false;
    auto* message = reinterpret_cast<const nlmsghdr*>(buffer);
    for (int left = static_cast<int>(length); NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
        if (static_cast<unsigned>(info->ifi_index) == index && (info->ifi_flags & IFF_UP))
            return true;
    }
    return false;
}

class Helper {
public:
    Helper(const HelperOptions& options, int ioctlSocket, int routing, int listening, int stops)
        : m_options(options), m_switch(ioctlSocket, options.interface), m_routing(routing),
          m_record(options.recordPath) {
        m_poll.push_back({listening, POLLIN, 0});
        m_poll.push_back({routing, POLLIN, 0});
        m_poll.push_back({stops, POLLIN, 0});
    }

    // An earlier run that was killed while it held left its interface down: raised now, as that
    // run would have when its last client went. Only what the note names: an interface the user
    // turned down is never noted, so it stays down.
    void raiseWhatWasLeft(int ioctlSocket) {
        if (const std::optional<std::string> left = m_record.left()) {
            syslog(LOG_NOTICE, "raising %s, left down by an earlier run", left->c_str());
            InterfaceSwitch(ioctlSocket, *left).setUp(true);
        }
        m_record.clear();
    }

    int loop() {
        for (;;) {
            const int timeout = clients() > 0 ? 1000 : -1;
            if (poll(m_poll.data(), m_poll.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                syslog(LOG_ERR, "poll: %s", std::strerror(errno));
                return 1;
            }
            if (m_poll[2].revents & POLLIN)
                return stop();
            if (m_poll[1].revents & POLLIN)
                readRouting();
            for (std::size_t slot = m_poll.size(); slot-- > kFirstClient;)
                if (m_poll[slot].revents)
                    readClient(slot);
            if (m_poll[0].revents & POLLIN)
                accept();
            if (clients() > 0 && m_switch.isUp().value_or(false))
                lower();
        }
    }

private:
    std::size_t clients() const { return m_poll.size() - kFirstClient; }

    // A stop or restart of the service (SIGTERM) or an interrupt: the hold ends with the helper,
    // so the interface comes back as when the last client goes.
    int stop() {
        if (clients() > 0)
            release();
        syslog(LOG_NOTICE, "stopped");
        return 0;
    }

    // The note goes first: a crash between the two leaves the interface up and a note that only
    // raises it again. An interface that was not there when the hold began had no state to keep:
    // once it has come up (its driver loaded, an adapter plugged in) it is one the system wants
    // up, so it is kept down only for the rest of the hold.
    void lower() {
        if (m_cameLate)
            m_wasUp = true;
        if (m_wasUp)
            m_record.write(m_switch.name());
        m_switch.setUp(false);
    }

    void release() {
        if (m_wasUp)
            m_switch.setUp(true);
        m_record.clear();
        m_wasUp = false;
        m_cameLate = false;
    }

    void readRouting() {
        char buffer[kRoutingBuffer];
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(m_routing, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Only the kernel's own messages count; another process may send to this socket too.
        if (got <= 0 || clients() == 0 || fromLength != sizeof from || from.nl_pid != 0)
            return;
        if (raisedInterface(buffer, got, m_switch.index()))
            lower();
    }

    void readClient(std::size_t slot) {
        char buffer[kClientBuffer];
        const ssize_t got = recv(m_poll[slot].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return;
        close(m_poll[slot].fd);
        m_poll[slot] = m_poll.back();
        m_poll.pop_back();
        if (clients() == 0) {
            release();
            syslog(LOG_NOTICE, "let go");
        }
    }

    void accept() {
        const int client = accept4(m_poll[0].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        if (clients() >= kMaxClients || !allowedPeer(client, m_options.allowedUser)) {
            close(client);
            return;
        }
        if (clients() == 0) {
            const std::optional<bool> up = m_switch.isUp();
            m_wasUp = up.value_or(false);
            m_cameLate = !up;
            syslog(LOG_NOTICE, "held");
        }
        m_poll.push_back({client, POLLIN, 0});
    }

    const HelperOptions& m_options;
    InterfaceSwitch m_switch;
    int m_routing;
    HeldRecord m_record;
    // The listening socket, the routing socket, the stop signals, then the clients.
    std::vector<pollfd> m_poll;
    bool m_wasUp = false;
    // The interface could not be read when the hold began: it was not there.
    bool m_cameLate = false;
};

// Clears the way for the socket: only an old socket is removed, never another kind of file
// that happens to sit at the path.
bool clearOldSocket(const std::string& path) {
    struct stat old {};
    if (lstat(path.c_str(), &old) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(old.st_mode)) {
        errno = EEXIST;
        return false;
    }
    return unlink(path.c_str()) == 0;
}

} // namespace

int runHelper(const HelperOptions& options) {
    // Taken from the poll loop, so a stop during a hold raises the interface before the exit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    const int stops = sigprocmask(SIG_BLOCK, &stopSignals, nullptr) == 0
                          ? signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)
                          : -1;
    const int ioctlSocket = stops < 0 ? -1 : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int routing = ioctlSocket < 0 ? -1 : openRoutingSocket();
    const int listening = routing < 0 ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) {
        syslog(LOG_ERR, "no sockets: %s", std::strerror(errno));
        return 1;
    }
    if (options.socketPath.size() > kMaxSocketPath) {
        syslog(LOG_ERR, "socket path too long: %s", options.socketPath.c_str());
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, options.socketPath.data(), options.socketPath.size());
    if (!clearOldSocket(options.socketPath) ||
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listening, 8) != 0) {
        syslog(LOG_ERR, "cannot listen on %s: %s", options.socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    // Anyone may knock; the peer check at accept decides who may hold.
    chmod(options.socketPath.c_str(), 0666);
    Helper helper(options, ioctlSocket, routing, listening, stops);
    helper.raiseWhatWasLeft(ioctlSocket);
    return helper.loop();
}

} // namespace parvolan::quiet
