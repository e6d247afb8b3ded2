#pragma once

// A test messenger's library end installed as the program's platform channels for as long as this
// lives. Declared just after the messenger, it goes first, also when a failed assertion ends the
// test early: the next test then does not find the channels pointing at a messenger that is gone.

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"

namespace parvolan::test {

class InstalledChannels {
public:
    explicit InstalledChannels(toolkit::Messenger& messenger) { PlatformChannels::install(&messenger.libraryEnd()); }
    ~InstalledChannels() { PlatformChannels::install(nullptr); }
    InstalledChannels(const InstalledChannels&) = delete;
    InstalledChannels& operator=(const InstalledChannels&) = delete;
};

} // namespace parvolan::test
