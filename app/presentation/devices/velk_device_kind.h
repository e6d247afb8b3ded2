#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// Whether a device that announced `platform` is a computer, drawn as one rather than as a phone.
inline bool velkIsComputer(const std::optional<QString>& platform) {
    static const QStringList computers{QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return platform && computers.contains(*platform);
}

} // namespace parvolan
