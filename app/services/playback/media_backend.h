#pragma once

#include <QString>

namespace parvolan {

// Qt Multimedia picks its backend once, when the first player, sink or device list is made, from
// QT_MEDIA_BACKEND or else its own preference, which differs between Qt releases and depended on
// which object the window happened to make first. The program plays through GStreamer: with
// Debian's gstreamer1.0-libav it decodes H.264, AAC and WebM, it is the backend every media test
// and bench runs on, and Qt 6.4's FFmpeg backend is still a preview there. Called before anything
// multimedia exists; returns the backend it set, for the log.
QString chooseMediaBackend();

} // namespace parvolan
