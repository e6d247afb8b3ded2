#pragma once

#include "app/presentation/context/remote_spaces.h"
#include "app/presentation/space/space_context.h"

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class DeviceHub;
class NotificationTaps;
class SecurePeerClient;
class SettingsStore;
class SpacePageRequests;
class SpaceRemotes;
class SpaceService;
class SpaceWatch;
class StorageFigures;

// The disk space of one run: this computer's space service (made on first use, also by a
// paired device's request), the spaces of connected devices kept as long as their clients live,
// the daily low-storage warning, where asks for this computer's space page arrive, and the
// window's way to a connected device's space. Once they reach the hub, the space page's
// QML-facing types read them from the context they set.
class SpaceParts {
public:
    // `figures`: this computer's one reading of its storage, which the space page shares with
    // the other screens that show it.
    SpaceParts(SettingsStore& settings, StorageFigures& figures);
    ~SpaceParts();
    SpaceParts(const SpaceParts&) = delete;
    SpaceParts& operator=(const SpaceParts&) = delete;

    SpaceService& local();
    // The disk space of a connected device, kept as long as its client lives.
    std::shared_ptr<SpaceService> remote(const std::shared_ptr<SecurePeerClient>& client, const QString& name);
    SpaceWatch& watch() const { return *m_watch; }
    SpacePageRequests& requests() const { return *m_requests; }
    const RemoteSpaces& remotes() const { return m_remotes; }

    // Connected devices' spaces are reached through the hub's clients (`clientOf` finds a
    // connected device's client by its fingerprint); a tap on the warning opens the space page.
    void reach(DeviceHub& hub,
               std::function<std::shared_ptr<SecurePeerClient>(const QString& fingerprint)> clientOf);
    // Starts the watch 30 seconds from now, taking its notification's taps.
    void scheduleWatch(NotificationTaps& taps);

private:
    StorageFigures& m_figures;
    std::unique_ptr<SpaceService> m_local;
    std::unique_ptr<SpaceRemotes> m_kept;
    std::unique_ptr<SpaceWatch> m_watch;
    std::unique_ptr<SpacePageRequests> m_requests;
    RemoteSpaces m_remotes;
    std::unique_ptr<SpaceContextScope> m_context;
};

} // namespace parvolan
