#pragma once

#include "host/screen/screen_sizing.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::screen {

// The whole shared screen as 32-bit pixels (blue, green, red, unused), read when asked. The
// capture paces the reads; a source only reads.
class ScreenSource {
public:
    struct Pixels {
        const uchar* data = nullptr;
        int stride = 0;
        PictureSize size;
    };

    virtual ~ScreenSource() = default;
    // Connects to the screen; the message a person reads when it cannot.
    virtual std::optional<QString> open() = 0;
    // The screen as it is now; nothing when it could not be read (the pixels stay valid until the
    // next read).
    virtual std::optional<Pixels> read() = 0;
};

using ScreenSourceFactory = std::function<std::unique_ptr<ScreenSource>()>;

// What a start answers when there is no screen it can read.
inline const QString kNoScreenToShare = QStringLiteral("No screen to share");

} // namespace parvolan::screen
