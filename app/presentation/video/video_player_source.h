#pragma once

#include <QString>

namespace parvolan {

class VideoController;

// A new player for the file at `path`: its loopback address when the path is a stream from a
// connected device, else the file itself. The caller owns it.
VideoController* makeVideoPlayer(const QString& path);

} // namespace parvolan
