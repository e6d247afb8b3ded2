// The hub's alerts: which devices' links need the owner's eye, and hiding them.

#include "app/services/hub/internal/hub_steps.h"

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QTimer>

namespace parvolan::hub {

// Builds at most one alert per device name by walking the kinds in order: lost, reconnecting,
// away, back. The first kind to claim a name puts it in `used`, so a device that is both lost and
// away shows as lost.
QList<PeerAlert> alerts(const HubState& s) {
    QList<PeerAlert> list;
    // Names that already have an alert or must not get one (their page covers them).
    QSet<QString> used;
    QSet<QString> covered;
    for (const QString& fingerprint : s.covers)
        covered.insert(fingerprint.toLower());
    // Covers are given as fingerprints but turned into names here, because back alerts carry only
    // a name and away sessions are compared by name.
    for (const HubClient& entry : s.clients)
        if (covered.contains(entry.client->fingerprint().toLower()))
            used.insert(entry.name);
    for (const LostDevice& lost : s.lost)
        if (covered.contains(lost.fingerprint.toLower()))
            used.insert(lost.name);

    for (const LostDevice& lost : s.lost) {
        if (used.contains(lost.name))
            continue;
        used.insert(lost.name);
        list.append(PeerAlert{PeerAlertKind::lost, lost.name, lost.fingerprint.toLower(), nullptr, lost});
    }
    for (const HubClient& entry : s.clients) {
        if (entry.health != PeerHealth::reconnecting || entry.dismissed || used.contains(entry.name))
            continue;
        used.insert(entry.name);
        list.append(PeerAlert{PeerAlertKind::reconnecting, entry.name, entry.client->fingerprint().toLower(), entry.client, {}});
    }
    if (s.serverRunning()) {
        const PeerSessions& sessions = s.server->sessions();
        // Ids of devices with at least one session still calling in. If a device has session t1
        // away and a newer t2 active, its id is in `live` and t1 raises no alert. A session
        // without an id cannot be matched this way.
        QSet<QString> live;
        for (const QString& token : sessions.tokens())
            if (const PeerSession* session = sessions.find(token); session && !s.away.contains(token) && session->deviceId)
                live.insert(*session->deviceId);
        for (const QString& token : sessions.tokens()) {
            const PeerSession* session = sessions.find(token);
            if (!session || !s.away.contains(token) || s.awayDismissed.contains(token))
                continue;
            if ((session->deviceId && live.contains(*session->deviceId)) || used.contains(session->name))
                continue;
            used.insert(session->name);
            // The field that holds a fingerprint for lost and reconnecting devices holds the
            // device id here, or an empty string if the session has none.
            list.append(PeerAlert{PeerAlertKind::away, session->name, session->deviceId.value_or(QString()), nullptr, {}});
        }
    }
    for (const auto& [name, timer] : s.backTimers) {
        if (used.contains(name))
            continue;
        used.insert(name);
        list.append(PeerAlert{PeerAlertKind::back, name, QString(), nullptr, {}});
    }
    return list;
}

namespace {

// Marks every away session of that name as dismissed but leaves it in `away`, so the device still
// counts as away and just its alert is hidden.
void hideAway(HubState& s, const QString& name) {
    if (!s.serverRunning())
        return;
    for (const QString& token : s.away)
        if (const PeerSession* session = s.server->sessions().find(token); session && session->name == name)
            s.awayDismissed.insert(token);
}

void dropBack(HubState& s, const QString& name) {
    s.backTimers.removeIf([&](const std::pair<QString, QTimer*>& back) {
        if (back.first != name)
            return false;
        back.second->stop();
        // Deleted later, not at once, because this also runs from the timer's own timeout handler.
        back.second->deleteLater();
        return true;
    });
}

} // namespace

void dismiss(Ptr s, const PeerAlert& alert) {
    switch (alert.kind) {
    case PeerAlertKind::reconnecting:
        // The client may have left the hub since the alert was built; then there is nothing to
        // mark.
        if (HubClient* entry = s->find(alert.client.get()))
            entry->dismissed = true;
        break;
    case PeerAlertKind::lost:
        s->lost.removeIf([&](const LostDevice& lost) {
            return alert.lost && lost.fingerprint == alert.lost->fingerprint && lost.name == alert.lost->name;
        });
        // With the lost entry gone, an away session of the same name would otherwise take its
        // place as the next alert.
        hideAway(*s, alert.name);
        break;
    case PeerAlertKind::away:
        hideAway(*s, alert.name);
        break;
    case PeerAlertKind::back:
        dropBack(*s, alert.name);
        break;
    }
    s->touch();
}

void showBack(Ptr s, const QString& name) {
    if (name.isEmpty())
        return;
    // Replaces an earlier notice for this name, so there is one timer per name and the display
    // time starts over.
    dropBack(*s, name);
    auto* timer = new QTimer(s->timerOwner.get());
    timer->setSingleShot(true);
    // The state owns the timer through timerOwner, so a shared pointer in the handler would keep
    // both alive in a circle.
    const std::weak_ptr<HubState> weak = s;
    QObject::connect(timer, &QTimer::timeout, s->timerOwner.get(), [weak, name] {
        const Ptr state = weak.lock();
        if (!state || state->dropped)
            return;
        dropBack(*state, name);
        state->touch();
    });
    timer->start(s->options.backFor);
    s->backTimers.append({name, timer});
}

} // namespace parvolan::hub
