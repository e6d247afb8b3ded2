/*
 * Gathers what the interface modules offer into one desktop registry by calling each module's own
 * register function in turn.
 */
#include "app/main/window_wiring.h"

#include "app/presentation/assistant/assistant_window.h"
#include "app/presentation/camera/camera_window.h"
#include "app/presentation/cast/cast_window.h"
#include "app/presentation/code/code_window.h"
#include "app/presentation/devices/devices_window.h"
#include "app/presentation/kit/kit_window.h"
#include "app/presentation/live/live_window.h"
#include "app/presentation/music/music_window.h"
#include "app/presentation/pairing/pairing_window.h"
#include "app/presentation/phone/phone_window.h"
#include "app/presentation/remote/remote_window.h"
#include "app/presentation/screen/screen_window.h"
#include "app/presentation/sound/sound_window.h"
#include "app/presentation/space/space_window.h"
#include "app/presentation/transfers/transfers_window.h"
#include "app/presentation/video/video_window.h"
#include "app/presentation/viewers/viewers_window.h"

namespace parvolan {

// WindowParts calls this from its constructor body, when its registry and scope members are
// already built, so the registry is current while the modules register. A new module needs its
// include above and its call here; without the call, nothing it brings reaches the registry. The
// function keeps no state, so a second registry, such as a test's, is filled the same way.
void registerWindows(DesktopRegistry& registry) {
    registerPairingWindow(registry);
    registerDevicesWindow(registry);
    registerTransfersWindow(registry);
    registerVideoWindow(registry);
    registerMusicWindow(registry);
    registerCastWindow(registry);
    registerKitWindow(registry);
    registerViewersWindow(registry);
    registerCodeWindow(registry);
    registerRemoteWindow(registry);
    registerSpaceWindow(registry);
    registerSoundWindow(registry);
    registerAssistantWindow(registry);
    registerScreenWindow(registry);
    registerCameraWindow(registry);
    registerLiveWindow(registry);
    registerPhoneWindow(registry);
}

} // namespace parvolan
