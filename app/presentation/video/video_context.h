#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class AudioPlaybackService;
class CastService;
class PeerStreams;
class Thumbnails;
class VelkVideoPip;
class VideoResume;

// What the video module's QML-facing types read: where videos stopped, the one floating video, the
// streams files of connected devices play from (null when none can be), the thumbnailer the
// cinema holds while it plays, the running cast a video page asks before it plays, and the
// music's playback service, which counts the media viewers open.
struct VideoContext {
    VideoResume* resume = nullptr;
    VelkVideoPip* videoPip = nullptr;
    PeerStreams* streams = nullptr;
    Thumbnails* thumbnails = nullptr;
    CastService* cast = nullptr;
    AudioPlaybackService* playback = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const VideoContext& current() { return slot(); }

private:
    friend class ContextScope<VideoContext>;
    static VideoContext& slot();
};

using VideoContextScope = ContextScope<VideoContext>;

} // namespace parvolan
