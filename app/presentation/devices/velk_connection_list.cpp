/*
 * Turns linked devices and connected browsers into maps that QML can draw as cards. Both lists are
 * built afresh on each read, while the change signals of the hub and the server are passed on so
 * that QML knows when to read again. The two free functions at the top supply the wording for
 * access and browser names. Actions take the key or id found on a card and hand it back to the hub
 * or the server.
 */
#include "app/presentation/devices/velk_connection_list.h"
#include "app/presentation/devices/velk_device_kind.h"

#include "app/presentation/devices/velk_device_link_facts.h"

#include "app/presentation/connect_kit/velk_device_tone.h"
#include "app/services/file_server/file_server_service.h"
#include "app/presentation/devices/devices_context.h"

#include <algorithm>

namespace parvolan {

// Joins two halves, this computer's access first, unless one phrase covers both. Edit on both
// sides without a count gives "Both can edit"; view on both sides with a count of 3 gives "You can
// view · They see 3 items". A count replaces the device's permission in the second half, and is
// ignored when `theirs` is empty.
QString velkAccessSummary(std::optional<PeerPermission> mine, std::optional<PeerPermission> theirs,
                          std::optional<int> count) {
    if (!mine && !theirs)
        return QObject::tr("Not shared either way");
    if (mine && theirs && *mine == *theirs && !count)
        return *mine == PeerPermission::edit ? QObject::tr("Both can edit") : QObject::tr("Both can view");
    const QString first = !mine ? QObject::tr("You can't open theirs")
                          : *mine == PeerPermission::edit ? QObject::tr("You can edit")
                                                          : QObject::tr("You can view");
    QString second;
    if (!theirs)
        second = QObject::tr("They can't open yours");
    else if (count)
        second = *count == 1 ? QObject::tr("They see 1 item") : QObject::tr("They see %1 items").arg(*count);
    else
        second = *theirs == PeerPermission::edit ? QObject::tr("They can edit") : QObject::tr("They can view");
    return first + QStringLiteral(" · ") + second;
}

// Both names are trimmed before they are compared, so " Firefox " with "Linux" gives "Firefox on
// Linux", and with "Unknown" just "Firefox". An unknown browser drops the system too and shows the
// fallback, or "Browser" when that is empty.
QString velkBrowserLabel(const QString& browserName, const QString& os, const QString& fallback) {
    const QString browser = browserName.trimmed();
    const QString system = os.trimmed();
    if (browser.isEmpty() || browser == QLatin1String("Unknown") || browser == QLatin1String("Unknown browser"))
        return fallback.isEmpty() ? QObject::tr("Browser") : fallback;
    if (system.isEmpty() || system == QLatin1String("Unknown"))
        return browser;
    // Passing both values in one arg call keeps a % sequence inside the browser's name from being
    // taken as a placeholder.
    return QObject::tr("%1 on %2").arg(browser, system);
}

QVariantMap VelkConnectionCards::cardOf(const LinkedDevice& device, bool opensFiles) {
    // Reconnecting outranks quiet, so at most one of the two is true. They decide the subtitle's
    // prefix, the dot and the chip together: a device that is away and not open reads "Not
    // connected · …" with a grey dot and no chip, while one that is away but still open counts as
    // connected.
    const bool reconnecting = device.health == PeerHealth::reconnecting;
    const bool quiet = !reconnecting && device.away && !device.open;
    QString subtitle = reconnecting ? QObject::tr("Reconnecting · ") : quiet ? QObject::tr("Not connected · ") : QString();
    subtitle += velkAccessSummary(device.mine, device.theirs, device.sharedCount);
    const bool computer = velkIsComputer(device.platform);
    // The name is part of this key, so a renamed device gets a new one; actions must use
    // deviceKey, which leaves the name out.
    return {{QStringLiteral("key"), QStringLiteral("device:%1:%2").arg(device.key, device.name)},
            {QStringLiteral("deviceKey"), device.key},
            // What the device pages and its live things know the device by.
            {QStringLiteral("fingerprint"), device.fingerprint},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("computer"), computer},
            {QStringLiteral("icon"), computer ? 0xF841 : 0xF019B},
            {QStringLiteral("tone"), VelkDeviceTone::of(device.key)},
            {QStringLiteral("dot"), reconnecting ? QStringLiteral("warning")
                                    : quiet      ? QStringLiteral("textTertiary")
                                                 : QStringLiteral("success")},
            {QStringLiteral("pulsing"), reconnecting},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("warning"), reconnecting},
            {QStringLiteral("chip"), !reconnecting && !quiet},
            {QStringLiteral("cable"), device.cabled},
            {QStringLiteral("direct"), device.direct},
            {QStringLiteral("canOpen"), device.open && opensFiles},
            {QStringLiteral("hasSession"), device.hasSession}};
}

VelkConnectionCards::VelkConnectionCards(QObject* parent) : QObject(parent) {
    setLinks(DevicesContext::current().links);
    setFileServer(DevicesContext::current().fileServer);
}

// Replaces the watched hub; null is allowed and leaves the list empty. The signal goes out either
// way, so cards of the former hub disappear.
void VelkConnectionCards::setLinks(DeviceLinks* links) {
    // Qualified because this class has its own disconnect(deviceKey), which hides QObject's
    // overloads.
    QObject::disconnect(m_watch);
    m_links = links;
    if (links)
        m_watch = connect(links, &DeviceLinks::changed, this, &VelkConnectionCards::changed);
    emit changed();
}

// Same exchange for the web server, with its own connection and signal, so a browser coming or
// going doesn't rebuild the device cards.
void VelkConnectionCards::setFileServer(FileServerService* server) {
    QObject::disconnect(m_serverWatch);
    m_server = server;
    if (server)
        m_serverWatch = connect(server, &FileServerService::browsersChanged, this, &VelkConnectionCards::browsersChanged);
    emit browsersChanged();
}

QVariantMap VelkConnectionCards::cardOf(const BrowserInfo& browser) {
    const bool canEdit = browser.permission == WebPermission::edit;
    // The server may report the place as "Unknown"; the card then carries an empty string instead.
    const QString where = browser.location.trimmed();
    return {
        {QStringLiteral("key"), QStringLiteral("browser:") + browser.id},
        {QStringLiteral("browserId"), browser.id},
        {QStringLiteral("name"), velkBrowserLabel(browser.browserName, browser.os, browser.ip)},
        {QStringLiteral("address"), browser.ip},
        {QStringLiteral("subtitle"),
         (canEdit ? QStringLiteral("Can edit") : QStringLiteral("Can view")) + QStringLiteral(" · ") + browser.ip},
        {QStringLiteral("canEdit"), canEdit},
        {QStringLiteral("since"), browser.connectedAt.toLocalTime().toString(QStringLiteral("HH:mm"))},
        {QStringLiteral("where"), where == QStringLiteral("Unknown") ? QString() : where},
    };
}

QVariantList VelkConnectionCards::browsers() const {
    QVariantList cards;
    if (!m_server)
        return cards;
    // A local list, so sorting leaves the server's own order alone. The sort is stable: browsers
    // with the same connection time keep the order the server gave.
    QList<BrowserInfo> browsers = m_server->currentConnectedBrowsers();
    // In the order they connected.
    std::stable_sort(browsers.begin(), browsers.end(),
                     [](const BrowserInfo& a, const BrowserInfo& b) { return a.connectedAt < b.connectedAt; });
    for (const BrowserInfo& browser : browsers)
        cards << cardOf(browser);
    return cards;
}

// An empty id or a missing server makes this a no-op, as in blockBrowser.
void VelkConnectionCards::disconnectBrowser(const QString& browserId) {
    if (m_server && !browserId.isEmpty())
        m_server->disconnectBrowser(browserId);
}

void VelkConnectionCards::blockBrowser(const QString& browserId) {
    if (m_server && !browserId.isEmpty())
        m_server->blockBrowserPermanently(browserId);
}

QVariantList VelkConnectionCards::cards() const {
    QVariantList cards;
    if (m_links) {
        // Read once, so all cards of one list agree on whether files can be opened.
        const bool opensFiles = m_links->opensFiles();
        for (const LinkedDevice& device : m_links->devices())
            cards.append(cardOf(device, opensFiles));
    }
    return cards;
}

// The key goes to the hub unchecked against the current cards, which may have changed since QML
// read them.
void VelkConnectionCards::open(const QString& deviceKey) {
    if (m_links)
        m_links->open(deviceKey);
}

void VelkConnectionCards::disconnect(const QString& deviceKey) {
    if (m_links)
        m_links->disconnect(deviceKey);
}

} // namespace parvolan
