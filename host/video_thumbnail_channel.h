#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <memory>

namespace parvolan {

// "native_video_thumbnail": JPEG bytes of a video's frame one second in, and of an audio file's
// embedded art, each fitted into a box and encoded at the caller's quality. Keeps no files:
// every call decodes again, in a worker.
class VideoThumbnailChannel : public NativeFeature {
public:
    explicit VideoThumbnailChannel(toolkit::BinaryMessenger& messenger);

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

private:
    toolkit::MethodChannel m_channel;
    std::shared_ptr<VideoThumbnailChannel*> m_self;
};

} // namespace parvolan
