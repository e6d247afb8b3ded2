/*
 * Connects a hub of device links to a VelkCurtainMachine for one fingerprint and shows the result
 * to QML. A hub change runs evaluate, which turns the hub's view into a reading for the machine;
 * the machine's callback then emits changed and updates the cover held at the hub. The cover is
 * registered under this object, so it has to be withdrawn when the hub is replaced or the object
 * is destroyed.
 */
#include "app/presentation/devices/velk_peer_curtain.h"

#include "app/presentation/devices/devices_context.h"

namespace parvolan {

namespace {
// How long the busy state lasts after a retry, whatever the retry achieves.
constexpr int kRetrySpinMs = 1400;
}

VelkPeerCurtainState::VelkPeerCurtainState(QObject* parent)
    : QObject(parent), m_machine(std::make_unique<QtKitTimer>(), std::make_unique<QtKitTimer>()) {
    m_machine.onChanged = [this] {
        emit changed();
        syncCover();
    };
    m_machine.onRestored = [this] { emit restored(); };
    setLinks(DevicesContext::current().links);
}

// The callback is cleared before the cover is withdrawn, so a state change arriving during that
// call cannot run syncCover and put the cover back.
VelkPeerCurtainState::~VelkPeerCurtainState() {
    m_machine.onChanged = nullptr;
    if (m_links)
        m_links->cover(this, std::nullopt);
}

// The old hub must lose the cover before the pointer is replaced; afterwards nothing here could
// reach it.
void VelkPeerCurtainState::setLinks(DeviceLinks* links) {
    disconnect(m_watch);
    if (m_links)
        m_links->cover(this, std::nullopt);
    m_links = links;
    if (links)
        m_watch = connect(links, &DeviceLinks::changed, this, &VelkPeerCurtainState::evaluate);
    evaluate();
}

// Kept in lower case, so a change of case alone counts as no change. The state is evaluated before
// the signal, so readers get the new device's trouble.
void VelkPeerCurtainState::setFingerprint(const QString& fingerprint) {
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

void VelkPeerCurtainState::evaluate() {
    if (!m_links || m_fingerprint.isEmpty())
        return;
    // The hub's changes include the start and end of a reconnection's pairing.
    if (reconnectBusy() != m_shownReconnectBusy) {
        m_shownReconnectBusy = reconnectBusy();
        emit changed();
    }
    // An open link wins; the lost list is searched only without one.
    const std::optional<OpenLink> open = m_links->openLink(m_fingerprint);
    VelkCurtainMachine::Reading reading;
    reading.open = open.has_value();
    if (open) {
        reading.reconnecting = open->reconnecting;
        reading.name = open->name;
    } else {
        for (const LostDevice& lost : m_links->lost())
            if (lost.fingerprint.toLower() == m_fingerprint) {
                reading.lost = lost;
                reading.name = lost.name;
                break;
            }
    }
    // Saved because evaluate overwrites it. The machine reports a restored link only on entering
    // "back", which it cannot do from gone or lost, so the signal below is not sent twice.
    const VelkTrouble before = m_machine.trouble();
    m_machine.evaluate(reading);
    // The device came back under a new link after this one ended (it restarted, or was
    // connected again): the curtain just hides, and the page still reads its folder afresh
    // from the new link, or it would keep showing the ended one.
    if ((before == VelkTrouble::gone || before == VelkTrouble::lost) && reading.open && !reading.reconnecting)
        emit restored();
}

// The cover also stays during "back", until the machine's fade ends.
void VelkPeerCurtainState::syncCover() {
    if (!m_links)
        return;
    if (m_onScreen && m_machine.shown())
        m_links->cover(this, m_fingerprint);
    else
        m_links->cover(this, std::nullopt);
}

QString VelkPeerCurtainState::trouble() const {
    // Indexed by the enum's value, so the order must match VelkTrouble.
    static const char* const names[] = {"none", "reconnecting", "lost", "gone", "back"};
    return QString::fromLatin1(names[int(m_machine.trouble())]);
}

QString VelkPeerCurtainState::elapsed() const {
    return m_machine.seconds() ? VelkCurtainMachine::elapsedText(*m_machine.seconds()) : QString();
}

// Needs an open link, which a device still reconnecting has. Further calls are ignored until the
// timer clears the flag.
void VelkPeerCurtainState::retry() {
    if (m_retryBusy || !m_links || !m_links->openLink(m_fingerprint))
        return;
    m_retryBusy = true;
    m_links->retryNow(m_fingerprint);
    m_retryTimer.start(kRetrySpinMs, [this] {
        m_retryBusy = false;
        emit changed();
    });
    emit changed();
}

// Uses the last lost record the machine kept, so it still works after the hub has dropped that
// record.
void VelkPeerCurtainState::reconnect() {
    if (m_links && m_machine.lastLost())
        m_links->reconnect(*m_machine.lastLost());
}

} // namespace parvolan
