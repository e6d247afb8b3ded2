#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <memory>

namespace parvolan {

// "parvolan/hearing": how long a media file is and whether it has sound ("info"), and slices of
// its sound as 16 kHz mono signed 16-bit samples, at most 30 seconds a call ("pcm"), for the
// library's speech index. Keeps nothing between calls; every answer is decoded in a worker.
// Nothing here answers an error: a file that cannot be read answers null, empty bytes or no sound.
class AudioPcm : public NativeFeature {
public:
    static constexpr qint64 kLongestSliceMs = 30'000;

    explicit AudioPcm(toolkit::BinaryMessenger& messenger);

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

private:
    toolkit::MethodChannel m_channel;
    std::shared_ptr<AudioPcm*> m_self;
};

} // namespace parvolan
