#pragma once

#include <string>

#include <sys/types.h>

namespace parvolan::quiet {

// Where the administrator's copy lives and the system service that starts it at boot. Fixed
// here, never taken from the command line: the install runs as root.
inline constexpr const char* kInstalledHelper = "/usr/local/libexec/parvolan-quiet";
inline constexpr const char* kServiceUnitPath = "/etc/systemd/system/parvolan-quiet.service";
inline constexpr const char* kServiceName = "parvolan-quiet.service";

// The service's unit: the installed copy, started as root with only the right to change
// interfaces, holding `interface` for the programs of `user`.
std::string serviceUnit(const std::string& interface, uid_t user);

// Whether `text` reads as a SHA-256 digest: 64 lowercase hexadecimal digits.
bool validDigest(const std::string& text);

// The SHA-256 of `bytes`, as 64 lowercase hexadecimal digits; empty when it cannot be made.
std::string sha256Hex(const std::string& bytes);

// The running program, read whole; false when it cannot be read.
bool readSelf(std::string& program);

// Copies `program` (the running program, read whole) to the installed path, writes the unit and
// (re)starts the service. Runs as root under pkexec, for the account pkexec names. Returns the
// exit status; on failure the reason goes to standard error, which the asking program keeps in
// its log.
int installService(const std::string& program, const std::string& interface, uid_t user);

} // namespace parvolan::quiet
