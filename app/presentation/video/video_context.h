#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class PeerStreams;
class Thumbnails;
class VelkVideoPip;
class VideoResume;

// What the video module's QML-facing types read: where videos stopped, the one floating video, the
// streams files of connected devices play from (null when none can be) and the thumbnailer the
// cinema holds while it plays.
struct VideoContext {
    VideoResume* resume = nullptr;
    VelkVideoPip* videoPip = nullptr;
    PeerStreams* streams = nullptr;
    Thumbnails* thumbnails = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const VideoContext& current() { return slot(); }

private:
    friend class ContextScope<VideoContext>;
    static VideoContext& slot();
};

using VideoContextScope = ContextScope<VideoContext>;

} // namespace parvolan
