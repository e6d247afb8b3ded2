/*
 * Works out which devices need the owner's look, anew on each call of alerts(), from the hub's
 * links, its lost entries and the sessions of its running server. Kept here are only the covers,
 * the dismissals and the timed "back" names, which filter or extend that list. Names tie the
 * sources together: once a name is used, later sources add nothing for it. What the owner does
 * changes this state and emits changed(), while a new hub revision first drops the dismissals that
 * no longer apply.
 */
#include "app/services/device_alerts/device_alerts.h"

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QTimer>

#include <algorithm>

namespace parvolan {

namespace {

// The sessions of the hub's running server; none while it does not run.
const PeerSessions* runningSessions(const DeviceHub& hub) {
    const SecurePeerService* server = hub.server();
    return server && server->running() ? &server->sessions() : nullptr;
}

} // namespace

DeviceAlerts::DeviceAlerts(DeviceHub& hub, std::chrono::milliseconds backFor, QObject* parent)
    : QObject(parent)
    , m_hub(hub)
    , m_backFor(backFor) {
    connect(&hub, &DeviceHub::cameBack, this, &DeviceAlerts::showBack);
    // Connected before the views are, so they read the alerts with the dismissals already renewed.
    connect(&hub, &DeviceHub::revisionChanged, this, &DeviceAlerts::forgetDismissals);
}

DeviceAlerts::~DeviceAlerts() = default;

QList<DeviceAlert> DeviceAlerts::alerts() const {
    QList<DeviceAlert> list;
    const QList<std::shared_ptr<SecurePeerClient>> links = m_hub.clients();
    const QList<LostDevice> lost = m_hub.lost();
    // Names that already have an alert or must not get one (their page covers them).
    QSet<QString> used;
    QSet<QString> covered;
    // Fingerprints are compared in lower case throughout, since the covers keep them as they were
    // given.
    for (const QString& fingerprint : m_covers)
        covered.insert(fingerprint.toLower());
    // Covered devices are marked as used by name, because away and back alerts are matched by name
    // and have no fingerprint to compare.
    for (const std::shared_ptr<SecurePeerClient>& link : links)
        if (covered.contains(link->fingerprint().toLower()))
            used.insert(m_hub.nameOf(link.get()).value_or(QString()));
    for (const LostDevice& gone : lost)
        if (covered.contains(gone.fingerprint.toLower()))
            used.insert(gone.name);

    // Lost entries go first, so a device with both a lost entry and a reconnecting link shows as
    // lost only. Of two lost entries with one name the first wins.
    for (const LostDevice& gone : lost) {
        if (used.contains(gone.name))
            continue;
        used.insert(gone.name);
        list.append(DeviceAlert{PeerAlertKind::lost, gone.name, gone.fingerprint.toLower(), gone});
    }
    for (const std::shared_ptr<SecurePeerClient>& link : links) {
        const QString name = m_hub.nameOf(link.get()).value_or(QString());
        // A link that is gone locks to null and so matches none of the links listed now.
        const bool dismissed =
            std::any_of(m_dismissedLinks.begin(), m_dismissedLinks.end(),
                        [&](const std::weak_ptr<SecurePeerClient>& held) { return held.lock() == link; });
        if (m_hub.healthOf(link.get()) != PeerHealth::reconnecting || dismissed || used.contains(name))
            continue;
        used.insert(name);
        list.append(DeviceAlert{PeerAlertKind::reconnecting, name, link->fingerprint().toLower(), {}});
    }
    if (const PeerSessions* sessions = runningSessions(m_hub)) {
        // A device with a session that still calls in is not away, whatever its older sessions say.
        QSet<QString> live;
        // Collected in a pass of its own, because a live session may come after an away one. With
        // sessions 1 (away) and 2 (calling in) of the same device id, session 1 gives no alert. A
        // session without a device id can't vouch for another.
        for (const QString& token : sessions->tokens())
            if (const PeerSession* session = sessions->find(token);
                session && !m_hub.isAway(token) && session->deviceId)
                live.insert(*session->deviceId);
        for (const QString& token : sessions->tokens()) {
            const PeerSession* session = sessions->find(token);
            if (!session || !m_hub.isAway(token) || m_dismissedAway.contains(token))
                continue;
            if ((session->deviceId && live.contains(*session->deviceId)) || used.contains(session->name))
                continue;
            used.insert(session->name);
            list.append(
                DeviceAlert{PeerAlertKind::away, session->name, session->deviceId.value_or(QString()), {}});
        }
    }
    // Last in line, so a device that drops again while its "back" timer still runs shows the newer
    // trouble instead.
    for (const auto& [name, timer] : m_back) {
        if (used.contains(name))
            continue;
        used.insert(name);
        list.append(DeviceAlert{PeerAlertKind::back, name, QString(), {}});
    }
    return list;
}

void DeviceAlerts::dismiss(const DeviceAlert& alert) {
    switch (alert.kind) {
    case PeerAlertKind::reconnecting:
        // The key of such an alert is already in lower case, so only the link's side is lowered.
        // Weak pointers are kept, so a dismissal doesn't hold the link alive.
        for (const std::shared_ptr<SecurePeerClient>& link : m_hub.clients())
            if (link->fingerprint().toLower() == alert.key)
                m_dismissedLinks.push_back(link);
        break;
    case PeerAlertKind::lost:
        // Hidden first: the hub's change tells the views, which must not see the device away meanwhile.
        hideAway(alert.name);
        if (alert.lost)
            m_hub.forgetLost(*alert.lost);
        break;
    case PeerAlertKind::away:
        hideAway(alert.name);
        break;
    case PeerAlertKind::back:
        dropBack(alert.name);
        break;
    }
    emit changed();
}

void DeviceAlerts::cover(const void* owner, std::optional<QString> fingerprint) {
    bool covers = false;
    if (!fingerprint) {
        covers = m_covers.remove(owner) > 0;
    } else {
        // A missing owner reads as a null string, which equals an empty fingerprint; the second
        // test tells a first cover with an empty one from no change.
        covers = m_covers.value(owner) != *fingerprint || !m_covers.contains(owner);
        m_covers.insert(owner, *fingerprint);
    }
    if (covers)
        emit changed();
}

void DeviceAlerts::showBack(const QString& name) {
    if (name.isEmpty())
        return;
    // Coming back again replaces the running timer, so the alert gets its full time once more and
    // the name moves to the end.
    dropBack(name);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, name] {
        dropBack(name);
        emit changed();
    });
    timer->start(m_backFor);
    m_back.append({name, timer});
}

void DeviceAlerts::hideAway(const QString& name) {
    const PeerSessions* sessions = runningSessions(m_hub);
    if (!sessions)
        return;
    // Takes in each away session of that name, not just the one shown, or an older session would
    // bring the alert straight back.
    for (const QString& token : sessions->tokens())
        if (const PeerSession* session = sessions->find(token);
            session && m_hub.isAway(token) && session->name == name)
            m_dismissedAway.insert(token);
}

void DeviceAlerts::dropBack(const QString& name) {
    m_back.removeIf([&](const std::pair<QString, QTimer*>& back) {
        if (back.first != name)
            return false;
        back.second->stop();
        // Deleted later because this also runs from the timer's own timeout, whose lambda holds
        // the `name` still in use here.
        back.second->deleteLater();
        return true;
    });
}

void DeviceAlerts::forgetDismissals() {
    // Once a link is no longer reconnecting its dismissal goes, so the next time it drops the
    // owner is told again.
    std::erase_if(m_dismissedLinks, [this](const std::weak_ptr<SecurePeerClient>& held) {
        const std::shared_ptr<SecurePeerClient> link = held.lock();
        return !link || m_hub.healthOf(link.get()) != PeerHealth::reconnecting;
    });
    m_dismissedAway.removeIf([this](const QString& token) { return !m_hub.isAway(token); });
}

} // namespace parvolan
