/*
 * Decides which browsers may use the web server, and remembers the owner's answers. Open asks wait
 * in a queue of cookies, with their details in a map under the same cookie; announce() reports the
 * head of the queue, and answer() closes an ask and, if it is granted, mints a token. Allowed and
 * blocked browsers are stored under the hash of their token, so lookups by id scan the map.
 * Changes to those lists go through save(), which hands them to a single background writer, and
 * then usually through notifyChanged(), which announces the next ask, sets the sweep timer and
 * signals listeners. Call load() first, as it fills the lists from the store.
 */
#include "app/services/file_server/web_access.h"

#include "app/core/async/detached.h"
#include "app/core/crypto/secrets.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace parvolan {

namespace {

const QString kWebAccessTag = QStringLiteral("WebAccess");
const QString kAllowedKey = QStringLiteral("parvolan.web.allowed");
const QString kBlockedKey = QStringLiteral("parvolan.web.blocked");
// A plain string list in the store, unlike the two keys above, which hold JSON arrays as text.
const QString kBlockedAddressesKey = QStringLiteral("permanently_blocked_ips");

// The shortest time an answered ask is kept, counted from the answer; see answer() for how it
// combines with the ask's own deadline.
constexpr qint64 kKeepAnsweredSeconds = 60;
constexpr qint64 kDenialSeconds = 120;
constexpr qint64 kTicketSeconds = 180;
constexpr int kTickets = 16;
constexpr qint64 kUnusedDays = 30;
constexpr int kAllowedBrowsers = 32;
constexpr int kRevokedKept = 64;
// Limits the search for an unused code in newCode(), so it ends even when most codes are taken.
constexpr int kCodeTries = 20;

// Tickets are held only as this digest. The text must already be in lower case, or the same ticket
// would give a different digest.
QByteArray ticketDigest(const QString& lowerTicket) {
    return QCryptographicHash::hash(lowerTicket.toUtf8(), QCryptographicHash::Sha256);
}

// The pattern knows only lower-case hex digits, so both callers convert the text to lower case
// before asking.
bool isTicketText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32,128}$"));
    return pattern.match(text).hasMatch();
}

// A missing, empty or unreadable value, or JSON that is not an array, reads as an empty list, so a
// damaged setting does not stop loading.
QJsonArray decodeList(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    return document.isArray() ? document.array() : QJsonArray();
}

} // namespace

WebAccess::WebAccess(WebAccessOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    m_sweepTimer.setSingleShot(true);
    connect(&m_sweepTimer, &QTimer::timeout, this, &WebAccess::sweep);
}

WebAccess::~WebAccess() = default;

// Deadlines in this class are taken from here, so a clock given in the options moves them all
// together. The sweep timer itself still runs in real time.
QDateTime WebAccess::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

Task<void> WebAccess::load() {
    if (m_loaded)
        co_return;
    // Set before any reading, so a second call returns at once instead of loading the lists over
    // newer changes.
    m_loaded = true;
    SettingsStore& store = *m_options.store;
    for (const QJsonValue& item : decodeList(store.getString(kAllowedKey))) {
        if (auto browser = AllowedBrowser::fromJson(item)) {
            // The stored time counts as the last save, which lets touch() work out when the next
            // write is due.
            m_lastSaved.insert(browser->id, browser->last);
            m_allowedByHash.insert(browser->h, *browser);
        }
    }
    for (const QJsonValue& item : decodeList(store.getString(kBlockedKey))) {
        // Blocked entries are keyed by token hash, so one without a hash has no place in the map
        // and is skipped.
        if (auto blocked = BlockedBrowser::fromJson(item); blocked && blocked->h)
            m_blockedByHash.insert(*blocked->h, *blocked);
    }
    m_blockedAddresses = store.getStringList(kBlockedAddressesKey).value_or(QStringList());
    // Browsers may have passed their unused limit while the program was not running; the store is
    // rewritten only if some were dropped.
    if (trim())
        save();
    emit changed();
}

std::optional<WebAccessAsk> WebAccess::currentAsk() const {
    // The sweep that drops an expired ask runs a moment after its deadline; until then the
    // ask is over all the same, and whoever asks the owner must not be handed it again.
    const QDateTime at = now();
    for (const QString& cookie : m_askQueue) {
        const WebAccessAsk ask = m_askByCookie.value(cookie).shown;
        if (ask.expiresAt > at)
            return ask;
    }
    return std::nullopt;
}

// Most recently seen first; the map itself has no useful order.
QList<AllowedBrowser> WebAccess::allowed() const {
    QList<AllowedBrowser> list = m_allowedByHash.values();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.last > b.last; });
    return list;
}

// Sorted by id so the list keeps a steady order between calls. Addresses that no entry carries are
// added at the end with the address as their id, which unblock() accepts as a key.
QList<BlockedBrowser> WebAccess::blocked() const {
    QList<BlockedBrowser> list = m_blockedByHash.values();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (const QString& address : m_blockedAddresses) {
        const bool carried = std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.ip == address; });
        if (!carried)
            list.append({address, QStringLiteral("Unknown browser"), QString(), address, std::nullopt, std::nullopt, false});
    }
    return list;
}

// The key may be one browser's id or an address, and an address can match several browsers. The
// ids are returned as a separate list, so callers may change the map while going through them.
QStringList WebAccess::idsMatching(const QString& key) const {
    QStringList ids;
    for (const AllowedBrowser& browser : m_allowedByHash) {
        if (browser.id == key || browser.ip == key)
            ids << browser.id;
    }
    return ids;
}

std::optional<AllowedBrowser> WebAccess::browserById(const QString& id) const {
    for (const AllowedBrowser& browser : m_allowedByHash) {
        if (browser.id == id)
            return browser;
    }
    return std::nullopt;
}

std::optional<QString> WebAccess::allowedHashOfId(const QString& id) const {
    for (auto it = m_allowedByHash.cbegin(); it != m_allowedByHash.cend(); ++it) {
        if (it->id == id)
            return it.key();
    }
    return std::nullopt;
}

// Returns false when the ask is unknown, already answered or expired. Overdue asks are swept out
// first, so a late answer cannot grant access.
bool WebAccess::answer(const QString& id, WebAccessDecision decision) {
    sweepNow(false);
    const auto found = std::find_if(m_askQueue.begin(), m_askQueue.end(),
                                    [&](const QString& cookie) { return m_askByCookie.value(cookie).shown.id == id; });
    if (found == m_askQueue.end())
        return false;
    Ask& ask = m_askByCookie[*found];
    m_askQueue.erase(found);
    // An ask answered with 10 seconds left is kept for 60; one with 90 seconds left is kept for
    // the full 90. Its browser can still learn the outcome during that time.
    ask.keepUntil = std::max(now().addSecs(kKeepAnsweredSeconds), ask.shown.expiresAt);
    if (decision == WebAccessDecision::deny) {
        ask.state = AskState::denied;
        // The denial is tied to the address, not the cookie, so a fresh cookie does not shorten
        // the wait.
        m_deniedUntil.insert(ask.shown.ip, now().addSecs(kDenialSeconds));
    } else {
        ask.state = AskState::allowed;
        const auto permission = decision == WebAccessDecision::allowView ? WebPermission::view : WebPermission::edit;
        auto [browser, token] = mint(ask.shown.ip, ask.shown.browser, ask.shown.os, permission);
        ask.token = token;
        ask.browserId = browser.id;
        // Must come before save(): the writer leaves out browsers in this set, so an entry whose
        // token has not been collected is not stored.
        m_unclaimed.insert(browser.h);
        save();
    }
    emit askClosed(id);
    notifyChanged();
    return true;
}

// The entry keeps only the hash of the token; the clear token goes back to the caller and cannot
// be recovered from the entry later. Trimming here may push out the browser unseen for longest,
// but storing the result is left to the caller.
std::pair<AllowedBrowser, QString> WebAccess::mint(const std::optional<QString>& ip, const QString& name,
                                                   const QString& os, WebPermission permission) {
    const QString token = webaccess::randomHex(32);
    AllowedBrowser browser;
    browser.id = webaccess::randomHex(8);
    browser.h = webaccess::sha256Hex(token);
    browser.name = name;
    browser.os = os;
    browser.permission = permission;
    browser.first = browser.last = now();
    browser.ip = ip;
    m_allowedByHash.insert(browser.h, browser);
    m_lastSaved.insert(browser.id, browser.last);
    trim();
    return {browser, token};
}

// The time in memory is renewed on every call, but the store is written only when the address
// changed or the last save is more than an hour old. A visit 59 minutes after a save stays in
// memory; one at 61 minutes is written. This spares the store a write for each request.
void WebAccess::touch(const AllowedBrowser& browser, const QString& ip) {
    const AllowedBrowser seen = browser.seen(now(), ip);
    m_allowedByHash.insert(seen.h, seen);
    const auto saved = m_lastSaved.constFind(seen.id);
    if (browser.ip != ip || saved == m_lastSaved.cend() || saved->secsTo(now()) > 3600) {
        m_lastSaved.insert(seen.id, now());
        save();
        emit changed();
    }
}

// An unknown id is ignored. The hash is remembered after removal, so the token stays recognisable
// as a revoked one for a while.
void WebAccess::revoke(const QString& id) {
    const auto h = allowedHashOfId(id);
    if (!h)
        return;
    m_allowedByHash.remove(*h);
    m_lastSaved.remove(id);
    rememberRevoked(*h);
    save();
    notifyChanged();
}

// Entries stay in order of time because a repeated hash is removed and appended anew. Those older
// than a day go first, then the oldest until there is room, so the list never exceeds 64.
void WebAccess::rememberRevoked(const QString& h) {
    const QDateTime dayAgo = now().addDays(-1);
    m_revokedAt.removeIf([&](const auto& entry) { return entry.second < dayAgo || entry.first == h; });
    while (m_revokedAt.size() >= kRevokedKept)
        m_revokedAt.removeFirst();
    m_revokedAt.append({h, now()});
}

// Blocks one allowed browser and lists its address, but with the entry's all flag off, so
// wholeAddressBlocked() does not count the whole address as blocked on its account. If no browser
// has this id and the text looks like an address, the address is blocked instead.
void WebAccess::block(const QString& id) {
    const auto h = allowedHashOfId(id);
    if (!h) {
        if (webaccess::looksLikeIp(id))
            blockIp(id);
        return;
    }
    const AllowedBrowser browser = m_allowedByHash.take(*h);
    m_lastSaved.remove(id);
    m_blockedByHash.insert(*h, {browser.id, browser.name, browser.os, browser.ip, browser.h, now(), false});
    if (browser.ip) {
        if (!m_blockedAddresses.contains(*browser.ip))
            m_blockedAddresses << *browser.ip;
        closeAsksFrom(*browser.ip);
    }
    save();
    notifyChanged();
}

// Moves each allowed browser at this address to the blocked map with the all flag set, and raises
// the flag on entries that were blocked one by one before. The address is listed even when no
// browser is known there.
void WebAccess::blockIp(const QString& ip) {
    for (const QString& id : idsMatching(ip)) {
        // The id was just read from the same map and ids are removed one at a time, so the lookup
        // finds its hash.
        const QString h = *allowedHashOfId(id);
        const AllowedBrowser browser = m_allowedByHash.take(h);
        m_lastSaved.remove(id);
        m_blockedByHash.insert(h, {browser.id, browser.name, browser.os, ip, browser.h, now(), true});
    }
    for (BlockedBrowser& entry : m_blockedByHash) {
        if (entry.ip == ip)
            entry.all = true;
    }
    if (!m_blockedAddresses.contains(ip))
        m_blockedAddresses << ip;
    closeAsksFrom(ip);
    save();
    notifyChanged();
}

// Accepts an id or an address. Unblocking by id also frees that entry's address, while other
// entries with the same address stay in the map. The denial wait of a freed address is dropped
// too, so it can ask again at once.
void WebAccess::unblock(const QString& key) {
    QSet<QString> freed;
    if (m_blockedAddresses.contains(key))
        freed.insert(key);
    for (auto it = m_blockedByHash.begin(); it != m_blockedByHash.end();) {
        if (it->id == key || it->ip == key) {
            if (it->ip)
                freed.insert(*it->ip);
            it = m_blockedByHash.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& address : freed) {
        m_blockedAddresses.removeAll(address);
        m_deniedUntil.remove(address);
    }
    save();
    notifyChanged();
}

// Loops over a copy of the queue because entries are removed on the way. Callers follow with
// notifyChanged(), which announces the ask that has moved to the front.
void WebAccess::closeAsksFrom(const QString& ip) {
    for (const QString& cookie : QStringList(m_askQueue)) {
        const Ask ask = m_askByCookie.value(cookie);
        if (ask.shown.ip != ip)
            continue;
        m_askQueue.removeAll(cookie);
        m_askByCookie.remove(cookie);
        emit askClosed(ask.shown.id);
    }
}

// A listed address counts as wholly blocked in two cases: an entry there has the all flag, or no
// entry belongs to it at all. If it has entries but none with the flag, only those single browsers
// were blocked and the answer is false.
bool WebAccess::wholeAddressBlocked(const QString& ip) const {
    if (!m_blockedAddresses.contains(ip))
        return false;
    bool anyEntry = false;
    for (const BlockedBrowser& entry : m_blockedByHash) {
        if (entry.ip == ip) {
            anyEntry = true;
            if (entry.all)
                return true;
        }
    }
    return !anyEntry;
}

int WebAccess::retryIn(const QString& address) {
    const auto found = m_deniedUntil.constFind(address);
    if (found == m_deniedUntil.cend())
        return 0;
    const qint64 left = now().msecsTo(*found);
    if (left <= 0) {
        m_deniedUntil.remove(address);
        return 0;
    }
    // Rounds up to whole seconds, so a browser is never told 0 while time remains: 1 ms left gives
    // 1, and 1500 ms gives 2.
    return static_cast<int>((left + 999) / 1000);
}

// Draws from 0 to 999 and pads with zeros, so 42 becomes "042". Only codes of asks still in the
// queue count as taken. If all 20 draws clash, the last one is returned, so callers must not rely
// on codes being unique.
QString WebAccess::newCode() const {
    QString code;
    for (int attempt = 0; attempt < kCodeTries; ++attempt) {
        code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000), 3, 10, QLatin1Char('0'));
        const bool clash = std::any_of(m_askQueue.begin(), m_askQueue.end(),
                                       [&](const QString& cookie) { return m_askByCookie.value(cookie).shown.code == code; });
        if (!clash)
            break;
    }
    return code;
}

// True only while the token is still held for the browser and its entry exists; an entry revoked
// or blocked meanwhile ends the wait.
bool WebAccess::waitsForPickup(const Ask& ask) const {
    return ask.state == AskState::allowed && !ask.token.isEmpty() && browserById(ask.browserId).has_value();
}

// Throws std::invalid_argument for text that is not a ticket. Approving the same ticket again
// replaces the old record and starts its 180 seconds anew. With 16 tickets held, the oldest makes
// room.
void WebAccess::preApprove(const QString& rawTicket) {
    const QString ticket = rawTicket.toLower();
    if (!isTicketText(ticket))
        throw std::invalid_argument("ticket: expected 32 to 128 hex");
    const QByteArray digest = ticketDigest(ticket);
    const QDateTime at = now();
    m_tickets.removeIf([&](const Ticket& t) { return t.digest == digest || t.expires <= at; });
    while (m_tickets.size() >= kTickets)
        m_tickets.removeFirst();
    m_tickets.append({digest, at.addSecs(kTicketSeconds)});
}

// A ticket works once: the match is removed before true is returned. Expired ones are cleared
// first, so they cannot match.
bool WebAccess::consumeTicket(const QString& text) {
    const QString ticket = text.toLower();
    if (!isTicketText(ticket))
        return false;
    const QDateTime at = now();
    m_tickets.removeIf([&](const Ticket& t) { return t.expires <= at; });
    const QByteArray digest = ticketDigest(ticket);
    for (qsizetype i = 0; i < m_tickets.size(); ++i) {
        if (sameSecret(m_tickets[i].digest, digest)) {
            m_tickets.removeAt(i);
            return true;
        }
    }
    return false;
}

void WebAccess::sweep() {
    sweepNow(true);
}

// Drops whatever has passed its time, and saves only if an allowed browser went. With notify set,
// the head of the queue is announced even when nothing changed; answer() passes false because it
// sends its own notice afterwards.
bool WebAccess::sweepNow(bool notify) {
    const QDateTime at = now();
    bool changedAny = false;
    bool removedBrowser = false;
    for (auto it = m_allowedByHash.begin(); it != m_allowedByHash.end();) {
        if (it->last.addDays(kUnusedDays) < at) {
            m_lastSaved.remove(it->id);
            it = m_allowedByHash.erase(it);
            changedAny = removedBrowser = true;
        } else {
            ++it;
        }
    }
    for (const QString& cookie : QStringList(m_askQueue)) {
        // A copy, because the id is still needed for the signal after the map entry is gone.
        const Ask ask = m_askByCookie.value(cookie);
        if (ask.shown.expiresAt <= at) {
            m_askQueue.removeAll(cookie);
            m_askByCookie.remove(cookie);
            emit askClosed(ask.shown.id);
            changedAny = true;
        }
    }
    for (auto it = m_askByCookie.begin(); it != m_askByCookie.end();) {
        const bool pending = it->state == AskState::pending;
        const QDateTime due = it->keepUntil.isValid() ? it->keepUntil : it->shown.expiresAt;
        // Pending asks were dealt with in the loop above, together with the queue. An allowed ask
        // that reaches its time takes its browser entry along.
        if (!pending && due <= at) {
            if (it->state == AskState::allowed) {
                if (const auto h = allowedHashOfId(it->browserId)) {
                    m_allowedByHash.remove(*h);
                    m_lastSaved.remove(it->browserId);
                    changedAny = removedBrowser = true;
                }
            }
            it = m_askByCookie.erase(it);
        } else {
            ++it;
        }
    }
    m_deniedUntil.removeIf([&](const auto& entry) { return entry.value() <= at; });
    m_crowdedOutUntil.removeIf([&](const auto& entry) { return entry.value() <= at; });
    m_tickets.removeIf([&](const Ticket& t) { return t.expires <= at; });
    if (removedBrowser)
        save();
    if (changedAny)
        notifyChanged();
    else if (notify)
        announce();
    return changedAny;
}

// First drops browsers unseen for over 30 days, then the longest unseen beyond the limit: with 35
// left, the first three by age go. It neither saves nor signals, and the result tells the caller
// whether anything was removed.
bool WebAccess::trim() {
    const QDateTime at = now();
    bool removed = false;
    for (auto it = m_allowedByHash.begin(); it != m_allowedByHash.end();) {
        if (it->last.addDays(kUnusedDays) < at) {
            m_lastSaved.remove(it->id);
            it = m_allowedByHash.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (m_allowedByHash.size() > kAllowedBrowsers) {
        QList<AllowedBrowser> byAge = m_allowedByHash.values();
        std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.last < b.last; });
        for (qsizetype i = 0; i < byAge.size() - kAllowedBrowsers; ++i) {
            m_allowedByHash.remove(byAge[i].h);
            m_lastSaved.remove(byAge[i].id);
        }
        removed = true;
    }
    return removed;
}

void WebAccess::notifyChanged() {
    announce();
    scheduleSweep();
    emit changed();
}

// Emits only when the head differs from the last one announced, so repeated calls do not ask the
// owner twice. An empty queue clears the memory without a signal.
void WebAccess::announce() {
    const std::optional<QString> head = m_askQueue.isEmpty() ? std::nullopt : std::optional<QString>(m_askQueue.first());
    if (head == m_announced)
        return;
    m_announced = head;
    if (head)
        emit asked(m_askByCookie.value(*head).shown);
}

// Aims at the earliest deadline among the asks. Tickets and denials do not set the timer, since
// consumeTicket() and retryIn() check their times when used.
void WebAccess::scheduleSweep() {
    m_sweepTimer.stop();
    std::optional<QDateTime> earliest;
    for (const Ask& ask : m_askByCookie) {
        const QDateTime due =
            ask.state == AskState::pending || !ask.keepUntil.isValid() ? ask.shown.expiresAt : ask.keepUntil;
        if (!earliest || due < *earliest)
            earliest = due;
    }
    if (!earliest)
        return;
    // The extra 50 ms lets the deadline pass before the sweep looks: 2000 ms left starts the timer
    // at 2050, and an overdue ask at 50.
    m_sweepTimer.start(static_cast<int>(std::max<qint64>(0, now().msecsTo(*earliest)) + 50));
}

void WebAccess::clearPending() {
    bool removedBrowser = false;
    QStringList pendingIds;
    for (const Ask& ask : m_askByCookie) {
        // A browser that never collected its token could not use its entry, so the entry goes with
        // the ask.
        if (waitsForPickup(ask)) {
            if (const auto h = allowedHashOfId(ask.browserId)) {
                m_allowedByHash.remove(*h);
                m_lastSaved.remove(ask.browserId);
                removedBrowser = true;
            }
        }
        if (ask.state == AskState::pending)
            pendingIds << ask.shown.id;
    }
    const bool dropped = !m_askByCookie.isEmpty() || !m_tickets.isEmpty();
    m_askQueue.clear();
    m_askByCookie.clear();
    m_tickets.clear();
    m_announced.reset();
    m_sweepTimer.stop();
    // Sent after everything is cleared, so a listener that looks back at this object finds no ask
    // left.
    for (const QString& id : pendingIds)
        emit askClosed(id);
    if (removedBrowser)
        save();
    if (dropped)
        emit changed();
}

// Safe to call in quick succession: it sets a flag, and a writer already running makes another
// pass for it. Marks for uncollected tokens are dropped once their browser is gone.
void WebAccess::save() {
    trim();
    for (const QString& h : QSet<QString>(m_unclaimed)) {
        if (!m_allowedByHash.contains(h))
            m_unclaimed.remove(h);
    }
    m_saveDue = true;
    if (!m_writing)
        startDetached(writeSaved(), kWebAccessTag);
}

// One writer at a time; each pass writes the lists as they are when it starts, so the store
// ends with the newest state whatever order the changes came in.
Task<void> WebAccess::writeSaved() {
    m_writing = true;
    SettingsStore& store = *m_options.store;
    while (m_saveDue) {
        // Cleared before the lists are read, so a change made during one of the waits below sets
        // it again and brings another pass.
        m_saveDue = false;
        QJsonArray allowedList;
        for (const AllowedBrowser& browser : allowed()) {
            if (!m_unclaimed.contains(browser.h))
                allowedList.append(browser.toJson());
        }
        QJsonArray blockedList;
        for (const BlockedBrowser& entry : m_blockedByHash)
            blockedList.append(entry.toJson());
        const QString allowedText = QString::fromUtf8(QJsonDocument(allowedList).toJson(QJsonDocument::Compact));
        const QString blockedText = QString::fromUtf8(QJsonDocument(blockedList).toJson(QJsonDocument::Compact));
        // Copied before the first wait, like the two texts, so all three writes of a pass describe
        // the same moment.
        const QStringList addresses = m_blockedAddresses;
        // The access object can be freed while a write waits (a stopped server, a test's
        // fixture): after each wait nothing of it, nor the store it was handed, is touched again.
        const QPointer<WebAccess> self(this);
        const bool wroteAllowed = co_await store.setString(kAllowedKey, allowedText);
        if (!self)
            co_return;
        const bool wroteBlocked = co_await store.setString(kBlockedKey, blockedText);
        if (!self)
            co_return;
        const bool wroteAddresses = co_await store.setStringList(kBlockedAddressesKey, addresses);
        if (!self)
            co_return;
        if (!wroteAllowed || !wroteBlocked || !wroteAddresses)
            LoggingService::debug(
                QStringLiteral("WebAccess: could not save browsers: the store refused a write"),
                kWebAccessTag);
    }
    m_writing = false;
}

} // namespace parvolan
