#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class AudioDetailsLoader;
class MusicPlayer;

// What the music module's QML-facing types read: the one music player and the details of audio
// files it and its views show.
struct MusicContext {
    MusicPlayer* music = nullptr;
    AudioDetailsLoader* audioDetails = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const MusicContext& current() { return slot(); }

private:
    friend class ContextScope<MusicContext>;
    static MusicContext& slot();
};

using MusicContextScope = ContextScope<MusicContext>;

} // namespace parvolan
