#pragma once

#include <optional>
#include <string>

namespace parvolan::quiet {

// A note that this helper took an interface down and has not raised it yet. A helper that is
// killed or crashes during a hold cannot raise the interface itself; the next one to start reads
// the note and raises it, so the network never stays down because of us. The note lives in the
// helper's runtime folder and counts only while that folder and the note belong to this process's
// user and nobody else may write them: a note planted by someone else never turns an interface up.
class HeldRecord {
public:
    // An empty path keeps no note.
    explicit HeldRecord(std::string path) : m_path(std::move(path)) {}

    // The note's place beside the helper's socket, in the folder the service is given for both;
    // none when the socket path names no folder.
    static std::string beside(const std::string& socketPath);

    // The interface an earlier run took down and left so, when a trustworthy note names one.
    std::optional<std::string> left() const;
    // Writes the note whole or not at all, before the interface goes down.
    bool write(const std::string& interface) const;
    void clear() const;

private:
    bool folderIsOurs() const;

    std::string m_path;
};

} // namespace parvolan::quiet
