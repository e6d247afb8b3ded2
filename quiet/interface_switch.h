#pragma once

#include <optional>
#include <string>

namespace parvolan::quiet {

// Raises and lowers one network interface by its "up" flag. The name is only ever copied into the
// kernel's request structure and looked up in the kernel's own list: it never names a file.
class InterfaceSwitch {
public:
    // `ioctlSocket` is any datagram socket; the kernel answers interface requests on it.
    InterfaceSwitch(int ioctlSocket, std::string name) : m_socket(ioctlSocket), m_name(std::move(name)) {}

    // An interface name as the kernel takes it (1 to 15 bytes, not "." or ".."), of letters,
    // digits, '-', '_' and '.' only.
    static bool validName(const std::string& name);

    const std::string& name() const { return m_name; }
    // The interface's index now, 0 while the kernel has no such interface.
    unsigned index() const;
    // Whether it is up; none when its flags cannot be read (no such interface now).
    std::optional<bool> isUp() const;
    // Sets the "up" flag to `up` when it differs, and logs what it did or why it could not.
    void setUp(bool up) const;

private:
    int m_socket;
    std::string m_name;
};

} // namespace parvolan::quiet
