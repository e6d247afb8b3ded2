#include "quiet/service_install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parvolan::quiet {

namespace {

int fail(const char* what, const std::string& where) {
    std::fprintf(stderr, "%s %s: %s\n", what, where.c_str(), std::strerror(errno));
    return 1;
}

bool readWhole(const char* path, std::string& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    const int saved = errno;
    close(fd);
    errno = saved;
    return got == 0;
}

// Written beside and renamed over, so a running copy or a half-written file never stands at the
// path; O_EXCL and O_NOFOLLOW keep the root-owned write from following anything placed there.
bool writeReplacing(const std::string& path, std::string_view contents, mode_t mode) {
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t put = write(fd, contents.data() + written, contents.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<std::size_t>(put);
    }
    const bool whole = written == contents.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    close(fd);
    if (!whole || rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

const char* systemctl() {
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// Runs the service manager with an argument list: no shell ever reads a line of ours.
bool runSystemctl(const char* program, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), program);
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        execv(program, const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool validDigest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

bool readSelf(std::string& program) { return readWhole("/proc/self/exe", program); }

std::string serviceUnit(const std::string& interface, uid_t user) {
    return std::string("[Unit]\n"
                       "Description=Parvolan Quiet: keeps a wireless interface down while sound plays over Wi-Fi\n"
                       "\n"
                       "[Service]\n"
                       "ExecStart=") +
           kInstalledHelper + " /run/parvolan-quiet/quiet.sock " + interface + " " + std::to_string(user) +
           "\n"
           "RuntimeDirectory=parvolan-quiet\n"
           // The folder holds the note of an interface a killed run left down: kept through a
           // stop and a restart so the next run raises it, and gone with the next boot.
           "RuntimeDirectoryPreserve=yes\n"
           "Restart=on-failure\n"
           // Root only for the one right it needs: turning an interface up and down.
           "CapabilityBoundingSet=CAP_NET_ADMIN\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_NETLINK\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int installService(const std::string& program, const std::string& interface, uid_t user) {
    const char* manager = systemctl();
    if (!manager) {
        std::fprintf(stderr, "no systemctl on this system\n");
        return 1;
    }
    const std::string helper = kInstalledHelper;
    const std::string folder = helper.substr(0, helper.rfind('/'));
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create", folder);
    if (!writeReplacing(helper, program, 0755))
        return fail("cannot write", helper);
    if (!writeReplacing(kServiceUnitPath, serviceUnit(interface, user), 0644))
        return fail("cannot write", kServiceUnitPath);
    // A restart stops a copy that was running and starts the one just written.
    for (const char* step : {"daemon-reload", "enable", "restart"}) {
        std::vector<const char*> arguments{step};
        if (std::strcmp(step, "daemon-reload") != 0)
            arguments.push_back(kServiceName);
        if (!runSystemctl(manager, arguments)) {
            std::fprintf(stderr, "systemctl %s failed\n", step);
            return 1;
        }
    }
    return 0;
}

} // namespace parvolan::quiet
