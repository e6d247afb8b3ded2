#pragma once

namespace parvolan {

class DeviceHub;
class DeviceLinks;
class FileServerService;
class SoundEngine;
class VelkMenuBarChannel;

// Starts the status item's `channel`: its summary follows the hub's devices and visibility and
// browser sharing while its web file server runs; its menu acts through the hub, asks the
// window through `links` (the Connect page) and stops sharing. Without a hub the devices are
// empty and their actions do nothing; without a server nothing is shared. Its sound lines are
// `sound`'s lends, which "Stop sound" ends; without it there are none.
void startStatusItem(VelkMenuBarChannel& channel, DeviceHub* hub, DeviceLinks* links,
                     FileServerService* server, SoundEngine* sound);

} // namespace parvolan
