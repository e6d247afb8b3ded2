#pragma once

// What a feature joins when it registers: the window, the hub and the owner desk. A feature that
// shows itself, speaks to other devices and asks the owner brings one registration function that
// takes these joints (`register<Name>(joints, parts)`), called by one line of the composition
// root before the hub starts; it edits no list of anyone else's.

#include <memory>

namespace parvolan {

class DeviceHub;
class DesktopRegistry;
class OwnerDesk;

struct FeatureJoints {
    // Its layers over the window, the pages other modules open by name and the sheets that show
    // its questions to the owner.
    DesktopRegistry& window;
    // Its peer features, made on every server the hub makes (`addFeatures`), and the events that
    // devices this one connected to queue for it (`takeEvents`).
    DeviceHub& hub;
    // Where it asks the owner; the question's deadline and default answer are applied there.
    std::shared_ptr<OwnerDesk> owner;
};

} // namespace parvolan
