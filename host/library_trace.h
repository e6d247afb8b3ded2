#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

namespace parvolan {

// The library's trace lines reach the host as the "trace" call of "parvolan/audio" and go to
// native.log in the order they were sent. The host's sound (VelkAudio) owns the channel and
// answers "trace" through `handle`; the channel of its own serves tests of the trace alone.
class LibraryTrace : public NativeFeature {
public:
    explicit LibraryTrace(toolkit::BinaryMessenger& messenger);
    ~LibraryTrace() override;

    // "trace": logs the text argument (anything else logs an empty line) and answers null;
    // every other method is not implemented here.
    static void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

private:
    toolkit::MethodChannel m_channel;
};

} // namespace parvolan
