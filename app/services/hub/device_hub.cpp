/*
 * Gives the rest of the program one object for its links to other devices, while the data lives in
 * a shared state that running tasks can hold too. Calls read or change that state directly, or
 * pass it to the step functions of the hub namespace. News travels back through two callbacks in
 * the state, which become signals here. Destruction marks the state as dropped, cuts those
 * callbacks, then shuts down timers, clients, beacon, cable road and server in that order, since
 * the state itself may live on.
 */
#include "app/services/hub/device_hub.h"

#include "app/services/hub/cable_road.h"
#include "app/services/hub/internal/hub_steps.h"
#include "app/services/connect/device_uses.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan {

DeviceHub::DeviceHub(SettingsStore& settings, KnownDevices& known, DeviceUses& uses,
                                               TransferCenter* transfers, HubOptions options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<HubState>(settings, known, uses, transfers, std::move(options))) {
    // Both callbacks capture this object while the state can outlive it, so the destructor has to
    // clear them.
    m_state->onRevision = [this] { emit revisionChanged(m_state->revision); };
    m_state->onBack = [this](const QString& name) { emit cameBack(name); };
    // The links are built from the shared pointer itself, so this can only happen once m_state is
    // set.
    m_state->links = hub::linksOf(m_state);
}

DeviceHub::~DeviceHub() {
    const std::shared_ptr<HubState> s = m_state;
    // Set before anything is torn down, so that code resumed or called by the steps below already
    // sees the hub as gone; wayBackTo and the timer in showBack check it.
    s->dropped = true;
    s->onRevision = {};
    s->onBack = {};
    // Emitted while clients, server and beacon are still in place, so slots connected directly run
    // before the teardown.
    emit closing();
    // Timers stop with their owner; the clients go quietly, and the server and beacon close.
    s->timerOwner.reset();
    // These plain pointers would dangle once their owner is reset.
    s->retryTimer = s->pollTimer = s->awayTimer = s->autoTimer = nullptr;
    // A client is dropped here even while a task still holds it (a poll waiting for its answer,
    // say): once the program ends nothing resumes such a task, and the client's connections
    // would go on on their own thread while the program's statics are destroyed around them.
    // The calls cut here may resume at once, so the list is let go of first.
    const QList<HubClient> clients = std::exchange(s->clients, {});
    for (const HubClient& entry : clients) {
        // The handlers are taken off before close, so that closing a client cannot report back
        // into a hub that is going.
        entry.client->setOnAccessChanged({});
        entry.client->setOnFeaturesChanged({});
        entry.client->close();
        entry.client->drop();
    }
    // The list holds weak pointers, so a client whose pairing or goodbye has already released it
    // is skipped.
    for (const std::weak_ptr<SecurePeerClient>& held : std::exchange(s->passing, {}))
        if (const std::shared_ptr<SecurePeerClient> client = held.lock())
            client->drop();
    s->discovery->stop();
    // The state outlives this service while its tasks run (a poll waiting for its answer, say),
    // but the cable messenger the options lent is only sure to be there until now.
    if (s->cables)
        s->cables->close();
    // The hub may go without ever having made a server, in which case there is nothing to close.
    if (s->server) {
        s->server->state()->close();
        s->server->state()->silence();
    }
}

HubHooks& DeviceHub::hooks() {
    return m_state->hooks;
}

void DeviceHub::setRoot(QString root) {
    m_state->root = std::move(root);
}

std::optional<QString> DeviceHub::root() const {
    return m_state->root;
}

Task<void> DeviceHub::startNearby() {
    return hub::startNearby(m_state);
}

Task<void> DeviceHub::stopNearby() {
    return hub::stopNearby(m_state);
}

Task<void> DeviceHub::startWindowless() {
    // The coroutine keeps its own share of the state and does not touch the hub after this, so the
    // hub may go while it waits.
    const std::shared_ptr<HubState> s = m_state;
    // Read first, because the check below depends on the value this refreshes.
    hub::readBackground(*s);
    if (!s->background)
        co_return;
    co_await hub::startNearby(s);
}

Task<void> DeviceHub::setVisible(bool visible) {
    return hub::setVisible(m_state, visible);
}

bool DeviceHub::visible() const {
    return m_state->visible;
}

bool DeviceHub::nearbyOn() const {
    return m_state->nearbyOn;
}

bool DeviceHub::background() const {
    return m_state->background;
}

Task<QString> DeviceHub::deviceName() {
    return hub::deviceName(m_state);
}

Task<SecurePeerService*> DeviceHub::runningServer() {
    return hub::runningServer(m_state);
}

SecurePeerService* DeviceHub::server() const {
    // Null until a server has been made; runningServer is the call that starts one.
    return m_state->server.get();
}

PeerDiscovery& DeviceHub::discovery() const {
    return *m_state->discovery;
}

bool DeviceHub::isOpen(const SecurePeerClient* client) const {
    return m_state->find(client) != nullptr;
}

int DeviceHub::revision() const {
    return m_state->revision;
}

void DeviceHub::touch() {
    m_state->touch();
}

void DeviceHub::addClient(std::shared_ptr<SecurePeerClient> client, QString name) {
    hub::addClient(m_state, std::move(client), std::move(name));
}

void DeviceHub::removeClient(const SecurePeerClient* client, bool tell) {
    hub::removeClient(m_state, client, tell);
}

QList<std::shared_ptr<SecurePeerClient>> DeviceHub::clients() const {
    return m_state->clientList();
}

QList<ConnectedDevice> DeviceHub::devices() const {
    return hub::devices(*m_state);
}

PeerHealth DeviceHub::healthOf(const SecurePeerClient* client) const {
    const HubClient* entry = m_state->find(client);
    // A client that is not in the hub's list counts as online, so asking about an unknown one
    // raises no trouble; isOpen tells whether it is listed.
    return entry ? entry->health : PeerHealth::online;
}

QList<LostDevice> DeviceHub::lost() const {
    return m_state->lost;
}

void DeviceHub::forgetLost(const LostDevice& gone) {
    // Fingerprint and name must both match, so an entry with the same fingerprint under another
    // name stays. The revision rises even when nothing was removed.
    m_state->lost.removeIf(
        [&](const LostDevice& lost) { return lost.fingerprint == gone.fingerprint && lost.name == gone.name; });
    m_state->touch();
}

bool DeviceHub::isAway(const QString& sessionKey) const {
    return m_state->away.contains(sessionKey);
}

void DeviceHub::retryNow(const SecurePeerClient* client) {
    hub::retryNow(m_state, client);
}

void DeviceHub::retryAll() {
    // Walks a copy of the list, so the loop stays valid if a retry changes the hub's clients. A
    // client whose poll is already under way is left to it.
    for (const HubClient& entry : QList<HubClient>(m_state->clients))
        if (entry.health == PeerHealth::reconnecting && !entry.polling)
            hub::retryNow(m_state, entry.client.get());
    hub::retryAuto(m_state);
}

void DeviceHub::disconnect(const ConnectedDevice& device) {
    hub::disconnect(m_state, device);
}

void DeviceHub::endAll() {
    hub::endAll(m_state);
}

Task<void> DeviceHub::leaveAll(std::chrono::milliseconds settle) {
    return hub::leaveAll(m_state, settle);
}

void DeviceHub::addFeatures(PeerFeatureMaker make) {
    m_state->makers.append(std::move(make));
}

void DeviceHub::takeEvents(QString kind, PolledEventTaker taker) {
    m_state->eventTakers.insert(std::move(kind), std::move(taker));
}

void DeviceHub::rideCable(std::shared_ptr<CableRoad> road) {
    m_state->cables = std::move(road);
}

void DeviceHub::pairWith(std::shared_ptr<HubPairer> pairer) {
    m_state->pairer = std::move(pairer);
}

void DeviceHub::holdPassing(const std::shared_ptr<SecurePeerClient>& client) {
    m_state->holdPassing(client);
}

Task<void> DeviceHub::join(std::shared_ptr<SecurePeerClient> client, QString name, bool pairedHere) {
    const std::shared_ptr<HubState> s = m_state;
    // The client is listed before the first wait, so the hub already shows it while it is being
    // remembered. Client and name are copied here because rememberClient needs them again.
    hub::addClient(s, client, name);
    if (pairedHere)
        s->pairedBack.insert(client->fingerprint().toLower());
    hub::rememberFeatures(*s, *client);
    co_await hub::rememberClient(s, client, name);
}

const SecurePeerClientOptions& DeviceHub::clientOptions() const {
    return m_state->options.client;
}

std::optional<int> DeviceHub::cablePortFor(const QString& fingerprint) const {
    // No cable road and a phone that is not on the road give the same empty answer.
    return m_state->cables ? m_state->cables->portFor(fingerprint) : std::nullopt;
}

void DeviceHub::retryAuto() {
    hub::retryAuto(m_state);
}

std::optional<QString> DeviceHub::nameOf(const SecurePeerClient* client) const {
    const HubClient* entry = m_state->find(client);
    // An empty optional means the client is not the hub's, which differs from a listed client with
    // an empty name.
    return entry ? std::optional(entry->name) : std::nullopt;
}

QString DeviceHub::idOf(const SecurePeerClient& client) {
    return HubState::idOf(client);
}

bool DeviceHub::remembers(const std::optional<QString>& id) const {
    return m_state->known.byId(id).has_value();
}

QSet<QString> DeviceHub::usesOf(const QString& id) const {
    return m_state->uses.of(id);
}

SettingsStore& DeviceHub::settings() const {
    return m_state->settings;
}

KnownDevices& DeviceHub::knownDevices() const {
    return m_state->known;
}

std::shared_ptr<PeerLinks> DeviceHub::links() const {
    return m_state->links;
}

QString DeviceHub::receivedFolder() const {
    // A running server's own folder wins over the one in the options, since the two can differ
    // once the server is made.
    if (m_state->server)
        return m_state->server->state()->receivedFolder();
    return m_state->options.server.receivedFolder;
}

bool DeviceHub::isTrusted(const ConnectedDevice& device) const {
    return hub::isTrusted(*m_state, device);
}

Task<void> DeviceHub::setAccess(ConnectedDevice device, PeerPermission permission) {
    return hub::setAccess(m_state, std::move(device), permission);
}

Task<bool> DeviceHub::setTrusted(ConnectedDevice device, bool always) {
    return hub::setTrusted(m_state, std::move(device), always);
}

QSet<QString> DeviceHub::featuresOf(const SecurePeerClient& client) const {
    QSet<QString> features = client.peerFeatures();
    // The two sets are joined: a client announcing {a} now and remembered with {a, b} yields {a,
    // b}. For a client outside the list, or one not remembered, the current features stand alone.
    if (const HubClient* entry = m_state->find(&client); entry && entry->remembered)
        features.unite(entry->remembered->first);
    return features;
}

std::optional<std::shared_ptr<SecurePeerClient>> DeviceHub::wayBackTo(const QString& fingerprint) const {
    const std::shared_ptr<HubState>& s = m_state;
    // After the hub has gone the answer is "nothing", not "none yet", so a caller does not wait
    // for a connection that will not come.
    if (s->dropped)
        return std::nullopt;
    for (const HubClient& entry : s->clients) {
        // Only the client's side is put in lower case, so `fingerprint` has to arrive in lower
        // case already. An open client is returned even if its fingerprint is in autoSkip, because
        // that list is looked at afterwards.
        if (entry.client->fingerprint().toLower() == fingerprint && !entry.client->closed())
            return entry.client;
    }
    if (s->autoSkip.contains(fingerprint))
        return std::nullopt;
    // A filled optional holding a null pointer: the caller may keep waiting, and must test the
    // pointer as well as the optional.
    return std::shared_ptr<SecurePeerClient>();
}

} // namespace parvolan
