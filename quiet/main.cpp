// parvolan-quiet [socket path [interface [user id]]]
// parvolan-quiet --install interface digest   (as root, through pkexec)

#include "quiet/held_record.h"
#include "quiet/interface_switch.h"
#include "quiet/quiet_helper.h"
#include "quiet/service_install.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <syslog.h>
#include <unistd.h>

namespace {

bool parseUser(const char* text, uid_t& out) {
    if (!text || !*text || std::strlen(text) > 9)
        return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    out = static_cast<uid_t>(std::strtoul(text, nullptr, 10));
    return true;
}

int install(int argc, char** argv) {
    const std::string interface = argc > 2 ? argv[2] : "";
    if (!parvolan::quiet::InterfaceSwitch::validName(interface)) {
        std::fprintf(stderr, "bad interface name\n");
        return 1;
    }
    // The asking program checked the helper it carries against the one it ships and names that
    // digest; what is installed is the very bytes read here, and only when they still match, so
    // a file changed between the check and this run never becomes the system's helper.
    const std::string digest = argc > 3 ? argv[3] : "";
    if (!parvolan::quiet::validDigest(digest)) {
        std::fprintf(stderr, "bad digest\n");
        return 1;
    }
    std::string program;
    if (!parvolan::quiet::readSelf(program)) {
        std::fprintf(stderr, "cannot read this program\n");
        return 1;
    }
    if (parvolan::quiet::sha256Hex(program) != digest) {
        std::fprintf(stderr, "this is not the helper the program ships\n");
        return 1;
    }
    // pkexec names the account that asked; the service then lets that account's programs hold.
    uid_t user = 0;
    if (geteuid() != 0 || !parseUser(std::getenv("PKEXEC_UID"), user)) {
        std::fprintf(stderr, "the install runs as root through pkexec\n");
        return 1;
    }
    return parvolan::quiet::installService(program, interface, user);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--install") == 0)
        return install(argc, argv);
    parvolan::quiet::HelperOptions options;
    if (argc > 1)
        options.socketPath = argv[1];
    if (argc > 2)
        options.interface = argv[2];
    options.recordPath = parvolan::quiet::HeldRecord::beside(options.socketPath);
    std::signal(SIGPIPE, SIG_IGN);
    openlog("parvolan-quiet", LOG_PID | LOG_PERROR, LOG_DAEMON);
    if (!parvolan::quiet::InterfaceSwitch::validName(options.interface)) {
        syslog(LOG_ERR, "bad interface name: %s", options.interface.c_str());
        return 1;
    }
    if (argc > 3 && !parseUser(argv[3], options.allowedUser)) {
        syslog(LOG_ERR, "bad user: %s", argv[3]);
        return 1;
    }
    return parvolan::quiet::runHelper(options);
}
