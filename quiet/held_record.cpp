/*
 * Keeps a one-line note on disk, an interface name and a newline, that outlives the process which
 * wrote it. Writing, reading and clearing each check the folder first and do nothing when it fails
 * the ownership test. Reading also checks the opened file and the name in it, so a bad note counts
 * as none. Nothing is cached between calls.
 */
#include "quiet/held_record.h"

#include "quiet/interface_switch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace parvolan::quiet {

namespace {

// Owned by this process's user and writable by nobody else.
bool ours(const struct stat& status) {
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string HeldRecord::beside(const std::string& socketPath) {
    const std::size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    // "/run/parvolan-quiet/quiet.sock" gives "/run/parvolan-quiet/held"; a bare "quiet.sock" or
    // "/quiet.sock" gives an empty path, so no note is kept.
    return socketPath.substr(0, slash) + "/held";
}

bool HeldRecord::folderIsOurs() const {
    const std::size_t slash = m_path.rfind('/');
    if (m_path.empty() || slash == std::string::npos)
        return false;
    struct stat folder {};
    const std::string name = slash == 0 ? std::string("/") : m_path.substr(0, slash);
    // lstat does not follow a link, so a symbolic link standing as the folder fails S_ISDIR.
    return lstat(name.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && ours(folder);
}

std::optional<std::string> HeldRecord::left() const {
    if (!folderIsOurs())
        return std::nullopt;
    // O_NONBLOCK keeps the open from hanging on a FIFO; the checks below use the descriptor, so
    // they judge the very file that is read.
    const int fd = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    char buffer[32];
    ssize_t got = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ours(status))
        got = read(fd, buffer, sizeof buffer);
    close(fd);
    // The shortest note is one character and its newline. A failed check leaves -1 and is not
    // logged.
    if (got < 2 || buffer[got - 1] != '\n') {
        if (got >= 0)
            syslog(LOG_WARNING, "ignored a held note that names no interface");
        return std::nullopt;
    }
    std::string name(buffer, std::size_t(got - 1));
    if (!InterfaceSwitch::validName(name)) {
        syslog(LOG_WARNING, "ignored a held note that names no interface");
        return std::nullopt;
    }
    return name;
}

bool HeldRecord::write(const std::string& interface) const {
    if (!folderIsOurs()) {
        if (!m_path.empty())
            syslog(LOG_WARNING, "keeps no held note: its folder is not the helper's own");
        return false;
    }
    // Written beside and renamed over, so a note cut short by a crash is never read as a name.
    const std::string next = m_path + ".new";
    const std::string line = interface + "\n";
    const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool done = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    // Closes even after a failed write, and an error reported by close also fails the note.
    if (fd >= 0)
        done = close(fd) == 0 && done;
    if (done && std::rename(next.c_str(), m_path.c_str()) == 0)
        return true;
    syslog(LOG_WARNING, "cannot write the held note %s: %s", m_path.c_str(), std::strerror(errno));
    unlink(next.c_str());
    return false;
}

void HeldRecord::clear() const {
    if (folderIsOurs() && unlink(m_path.c_str()) != 0 && errno != ENOENT)
        syslog(LOG_WARNING, "cannot remove the held note %s: %s", m_path.c_str(), std::strerror(errno));
}

} // namespace parvolan::quiet
