/*
 * Turns the hub's view of device links into what the user sees, in two separate ways.
 * VelkHealthCards matches each new list of alerts against the cards already there, and
 * VelkPeerHealthModel exposes those cards as rows and passes the user's actions back to the hub.
 * VelkCurtainMachine follows a single device through its readings and two timers, and reports
 * through callbacks. A card whose alert ended stays in the list, marked as leaving, until the view
 * calls left.
 */
#include "app/presentation/devices/velk_peer_health.h"

#include "app/presentation/devices/devices_context.h"

namespace parvolan {

VelkHealthText VelkHealthText::of(PeerAlertKind kind, const QString& name) {
    switch (kind) {
    case PeerAlertKind::reconnecting:
        return {QObject::tr("Reconnecting to %1").arg(name), QObject::tr("Trying again on its own"),
                QStringLiteral("warning")};
    case PeerAlertKind::lost:
        return {QObject::tr("%1 disconnected").arg(name), QObject::tr("The connection ended"),
                QStringLiteral("danger")};
    case PeerAlertKind::away:
        return {QObject::tr("%1 is not connected").arg(name), QObject::tr("Its access stays until it ends"),
                QStringLiteral("textSecondary")};
    case PeerAlertKind::back:
        return {QObject::tr("%1 is back").arg(name), QObject::tr("Connected again"), QStringLiteral("success")};
    }
    return {};
}

namespace {

// The same device: by its key when both alerts carry one, else by name.
bool sameDevice(const DeviceAlert& a, const DeviceAlert& b) {
    if (!a.key.isEmpty() && !b.key.isEmpty())
        return a.key == b.key;
    return a.name == b.name;
}

} // namespace

// Builds the new list in alert order, reusing a matching card with its id or making one with a
// fresh id, then puts the unmatched old cards back as leaving. The limit applies to alerts, so
// leaving cards can make the list longer than kShown.
bool VelkHealthCards::sync(const QList<DeviceAlert>& alerts) {
    const QList<DeviceAlert> shown = alerts.mid(0, kShown);
    QList<Entry> next;
    QList<bool> kept(m_entries.size(), false);
    for (const DeviceAlert& alert : shown) {
        qsizetype found = -1;
        // A card already kept is skipped, so two alerts that look like the same device do not
        // share one card.
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (!kept[i] && sameDevice(m_entries[i].alert, alert)) {
                found = i;
                break;
            }
        if (found < 0) {
            next.append({m_nextId++, alert, false});
            continue;
        }
        kept[found] = true;
        Entry entry = m_entries[found];
        entry.alert = alert;
        // A card that was leaving is revived here under its old id, so a late drop for that id no
        // longer removes it.
        entry.leaving = false;
        next.append(entry);
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (kept[i])
            continue;
        Entry entry = m_entries[i];
        entry.leaving = true;
        // Goes back to its old index, or to the end if the list is now shorter. With cards A, B, C
        // and alerts for A and C, the new list is A, C, and B returns at index 1. Going upwards
        // keeps the earlier insertions in place.
        next.insert(std::min(i, next.size()), entry);
    }
    // With six alerts, four are shown and two are counted as hidden.
    const int hidden = int(std::max<qsizetype>(0, alerts.size() - shown.size()));
    bool changed = hidden != m_hidden || next.size() != m_entries.size();
    for (qsizetype i = 0; !changed && i < next.size(); ++i)
        changed = next[i].id != m_entries[i].id || next[i].leaving != m_entries[i].leaving ||
                  !(next[i].alert == m_entries[i].alert);
    m_entries = next;
    m_hidden = hidden;
    return changed;
}

bool VelkHealthCards::drop(int id) {
    return m_entries.removeIf([id](const Entry& entry) { return entry.id == id && entry.leaving; }) > 0;
}

bool VelkHealthCards::remove(int id) {
    return m_entries.removeIf([id](const Entry& entry) { return entry.id == id; }) > 0;
}

// The pointer leads into m_entries and is good only until the next sync, drop or remove.
const VelkHealthCards::Entry* VelkHealthCards::find(int id) const {
    for (const Entry& entry : m_entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

VelkCurtainMachine::VelkCurtainMachine(std::unique_ptr<KitTimer> tick, std::unique_ptr<KitTimer> fade)
    : m_tick(std::move(tick)), m_fade(std::move(fade)) {}

// Works out the next state from the reading and the current state, and touches timers and
// callbacks only when the state changes. An equal reading therefore neither restarts the count of
// seconds nor prolongs the fade.
void VelkCurtainMachine::evaluate(const Reading& reading) {
    if (reading.open)
        m_seenOpen = true;
    // An absent or empty name keeps the last one, so the curtain still has a name after the link
    // is gone.
    if (reading.name && !reading.name->isEmpty())
        m_name = *reading.name;
    const std::optional<LostDevice> lost = reading.open ? std::nullopt : reading.lost;
    // Kept after the reading no longer carries it, so a reconnect can still use it.
    if (lost)
        m_lastLost = lost;

    // The order decides: a lost record first, then a missing link, then reconnecting. A device
    // that was never open stays at none, not gone. "Back" follows only reconnecting or itself, so
    // an open link straight after lost or gone gives none.
    VelkTrouble next = VelkTrouble::none;
    if (lost)
        next = VelkTrouble::lost;
    else if (!reading.open)
        next = m_seenOpen ? VelkTrouble::gone : VelkTrouble::none;
    else if (reading.reconnecting)
        next = VelkTrouble::reconnecting;
    else if (m_trouble == VelkTrouble::reconnecting || m_trouble == VelkTrouble::back)
        next = VelkTrouble::back;
    if (next == m_trouble)
        return;
    const VelkTrouble previous = m_trouble;
    m_trouble = next;
    // Both timers stop before the new state starts its own, so no tick or fade of the old state
    // runs on.
    m_tick->stop();
    m_fade->stop();
    switch (next) {
    case VelkTrouble::reconnecting:
        // A link that drops again during "back" continues its count: after 12 seconds and a brief
        // return, it goes on from 12. From other states it starts at 0.
        if (previous != VelkTrouble::back || !m_seconds)
            m_seconds = 0;
        m_tick->start(1000, [this] { everySecond(); });
        break;
    case VelkTrouble::back:
        if (onRestored)
            onRestored();
        // After kBackFadeMs the state goes to none by itself, without a new reading; the check
        // leaves any other state alone.
        m_fade->start(kBackFadeMs, [this] {
            if (m_trouble != VelkTrouble::back)
                return;
            m_trouble = VelkTrouble::none;
            changed();
        });
        break;
    case VelkTrouble::lost:
    case VelkTrouble::gone:
    case VelkTrouble::none:
        break;
    }
    changed();
}

// Starts the timer again for each second; evaluate ends the chain by stopping it.
void VelkCurtainMachine::everySecond() {
    m_seconds = m_seconds.value_or(0) + 1;
    m_tick->start(1000, [this] { everySecond(); });
    changed();
}

void VelkCurtainMachine::changed() {
    if (onChanged)
        onChanged();
}

QString VelkCurtainMachine::elapsedText(int seconds) {
    if (seconds < 60)
        return QObject::tr("Trying for %1s").arg(seconds);
    // Seconds are padded to two digits, so 125 gives "2m 05s".
    return QObject::tr("Trying for %1m %2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

VelkPeerHealthModel::VelkPeerHealthModel(QObject* parent) : QAbstractListModel(parent) {
    setLinks(DevicesContext::current().links);
}

// The old connection is cut first so a former hub cannot trigger refresh. Without a hub the alerts
// count as empty, and the existing cards begin to leave.
void VelkPeerHealthModel::setLinks(DeviceLinks* links) {
    disconnect(m_watch);
    m_links = links;
    if (m_links)
        m_watch = connect(m_links, &DeviceLinks::changed, this, &VelkPeerHealthModel::refresh);
    refresh();
}

// The reset happens whatever sync returns. That also renews BusyRole, which is read from the hub
// and is not among the things sync compares.
void VelkPeerHealthModel::refresh() {
    const int hidden = m_cards.hidden();
    beginResetModel();
    m_cards.sync(m_links ? m_links->alerts() : QList<DeviceAlert>());
    endResetModel();
    if (hidden != m_cards.hidden())
        emit hiddenChanged();
}

int VelkPeerHealthModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_cards.entries().size());
}

QVariant VelkPeerHealthModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_cards.entries().size())
        return {};
    const VelkHealthCards::Entry& entry = m_cards.entries()[index.row()];
    // Indexed by the alert's kind, so the order must match PeerAlertKind.
    static const char* const kinds[] = {"reconnecting", "lost", "away", "back"};
    const VelkHealthText text = VelkHealthText::of(entry.alert.kind, entry.alert.name);
    switch (role) {
    case KindRole: return QString::fromLatin1(kinds[int(entry.alert.kind)]);
    case NameRole: return entry.alert.name;
    case TitleRole: return text.title;
    case SubtitleRole: return text.subtitle;
    case ToneRole: return text.tone;
    case LeavingRole: return entry.leaving;
    // A card can be swiped away when its device is lost or away, but not while it is reconnecting,
    // back or already leaving.
    case SwipeableRole:
        return !entry.leaving && (entry.alert.kind == PeerAlertKind::lost || entry.alert.kind == PeerAlertKind::away);
    case EntryRole: return entry.id;
    case BusyRole:
        return m_links && entry.alert.kind == PeerAlertKind::lost && entry.alert.lost &&
               m_links->isReconnecting(entry.alert.lost->fingerprint);
    default: return {};
    }
}

QHash<int, QByteArray> VelkPeerHealthModel::roleNames() const {
    return {{KindRole, "kind"},   {NameRole, "name"},       {TitleRole, "title"},         {SubtitleRole, "subtitle"},
            {ToneRole, "tone"},   {LeavingRole, "leaving"}, {SwipeableRole, "swipeable"}, {EntryRole, "entry"},
            {BusyRole, "busy"}};
}

// The id comes from the view and may be out of date; an unknown id, or a card in another state,
// does nothing.
void VelkPeerHealthModel::retry(int entry) {
    const VelkHealthCards::Entry* found = m_cards.find(entry);
    if (m_links && found && found->alert.kind == PeerAlertKind::reconnecting)
        m_links->retryNow(found->alert.key);
}

// Leaves the card in place: it goes once the hub's alerts no longer contain it.
void VelkPeerHealthModel::dismiss(int entry) {
    const VelkHealthCards::Entry* found = m_cards.find(entry);
    if (m_links && found)
        m_links->dismiss(found->alert);
}

void VelkPeerHealthModel::swiped(int entry) {
    const VelkHealthCards::Entry* found = m_cards.find(entry);
    if (!found)
        return;
    // Copied because removing the card makes found invalid. The card is removed before the hub is
    // told, so a refresh caused by dismiss no longer finds it and does not bring it back as a
    // leaving card.
    const DeviceAlert alert = found->alert;
    beginResetModel();
    m_cards.remove(entry);
    endResetModel();
    if (m_links)
        m_links->dismiss(alert);
}

void VelkPeerHealthModel::reconnect(int entry) {
    const VelkHealthCards::Entry* found = m_cards.find(entry);
    if (m_links && found && found->alert.lost)
        m_links->reconnect(*found->alert.lost);
}

// Goes through drop, so a card revived during its animation stays.
void VelkPeerHealthModel::left(int entry) {
    beginResetModel();
    m_cards.drop(entry);
    endResetModel();
}

} // namespace parvolan
