/*
 * Builds the rows of a panel from two lists, the devices heard now and the devices remembered, and
 * leaves out those already connected. Nothing is cached: entries, target and forget each go
 * through shown, which reads the source again and runs merge and then claims. Hub signals and a
 * repeating timer end in refresh, which just emits changed so that QML reads the properties anew.
 * Work that has to wait runs as detached coroutines, and these must not touch the model after it
 * is destroyed.
 */
#include "app/presentation/devices/velk_nearby_model.h"
#include "app/presentation/devices/velk_device_kind.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/devices/velk_device_access.h"
#include "app/presentation/connect_kit/velk_device_tone.h"
#include "app/presentation/devices/devices_context.h"
#include "app/services/connect/device_uses.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <QSet>

namespace parvolan {

namespace {

const QString kVelkNearbyModelTag = QStringLiteral("VelkNearby");

// Parameters are taken by value so the coroutine's frame owns them after the caller has returned.
// The hub is held by a QPointer and checked when the body starts; a hub that is gone by then, or
// null uses, makes this do nothing.
Task<void> forgetDevice(DeviceUses* uses, QPointer<DeviceLinks> links, QString id) {
    if (links && uses)
        co_await velkForgetDevice(*uses, *links, std::move(id));
}

// Each closure checks the QPointer on every call, so the source may outlive the hub. Without a hub
// the lists are empty and visible answers true, which keeps the panel from claiming that this
// computer is hidden.
VelkNearbySource linksSource(QPointer<DeviceLinks> links, DeviceUses* uses) {
    VelkNearbySource source;
    source.heard = [links] { return links ? links->heard() : QList<HeardDevice>(); };
    source.known = [links] { return links ? links->remembered() : QList<RememberedDevice>(); };
    source.connected = [links] { return links ? links->devices() : QList<LinkedDevice>(); };
    source.visible = [links] { return !links || links->visible(); };
    source.now = [] { return QDateTime::currentDateTime(); };
    source.forget = [uses, links](QString id) { return forgetDevice(uses, links, std::move(id)); };
    return source;
}

// A function-local static, so the setter and the default constructor share one value, created on
// first use.
std::optional<VelkNearbySource>& testSource() {
    static std::optional<VelkNearbySource> source;
    return source;
}

// The rule gets looser with each pass: id and fingerprint, then fingerprint alone, then id alone.
// The last one is open just to a remembered device without a stored fingerprint, so a device that
// merely repeats the id of one with a known certificate is not taken for it.
bool fits(int pass, const RememberedDevice& known, const HeardDevice& peer) {
    const bool sameId = known.id == peer.id;
    const bool sameFingerprint = known.fp && *known.fp == peer.fingerprint;
    switch (pass) {
    case 0:
        return sameId && sameFingerprint;
    case 1:
        return sameFingerprint;
    default:
        return !known.fp && sameId;
    }
}

// Picks the first free form and records it in taken. For id "a" and fingerprint "9f" the order is
// "a", "fp:9f", "a fp:9f", "a fp:9f#2", "a fp:9f#3" and so on.
QString heardKey(const HeardDevice& peer, QSet<QString>& taken) {
    const QString plain = peer.id;
    const QString byFingerprint = QStringLiteral("fp:") + peer.fingerprint;
    const QString both = peer.id + QStringLiteral(" fp:") + peer.fingerprint;
    QString key = both;
    for (const QString& form : {plain, byFingerprint})
        if (!taken.contains(form)) {
            key = form;
            break;
        }
    // Two bubbles under one key would be one bubble to the interface: number the rest.
    for (int n = 2; taken.contains(key); ++n)
        key = both + QLatin1Char('#') + QString::number(n);
    taken.insert(key);
    return key;
}

// The await can outlast the model, so alive is shared while model and override are raw pointers,
// the latter into the model itself. Both may be used only after the check of alive.
Task<void> showAgain(std::shared_ptr<bool> alive, VelkNearbyModel* model, bool* override) {
    try {
        if (DeviceLinks* links = DevicesContext::current().links)
            co_await links->setVisible(true);
    } catch (...) {
        // The hub keeps its flag; the hidden row comes back and says so.
        LoggingService::warning(QStringLiteral("Could not become visible"), kVelkNearbyModelTag,
                                LogError(std::current_exception()).text);
    }
    // The model's destructor sets this flag to false. Otherwise the override is dropped after
    // success and failure alike, and the panel shows what the source says again.
    if (!*alive)
        co_return;
    *override = false;
    model->refresh();
}

} // namespace

// A heard device's fingerprint wins over the remembered one, even when it is empty.
QString VelkNearbyEntry::fingerprint() const {
    if (peer)
        return peer->fingerprint;
    return known && known->fp ? *known->fp : QString();
}

void VelkNearbyModel::setDefaultSourceForTesting(std::optional<VelkNearbySource> source) {
    testSource() = std::move(source);
}

// A test source takes the place of the hub entirely: no signals are connected and nothing is
// loaded. With the hub, the signals are connected before the load starts, so a change announced
// during loading already reaches refresh.
VelkNearbyModel::VelkNearbyModel(QObject* parent)
    : VelkNearbyModel(testSource().value_or(linksSource(DevicesContext::current().links, DevicesContext::current().deviceUses)),
                      std::make_unique<QtKitTimer>(), parent) {
    DeviceLinks* links = DevicesContext::current().links;
    if (testSource() || !links)
        return;
    connect(links, &DeviceLinks::changed, this, &VelkNearbyModel::refresh);
    connect(links, &DeviceLinks::heardChanged, this, &VelkNearbyModel::refresh);
    connect(links, &DeviceLinks::rememberedChanged, this, &VelkNearbyModel::refresh);
    startDetached(links->loadRemembered(), kVelkNearbyModelTag);
}

// The timer starts at once because m_shown begins as true; setShown(false) is what stops it.
VelkNearbyModel::VelkNearbyModel(VelkNearbySource source, std::unique_ptr<KitTimer> timer, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_timer(std::move(timer)) {
    m_timer->start(kRefreshMs, [this] { tick(); });
}

// Pairs each remembered device with at most one heard device, then lists the heard ones in their
// order and the unmatched remembered ones after them. Example: remembered id "x" with fingerprint
// "11" and heard id "x" with fingerprint "22" match in no pass, so two entries result, keyed "x"
// and "fp:22". Unique keys rest on the remembered ids being distinct.
QList<VelkNearbyEntry> VelkNearbyModel::merge(const QList<HeardDevice>& heard, const QList<RememberedDevice>& known) {
    QList<int> matchOf(known.size(), -1);
    QList<bool> peerTaken(heard.size(), false);
    // The pass is the outer loop so that a strong match anywhere is made before a weaker one can
    // use up the same heard device.
    for (int pass = 0; pass < 3; ++pass)
        for (int k = 0; k < known.size(); ++k) {
            if (matchOf[k] >= 0)
                continue;
            for (int p = 0; p < heard.size(); ++p)
                if (!peerTaken[p] && fits(pass, known[k], heard[p])) {
                    matchOf[k] = p;
                    peerTaken[p] = true;
                    break;
                }
        }
    // All remembered ids are reserved first, matched or not, because those entries use their id as
    // key. A heard stranger with the same id then has to take another form.
    QSet<QString> taken;
    for (const RememberedDevice& device : known)
        taken.insert(device.id);
    QList<VelkNearbyEntry> entries;
    for (int p = 0; p < heard.size(); ++p) {
        VelkNearbyEntry entry;
        entry.name = heard[p].name;
        entry.nearby = true;
        entry.peer = heard[p];
        // Unmatched devices hold -1, which p never equals, so a result of 0 or more is a real
        // match.
        const qsizetype k = matchOf.indexOf(p);
        if (k >= 0) {
            entry.known = known[k];
            entry.key = known[k].id;
        } else {
            entry.key = heardKey(heard[p], taken);
        }
        entries.append(entry);
    }
    for (int k = 0; k < known.size(); ++k)
        if (matchOf[k] < 0)
            entries.append({known[k].id, known[k].name, false, std::nullopt, known[k]});
    return entries;
}

// A connected device may be keyed by id or by "fp:" and the fingerprint, so each form is tried.
// Comparing the fingerprint itself counts only for an open link. The empty checks matter: without
// them an open device with no fingerprint would claim every entry that has none.
bool VelkNearbyModel::claims(const LinkedDevice& device, const VelkNearbyEntry& entry) {
    const QString fingerprint = entry.fingerprint();
    return device.key == entry.key || (entry.peer && device.key == entry.peer->id) ||
           (!fingerprint.isEmpty() && device.key == QStringLiteral("fp:") + fingerprint) ||
           (!fingerprint.isEmpty() && device.open && device.fingerprint == fingerprint);
}

// Each division drops the remainder: 119 seconds is 1 minute, 90 minutes is 1 hour, and 47 hours
// is 1 day, hence "yesterday", which counts full hours and not calendar days. From 7 days on the
// local date is given, without a year. A last time in the future gives a value below 1 and reads
// "just now".
std::pair<QString, QString> VelkNearbyModel::ago(const QDateTime& last, const QDateTime& now) {
    const qint64 minutes = last.secsTo(now) / 60;
    if (minutes < 1)
        return {QStringLiteral("just now"), QStringLiteral("just now")};
    if (minutes < 60)
        return {QStringLiteral("%1 min ago").arg(minutes),
                minutes == 1 ? QStringLiteral("1 minute ago") : QStringLiteral("%1 minutes ago").arg(minutes)};
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return {QStringLiteral("%1 h ago").arg(hours),
                hours == 1 ? QStringLiteral("1 hour ago") : QStringLiteral("%1 hours ago").arg(hours)};
    const qint64 days = hours / 24;
    if (days == 1)
        return {QStringLiteral("yesterday"), QStringLiteral("yesterday")};
    if (days < 7)
        return {QStringLiteral("%1 days ago").arg(days), QStringLiteral("%1 days ago").arg(days)};
    const QDate date = last.toLocalTime().date();
    // The C locale keeps the month name English, like the fixed words around it.
    const QString on = QStringLiteral("on %1 %2").arg(date.day()).arg(QLocale::c().monthName(date.month(), QLocale::ShortFormat));
    return {on, on};
}

// Connected devices are removed after merging, so a device that is both heard and remembered
// disappears as one entry instead of leaving its remembered half behind.
QList<VelkNearbyEntry> VelkNearbyModel::shown() const {
    const QList<LinkedDevice> connected = m_source.connected();
    QList<VelkNearbyEntry> entries = merge(m_source.heard(), m_source.known());
    entries.removeIf([&](const VelkNearbyEntry& entry) {
        return std::any_of(connected.begin(), connected.end(),
                           [&](const LinkedDevice& device) { return claims(device, entry); });
    });
    return entries;
}

QVariantList VelkNearbyModel::entries() const {
    // Read once, so all rows of one rebuild are measured from the same moment.
    const QDateTime now = m_source.now();
    QVariantList rows;
    for (const VelkNearbyEntry& entry : shown()) {
        QString state = QStringLiteral("Nearby");
        QString spoken = QStringLiteral("nearby, tap to connect");
        if (!entry.nearby) {
            // Without a valid date there is nothing to count from, so the row says just "Not
            // nearby".
            if (entry.known && entry.known->last.isValid()) {
                const auto [brief, full] = ago(entry.known->last, now);
                state = QStringLiteral("Last seen\n") + brief;
                spoken = QStringLiteral("not nearby, last seen ") + full;
            } else {
                state = QStringLiteral("Not nearby");
                spoken = QStringLiteral("not nearby");
            }
        }
        // A heard device can be forgotten too if it was matched to a remembered one. The platform
        // comes from the heard side, so "computer" is false for a device that is not heard.
        rows.append(QVariantMap{
            {QStringLiteral("key"), entry.key},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("nearby"), entry.nearby},
            {QStringLiteral("state"), state},
            {QStringLiteral("spoken"), entry.name + QStringLiteral(", ") + spoken},
            {QStringLiteral("canForget"), entry.known.has_value()},
            {QStringLiteral("tone"), VelkDeviceTone::of(entry.key)},
            {QStringLiteral("computer"), entry.peer && velkIsComputer(entry.peer->platform)},
        });
    }
    return rows;
}

bool VelkNearbyModel::visible() const {
    return m_visibleOverride || m_source.visible();
}

void VelkNearbyModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

QVariantMap VelkNearbyModel::targetOf(const NearbyTarget& target) {
    return {{QStringLiteral("name"), target.name},
            {QStringLiteral("address"), target.address},
            {QStringLiteral("fingerprint"), target.fingerprint},
            {QStringLiteral("port"), target.port},
            {QStringLiteral("id"), target.id}};
}

// Adds "computer" to the fields of the other overload.
QVariantMap VelkNearbyModel::targetOf(const HeardDevice& peer) {
    return {{QStringLiteral("name"), peer.name},
            {QStringLiteral("address"), peer.address},
            {QStringLiteral("fingerprint"), peer.fingerprint},
            {QStringLiteral("port"), peer.port},
            {QStringLiteral("id"), peer.id},
            {QStringLiteral("computer"), velkIsComputer(peer.platform)}};
}

// Searches the shown entries, so a device that is connected now gives an empty map even while it
// is heard.
QVariantMap VelkNearbyModel::target(const QString& key) const {
    for (const VelkNearbyEntry& entry : shown())
        if (entry.key == key && entry.peer)
            return targetOf(*entry.peer);
    return {};
}

// Uses the remembered id, not the heard one, which may differ after a match by fingerprint. The
// loop runs over its own copy of the entries, so a change of the source meanwhile does not disturb
// it.
void VelkNearbyModel::forget(const QString& key) {
    for (const VelkNearbyEntry& entry : shown())
        if (entry.key == key && entry.known && m_source.forget)
            startDetached(m_source.forget(entry.known->id), kVelkNearbyModelTag);
}

// The override is set before the signal, so whoever reads visible in response already gets true.
// It lasts until showAgain ends; then the source decides again.
void VelkNearbyModel::becomeVisible() {
    m_visibleOverride = true;
    emit changed();
    startDetached(showAgain(m_alive, this, &m_visibleOverride), kVelkNearbyModelTag);
}

void VelkNearbyModel::refresh() {
    emit changed();
}

void VelkNearbyModel::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
    // Stopping the timer does not cut the panel off from the hub: its signals still call refresh
    // while hidden.
    if (!m_shown) {
        m_timer->stop();
        return;
    }
    // The "last seen" times moved on while nobody looked.
    tick();
}

// Starts the timer anew after each run, which is what makes the refresh repeat.
void VelkNearbyModel::tick() {
    refresh();
    m_timer->start(kRefreshMs, [this] { tick(); });
}

} // namespace parvolan
