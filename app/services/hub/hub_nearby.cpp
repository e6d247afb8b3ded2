// The nearby service: the peer server, the beacon and this device's visibility.

#include "app/services/hub/internal/hub_steps.h"
#include "app/services/hub/device_hub.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QHostAddress>
#include <QTimer>

namespace parvolan::hub {

// Runs the server other devices connect to and announces this device to those nearby. startNearby
// brings the server up through runningServer, then starts discovery with a beacon, or with none
// while the device is hidden; a failure arms a timer that tries again. Changes of visibility queue
// up in setVisible, are saved, and then replace the beacon. The steps are coroutines that share
// one hub state, so after a wait they check whether the hub was dropped or the server replaced
// before they go on.
Task<void> restoreVisibility(Ptr s, bool previous);

namespace {

// Tells the host that devices are being served, so it may keep the computer awake; the
// answer does not matter and a host without the feature is fine.
void nativeLock(bool on) {
    PlatformChannels::method(QStringLiteral("parvolan_background_service"))
        .invokeMethodDetached(on ? QStringLiteral("nearbyLock") : QStringLiteral("nearbyUnlock"));
}

QList<QHostAddress> rememberedAddresses(const KnownDevices& known) {
    QList<QHostAddress> addresses;
    for (const KnownDevice& device : known.devices()) {
        QHostAddress address;
        // Devices without an address, or with text that is not an IP address, are skipped.
        if (device.address && address.setAddress(*device.address))
            addresses.append(address);
    }
    return addresses;
}

Task<std::optional<PeerBeacon>> beaconOf(Ptr s, bool wanted) {
    if (!wanted || !s->server)
        co_return std::nullopt;
    const QString name = co_await deviceName(s);
    // The host may answer after the hub went, and with it the known devices selfId() reads.
    if (s->dropped || !s->server)
        co_return std::nullopt;
    co_return PeerBeacon::ofThisDevice(s->selfId(), name, s->server->fingerprint(), s->server->boundPort(),
                                       s->words->list());
}

// Arms a single new attempt in place of an earlier one. If that attempt fails too, startNearby
// comes back here, so tries go on at this interval until discovery has a socket or nearby is
// turned off.
void retryLater(Ptr s) {
    delete s->retryTimer;
    s->retryTimer = new QTimer(s->timerOwner.get());
    s->retryTimer->setSingleShot(true);
    const std::weak_ptr<HubState> weak = s;
    QObject::connect(s->retryTimer, &QTimer::timeout, s->timerOwner.get(), [weak] {
        const Ptr state = weak.lock();
        if (state && !state->dropped && state->nearbyOn && !state->discovery->hasSocket())
            startDetached(startNearby(state), kTag);
    });
    s->retryTimer->start(s->options.retryAfter);
}

Task<void> startServer(Ptr s) {
    if (s->server) {
        // The old server is taken out of the state before the wait, so nobody picks it up while it
        // is being disposed. It may be one left over from a start that failed halfway.
        std::unique_ptr<SecurePeerService> old = std::move(s->server);
        co_await old->dispose();
    }
    co_await s->known.load();
    if (s->dropped || !s->root)
        throw FileSystemException(QStringLiteral("Nearby service stopped"));
    const std::weak_ptr<HubState> weak = s;
    auto server = std::make_unique<SecurePeerService>(identityDir(*s), paths::normalisedAbsolute(*s->root),
                                                      s->selfId(), s->known, s->transfers, s->options.server);
    // The loop runs over a copy, so a maker that changes the list does not disturb it. Features
    // are registered before the server starts, so it does not answer without them.
    for (const PeerFeatureMaker& make : QList<PeerFeatureMaker>(s->makers))
        for (const std::shared_ptr<PeerFeature>& feature : make(*server, s->links))
            server->registerFeature(feature);
    QObject::connect(server.get(), &SecurePeerService::changes, s->timerOwner.get(), [weak] {
        if (const Ptr state = weak.lock(); state && !state->dropped)
            sessionsChanged(state);
    });
    s->server = std::move(server);
    // Kept to compare after each wait: if the state holds another server by then, this start is
    // out of date and gives up with an exception.
    SecurePeerService* const started = s->server.get();
    const QList<std::shared_ptr<PeerFeature>> joined = started->state()->features();
    for (const std::shared_ptr<PeerFeature>& feature : joined) {
        co_await feature->prepare();
        if (s->dropped || s->server.get() != started)
            throw FileSystemException(QStringLiteral("Nearby service stopped"));
    }
    co_await started->start();
    if (s->dropped || s->server.get() != started)
        throw FileSystemException(QStringLiteral("Nearby service stopped"));
    startDetached(serveCables(s), kTag);
}

Task<void> applyVisibility(Ptr s) {
    if (!s->serverRunning())
        co_return;
    // Hidden or switched off gives an empty beacon, and the update then withdraws the one
    // announced before.
    const bool shown = s->nearbyOn && s->visible;
    const std::optional<PeerBeacon> beacon = co_await beaconOf(s, shown);
    if (!s->dropped)
        s->discovery->update(beacon);
}

Task<void> changeVisibility(Ptr s, bool visible) {
    const bool previous = s->visible;
    std::exception_ptr failure;
    try {
        const bool saved = co_await s->settings.setBool(DeviceHub::kVisibleKey, visible);
        if (!saved)
            throw FileSystemException(DeviceHub::kSaveFailed);
        // Changed only once the setting is saved, so a failed save leaves the old value in force.
        // If the beacon fails after that, the stored setting is already new, which is why the
        // restore below writes the old one back.
        s->visible = visible;
        co_await applyVisibility(s);
        s->touch();
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the exception is kept and the restore
        // runs after it.
        failure = std::current_exception();
    }
    s->visible = previous;
    co_await restoreVisibility(s, previous);
    s->touch();
    std::rethrow_exception(failure);
}

} // namespace

// Put back after a failed change; what fails here is only logged, the caller hears the first failure.
Task<void> restoreVisibility(Ptr s, bool previous) {
    try {
        const bool saved = co_await s->settings.setBool(DeviceHub::kVisibleKey, previous);
        if (!saved)
            LoggingService::warning(QStringLiteral("Could not save the previous nearby visibility"), kTag);
        co_await applyVisibility(s);
    } catch (...) {
        LoggingService::warning(QStringLiteral("Could not restore nearby visibility"), kTag, std::current_exception());
    }
}

QString identityDir(const HubState& s) {
    if (!s.options.identityDir.isEmpty())
        return s.options.identityDir;
    return ConfigService::applicationSupportPath() + QStringLiteral("/secure-peer");
}

// Reads the setting once; later calls keep the value in memory. If nothing is stored, background
// is on.
void readBackground(HubState& s) {
    if (s.backgroundRead)
        return;
    s.backgroundRead = true;
    s.background = s.settings.getBool(DeviceHub::kAlwaysKey).value_or(true);
}

Task<void> startNearby(Ptr s) {
    if (!s->root || s->dropped)
        co_return;
    s->nearbyOn = true;
    readBackground(*s);
    s->visible = s->settings.getBool(DeviceHub::kVisibleKey).value_or(s->visible);
    nativeLock(true);
    try {
        co_await runningServer(s);
        if (s->dropped)
            co_return;
        const std::weak_ptr<HubState> weak = s;
        s->discovery->extraTargets = [weak] {
            const Ptr state = weak.lock();
            return state ? rememberedAddresses(state->known) : QList<QHostAddress>();
        };
        const std::optional<PeerBeacon> beacon = co_await beaconOf(s, s->visible);
        if (s->dropped)
            co_return;
        s->discovery->start(beacon, s->selfId());
    } catch (...) {
        LoggingService::warning(QStringLiteral("Nearby could not start: %1").arg(LogError(std::current_exception()).text),
                                kTag);
        // The failure is not passed to the caller; nearby stays switched on and waits for the
        // retry. Cables and automatic links are watched below in either case.
        if (!s->dropped)
            retryLater(s);
    }
    if (s->dropped)
        co_return;
    watchCables(s);
    watchAuto(s);
    s->touch();
}

// Ends the announcing and the search, but leaves the server and its sessions running. With
// nearbyOn false, a retry that is still pending does nothing.
Task<void> stopNearby(Ptr s) {
    s->nearbyOn = false;
    if (s->autoTimer)
        s->autoTimer->stop();
    s->discovery->stop();
    nativeLock(false);
    s->touch();
    co_return;
}

// Returns the running server or starts it. Callers that arrive during a start wait for that same
// start and receive its failure as well, so two servers are not started side by side.
Task<SecurePeerService*> runningServer(Ptr s) {
    if (s->serverRunning())
        co_return s->server.get();
    if (s->serverStart) {
        const toolkit::Completer<void> starting = *s->serverStart;
        co_await starting;
        co_return s->server.get();
    }
    toolkit::Completer<void> starting;
    s->serverStart = starting;
    std::exception_ptr failure;
    try {
        co_await startServer(s);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters are woken: one that calls again after a failure then begins a new
    // start instead of waiting on the finished one.
    s->serverStart.reset();
    if (failure) {
        starting.completeError(failure);
        std::rethrow_exception(failure);
    }
    starting.complete();
    co_return s->server.get();
}

Task<void> setVisible(Ptr s, bool visible) {
    // Changes run one after another, whatever became of the one before.
    const toolkit::Completer<void> previous = s->visibilityChain;
    toolkit::Completer<void> mine;
    // Placed in the chain before the wait, so a call that comes in meanwhile lines up behind this
    // one. With calls A, B and C, B waits for A and C waits for B.
    s->visibilityChain = mine;
    co_await previous;
    std::exception_ptr failure;
    try {
        co_await changeVisibility(s, visible);
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed without an error even when the change failed; otherwise the next change in line
    // would fail with this one's exception. Only this caller gets it.
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Task<QString> deviceName(Ptr s) {
    const QString fallback = DeviceHub::kDefaultName;
    if (!s->hooks.storageInfo)
        co_return fallback;
    try {
        const auto info = s->hooks.storageInfo;
        const std::optional<QVariantMap> facts = co_await info();
        if (!facts)
            co_return fallback;
        const QVariant name = facts->value(QStringLiteral("deviceName"));
        if (name.typeId() != QMetaType::QString)
            co_return fallback;
        const QString trimmed = name.toString().trimmed();
        // Counts code points, not UTF-16 units: a name of 80 emoji can take 160 units and still
        // passes. A name of spaces only trims to zero points and gives the default name.
        const qsizetype points = trimmed.toUcs4().size();
        if (points >= 1 && points <= 80)
            co_return trimmed;
    } catch (...) {
        LoggingService::debug(QStringLiteral("No device name from the host: %1").arg(LogError(std::current_exception()).text),
                              kTag);
    }
    co_return fallback;
}

} // namespace parvolan::hub
