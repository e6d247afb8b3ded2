/*
 * Links one device, chosen by fingerprint, to a state machine that decides whether a curtain is
 * shown over it. Each hub revision and each new fingerprint produces a reading from the hub's open
 * clients and its list of lost devices, which goes to the machine. When the machine changes, its
 * callback notifies QML and tells the hub whether this object covers the device. Without a hub or
 * a fingerprint no reading is made.
 */
#include "app/presentation/connect/velk_peer_curtain.h"

#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

namespace {
// How long the retry counts as busy, whatever comes of it.
constexpr int kRetrySpinMs = 1400;
}

VelkPeerCurtainState::VelkPeerCurtainState(QObject* parent)
    : QObject(parent), m_machine(std::make_unique<QtKitTimer>(), std::make_unique<QtKitTimer>()) {
    m_machine.onChanged = [this] {
        emit changed();
        syncCover();
    };
    m_machine.onRestored = [this] { emit restored(); };
    setHub(ConnectedViewerService::instance());
}

VelkPeerCurtainState::~VelkPeerCurtainState() {
    // Cleared first, so the machine can no longer call back into an object that is being
    // destroyed.
    m_machine.onChanged = nullptr;
    if (m_hub)
        m_hub->cover(this, std::nullopt);
}

void VelkPeerCurtainState::setHub(ConnectedViewerService* hub) {
    disconnect(m_watch);
    // The cover is registered under this object's pointer, so it is withdrawn from the old hub
    // before that hub is forgotten.
    if (m_hub)
        m_hub->cover(this, std::nullopt);
    m_hub = hub;
    if (hub)
        m_watch = connect(hub, &ConnectedViewerService::revisionChanged, this, &VelkPeerCurtainState::evaluate);
    evaluate();
}

void VelkPeerCurtainState::setFingerprint(const QString& fingerprint) {
    // Fingerprints are kept and compared in lower case, so "AB12" after "ab12" is no change.
    if (fingerprint.toLower() == m_fingerprint)
        return;
    m_fingerprint = fingerprint.toLower();
    evaluate();
    emit changed();
}

void VelkPeerCurtainState::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    syncCover();
    emit changed();
}

std::shared_ptr<SecurePeerClient> VelkPeerCurtainState::client() const {
    if (!m_hub || m_fingerprint.isEmpty())
        return nullptr;
    for (const std::shared_ptr<SecurePeerClient>& client : m_hub->clients())
        if (client->fingerprint().toLower() == m_fingerprint)
            return client;
    return nullptr;
}

void VelkPeerCurtainState::evaluate() {
    if (!m_hub || m_fingerprint.isEmpty())
        return;
    const std::shared_ptr<SecurePeerClient> open = client();
    VelkCurtainMachine::Reading reading;
    reading.open = open != nullptr;
    // An open client takes precedence; the lost list is searched only when there is none.
    if (open) {
        reading.reconnecting = m_hub->healthOf(open.get()) == PeerHealth::reconnecting;
        reading.name = m_hub->nameOf(open.get());
    } else {
        for (const LostDevice& lost : m_hub->lost())
            if (lost.fingerprint.toLower() == m_fingerprint) {
                reading.lost = lost;
                reading.name = lost.name;
                break;
            }
    }
    m_machine.evaluate(reading);
}

void VelkPeerCurtainState::syncCover() {
    if (!m_hub)
        return;
    // Both are required: a shown curtain that is off screen does not cover the device.
    if (m_onScreen && m_machine.shown())
        m_hub->cover(this, m_fingerprint);
    else
        m_hub->cover(this, std::nullopt);
}

QString VelkPeerCurtainState::trouble() const {
    // The order must match the machine's trouble enum, whose integer value is the index.
    static const char* const names[] = {"none", "reconnecting", "lost", "gone", "back"};
    return QString::fromLatin1(names[int(m_machine.trouble())]);
}

QString VelkPeerCurtainState::elapsed() const {
    return m_machine.seconds() ? VelkCurtainMachine::elapsedText(*m_machine.seconds()) : QString();
}

void VelkPeerCurtainState::retry() {
    const std::shared_ptr<SecurePeerClient> open = client();
    // Retrying needs a client that is still open; a device already lost goes through reconnect()
    // instead.
    if (m_retryBusy || !m_hub || !open)
        return;
    m_retryBusy = true;
    m_hub->retryNow(open.get());
    m_retryTimer.start(kRetrySpinMs, [this] {
        m_retryBusy = false;
        emit changed();
    });
    emit changed();
}

void VelkPeerCurtainState::reconnect() {
    if (!m_hub || !m_machine.lastLost())
        return;
    // The first hook receives the lost device; the fallback only opens the connect view and is
    // told nothing about it.
    if (m_hub->hooks().onReconnect)
        m_hub->hooks().onReconnect(*m_machine.lastLost());
    else if (m_hub->hooks().onOpenConnect)
        m_hub->hooks().onOpenConnect();
}

} // namespace parvolan
