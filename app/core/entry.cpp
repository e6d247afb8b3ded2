#include "app/core/entry.h"

#include "app/core/platform_channels.h"

extern "C" __attribute__((visibility("default"))) int parvolan_main(parvolan::toolkit::BinaryMessenger* messenger) {
    parvolan::PlatformChannels::install(messenger);
    return 0;
}
