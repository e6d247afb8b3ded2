/*
 * Presents the web file server to QML: whether it runs, its address, and the lists of allowed and
 * blocked browsers as ready-made rows. Changes in the server's access lists come in through
 * `rebuildLists`, and a changed address is passed on as `stateChanged`. `start` and `stop` run as
 * member coroutines, guarded by the busy flag so that one runs at a time. Because such a coroutine
 * can outlive the object, each copies the shared flag `m_alive` before it waits and touches no
 * member afterwards until it has tested the copy.
 */
#include "app/presentation/browser_sharing/velk_browser_sharing.h"

#include "app/presentation/browser_sharing/file_server_tap_answer.h"
#include "app/presentation/theme/velk_icons.h"

#include "app/core/async/detached.h"
#include "app/core/http/host_port.h"
#include "app/core/log/logging_service.h"
#include "app/core/notify/notification_taps.h"
#include "app/presentation/browser_sharing/browser_sharing_context.h"
#include "app/presentation/context/space_page_requests.h"
#include "app/services/file_server/file_server_service.h"

#include <QVariantMap>

#include <algorithm>

namespace parvolan {

namespace {

const QString kVelkBrowserSharingTag = QStringLiteral("VelkBrowserSharing");

bool unknownBrowser(const QString& name) {
    return name.isEmpty() || name.compare(u"Unknown", Qt::CaseInsensitive) == 0 ||
           name.compare(u"Unknown browser", Qt::CaseInsensitive) == 0;
}

} // namespace

// Delegates with an empty clock, which makes `now` use the system time, and then registers for
// taps, which the other constructor does not do.
VelkBrowserSharing::VelkBrowserSharing(QObject* parent)
    : VelkBrowserSharing(BrowserSharingContext::current().fileServer, {}, parent) {
    answerTaps(BrowserSharingContext::current().notificationTaps);
}

VelkBrowserSharing::VelkBrowserSharing(FileServerService* server, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent)
    , m_now(std::move(now)) {
    attach(server);
}

// The coroutines share the flag, so clearing it tells those still waiting that the members are
// gone. The tap answer is withdrawn with the value that registering it returned.
VelkBrowserSharing::~VelkBrowserSharing() {
    *m_alive = false;
    if (m_taps)
        m_taps->clearLastAnswer(m_tapAnswer);
}

// Can be called again: the earlier registration is withdrawn first, and null leaves none in place.
void VelkBrowserSharing::answerTaps(NotificationTaps* taps) {
    if (m_taps)
        m_taps->clearLastAnswer(m_tapAnswer);
    m_taps = taps;
    if (!taps)
        return;
    // A desktop has no light tap to give. The storage warning's tap opens the space page
    // through the shell, which shows it over whatever the window shows.
    const QPointer<VelkBrowserSharing> self = this;
    const QPointer<SpacePageRequests> space = BrowserSharingContext::current().spaceRequests;
    // The answer is copied into the registered function and may outlast this object, so its hooks
    // hold weak pointers. Once the object is gone, the address is empty and `shown` is false.
    const FileServerTapAnswer answer({
        .address = [self] { return self ? self->address() : QString(); },
        .copy = &FileServerTapAnswer::copyToClipboard,
        .shown = [self] { return !self.isNull(); },
        .openSpacePage = [space] {
            if (space)
                space->open();
        },
    });
    m_tapAnswer = taps->setLastAnswer([answer](const NotificationTap& tap) { answer.respond(tap); });
}

QDateTime VelkBrowserSharing::now() const {
    return m_now ? m_now() : QDateTime::currentDateTime();
}

// Connects before the saved lists are read, so changes made during the read are seen. The first
// `rebuildLists` shows what the gate already holds.
void VelkBrowserSharing::attach(FileServerService* server) {
    m_server = server;
    if (!server) {
        // Nothing to load: the sheet shows empty lists rather than a spinner that never ends.
        m_loaded = true;
        return;
    }
    connect(server, &FileServerService::urlChanged, this, &VelkBrowserSharing::stateChanged);
    connect(&server->access(), &WebAccess::changed, this, &VelkBrowserSharing::rebuildLists);
    rebuildLists();
    startDetached(load(), kVelkBrowserSharingTag);
}

// The saved lists are read once; until then the sheet shows a spinner in their place. A list
// that cannot be read leaves the sheet showing what the gate holds.
Task<void> VelkBrowserSharing::load() {
    // Copied into the coroutine's frame, since `m_alive` itself can no longer be read once the
    // object is deleted.
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<FileServerService> server = m_server;
    try {
        co_await server->access().load();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not read the saved browsers: ") +
                                    QString::fromUtf8(e.what()),
                                kVelkBrowserSharingTag);
    }
    if (!*alive)
        co_return;
    // Set after a failed read too, and before `rebuildLists` emits, so whoever handles
    // `listsChanged` finds the loading finished.
    m_loaded = true;
    rebuildLists();
}

bool VelkBrowserSharing::running() const {
    return m_server && m_server->isRunning();
}

QString VelkBrowserSharing::address() const {
    return m_server ? m_server->serverUrl().value_or(QString()) : QString();
}

// A running server may still lack a usable address, so this also asks that a host and port can be
// read from it.
bool VelkBrowserSharing::live() const {
    return running() && hostPortOf(address()).has_value();
}

// `on` is the state before the change under way: busy while on means stopping, busy while off
// means starting. Busy wins over the address, and an address without host and port reads as
// waiting.
QString VelkBrowserSharing::statusText(bool on, bool busy, const QString& address) {
    if (busy)
        return on ? QStringLiteral("Stopping") : QStringLiteral("Starting");
    if (!on)
        return QStringLiteral("Open this computer's files in a browser");
    return hostPortOf(address).value_or(QStringLiteral("Waiting for Wi-Fi"));
}

// 1 gives "This disconnects 1 connected browser." and 3 gives "browsers". With none connected the
// sentence speaks of the network instead of a count.
QString VelkBrowserSharing::stopMessage(int connectedBrowsers) {
    if (connectedBrowsers <= 0)
        return QStringLiteral("Browsers on your network lose access to this computer.");
    return QStringLiteral("This disconnects %1 connected %2.")
        .arg(connectedBrowsers)
        .arg(connectedBrowsers == 1 ? QStringLiteral("browser") : QStringLiteral("browsers"));
}

QVariantMap VelkBrowserSharing::stopQuestion() const {
    return {{QStringLiteral("title"), QStringLiteral("Stop sharing?")},
            {QStringLiteral("message"), stopMessage(m_server ? m_server->connectedBrowsersCount() : 0)},
            {QStringLiteral("confirmLabel"), QStringLiteral("Stop")}};
}

// Does nothing while a start or stop is under way or when the server already runs, so a double
// press starts it once.
void VelkBrowserSharing::start() {
    if (!m_server || m_busy || running())
        return;
    startDetached(startServer(), kVelkBrowserSharingTag);
}

void VelkBrowserSharing::stop() {
    if (!m_server || m_busy || !running())
        return;
    startDetached(stopServer(), kVelkBrowserSharingTag);
}

Task<void> VelkBrowserSharing::startServer() {
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<FileServerService> server = m_server;
    // The flag is set before the wait, so a further `start` or `stop` is turned away until the
    // server has answered.
    m_busy = true;
    m_stopping = false;
    m_failed = false;
    emit stateChanged();
    const std::optional<QString> url = co_await server->startServer();
    if (!*alive)
        co_return;
    m_busy = false;
    // No URL means the start failed. The state is sent out first and the notice after it, so the
    // notice meets a view that is no longer busy.
    m_failed = !url.has_value();
    emit stateChanged();
    if (m_failed)
        emit notice(QStringLiteral("Could not start sharing. Check the network and try again."), QStringLiteral("danger"));
}

// Unlike a start, a stop reports no failure: once the wait ends, the busy flag is cleared and the
// view reads `running` again.
Task<void> VelkBrowserSharing::stopServer() {
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<FileServerService> server = m_server;
    m_busy = true;
    m_stopping = true;
    emit stateChanged();
    co_await server->stopServer();
    if (!*alive)
        co_return;
    m_busy = false;
    emit stateChanged();
}

void VelkBrowserSharing::remove(const QString& id) {
    if (!m_server)
        return;
    // A copy of the entry, so its name and system can still be used in the notice after the entry
    // is revoked. An unknown id ends here without a notice.
    const std::optional<AllowedBrowser> browser = m_server->access().browserById(id);
    if (!browser)
        return;
    // Its open connection goes first, so nothing it started keeps running on a right it lost.
    m_server->disconnectBrowser(id);
    // Looked up again because disconnecting may already have changed the list.
    if (m_server->access().browserById(id))
        m_server->access().revoke(id);
    emit notice(browserLabel(browser->name, browser->os) + QStringLiteral(" removed"), QStringLiteral("neutral"));
}

void VelkBrowserSharing::unblock(const QString& id) {
    if (!m_server)
        return;
    // Held as a list of its own, so `entry` stays valid for the notice after `unblock` has changed
    // the gate's list.
    const QList<BlockedBrowser> blocked = m_server->access().blocked();
    const auto entry = std::find_if(blocked.cbegin(), blocked.cend(), [&](const BlockedBrowser& b) { return b.id == id; });
    if (entry == blocked.cend())
        return;
    m_server->access().unblock(id);
    emit notice(browserLabel(entry->name, entry->os) + QStringLiteral(" unblocked"), QStringLiteral("success"));
}

void VelkBrowserSharing::copyAddress() {
    const QString text = address();
    if (text.isEmpty())
        return;
    FileServerTapAnswer::copyToClipboard(text);
    emit notice(QStringLiteral("Address copied"), QStringLiteral("neutral"));
}

// Builds both lists from nothing each time and always signals, so without a server the view gets
// two empty lists.
void VelkBrowserSharing::rebuildLists() {
    m_allowed.clear();
    m_blocked.clear();
    if (m_server) {
        // One moment serves all rows, so a rebuild around midnight does not judge some rows by the
        // old day and others by the new one.
        const QDateTime at = now();
        // The sort works on this copy and leaves the gate's own order alone. Browsers with the
        // same time keep the order the gate gave them.
        QList<AllowedBrowser> allowed = m_server->access().allowed();
        // The browser seen last comes first: it is the one the owner most likely looks for.
        std::stable_sort(allowed.begin(), allowed.end(),
                         [](const AllowedBrowser& a, const AllowedBrowser& b) { return a.last > b.last; });
        for (const AllowedBrowser& browser : allowed) {
            const QString permission =
                browser.permission == WebPermission::edit ? QStringLiteral("Can edit") : QStringLiteral("View only");
            // The prefix in "key" keeps rows of the two lists apart even if they carry the same
            // id; "id" is the bare value that `remove` looks up.
            m_allowed.append(QVariantMap{
                {QStringLiteral("key"), QStringLiteral("allowed:") + browser.id},
                {QStringLiteral("id"), browser.id},
                {QStringLiteral("label"), browserLabel(browser.name, browser.os)},
                {QStringLiteral("subtitle"), permission + QStringLiteral(" · ") + seenText(browser.last, at)},
                {QStringLiteral("glyph"), browserGlyph(browser.name + u' ' + browser.os)},
            });
        }
        for (const BlockedBrowser& entry : m_server->access().blocked()) {
            // A blocked browser without a known name is shown by its IP, if one was recorded.
            const QString fallback = entry.ip.value_or(QString());
            m_blocked.append(QVariantMap{
                {QStringLiteral("key"), QStringLiteral("blocked:") + entry.id},
                {QStringLiteral("id"), entry.id},
                {QStringLiteral("label"), browserLabel(entry.name, entry.os, fallback)},
            });
        }
    }
    emit listsChanged();
}

// "Firefox" and "Linux" give "Firefox on Linux", and "Firefox" with "Unknown OS" gives just
// "Firefox". When the name is unknown the system is left out as well, and the label is the
// fallback or, if that is blank, "Browser".
QString VelkBrowserSharing::browserLabel(const QString& browserName, const QString& os, const QString& fallback) {
    const QString name = browserName.trimmed();
    const QString system = os.trimmed();
    if (unknownBrowser(name))
        return fallback.trimmed().isEmpty() ? QStringLiteral("Browser") : fallback.trimmed();
    if (system.isEmpty() || system.compare(u"Unknown", Qt::CaseInsensitive) == 0 ||
        system.compare(u"Unknown OS", Qt::CaseInsensitive) == 0)
        return name;
    return name + QStringLiteral(" on ") + system;
}

QString VelkBrowserSharing::browserGlyph(const QString& text) {
    const QString lower = text.toLower();
    // Safari first: other engines' user-agent texts name it too.
    if (lower.contains(u"safari"))
        return icons::explore;
    if (lower.contains(u"firefox"))
        return icons::localFireDepartment;
    return icons::language;
}

// Both times are turned to local time before their dates are compared, so "today" is the owner's
// day and not the UTC one. A browser seen today at five past nine gives "Seen 09:05"; one last
// seen on 14 March gives "Seen 14/3", day first and without the year.
QString VelkBrowserSharing::seenText(const QDateTime& seen, const QDateTime& now) {
    const QDateTime local = seen.toLocalTime();
    if (local.date() == now.toLocalTime().date())
        return QStringLiteral("Seen ") + local.toString(QStringLiteral("HH:mm"));
    return QStringLiteral("Seen %1/%2").arg(local.date().day()).arg(local.date().month());
}

} // namespace parvolan
