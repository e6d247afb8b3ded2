#pragma once

#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

class FileServerService;
struct BrowserInfo;

// One line of what two paired devices may open of each other: what this computer may do with
// the device's files, what the device may do with this computer's, and how many items it was
// shared.
QString velkAccessSummary(std::optional<PeerPermission> mine, std::optional<PeerPermission> theirs,
                          std::optional<int> count);

// A browser's display name: "<browser> on <system>", the browser alone when the system is not
// known, or `fallback` (its address) when the browser is not known either.
QString velkBrowserLabel(const QString& browserName, const QString& os, const QString& fallback = {});

// The connection list's cards: one per device of the hub, in the hub's order, then one per
// browser that has this computer's files open through the web file server, in the order they
// connected. It reads the hub and the server on every change and keeps no state of its own;
// every action goes back through them.
class VelkConnectionCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QVariantList browsers READ browsers NOTIFY browsersChanged)
public:
    // Over the run's device links; without them the list is empty.
    explicit VelkConnectionCards(QObject* parent = nullptr);
    void setLinks(DeviceLinks* links);
    void setFileServer(FileServerService* server);

    // One card: { key, deviceKey, name, computer, icon, tone, dot, pulsing, subtitle, warning,
    // chip, cable, direct, canOpen, hasSession }.
    // `opensFiles`: this program has a page for a device's files, so a device with a link of
    // ours can be opened; without one nothing offers to open it.
    static QVariantMap cardOf(const LinkedDevice& device, bool opensFiles);

    // One browser card: { key, browserId, name, address, subtitle, canEdit, since, where }.
    static QVariantMap cardOf(const BrowserInfo& browser);

    QVariantList cards() const;
    QVariantList browsers() const;
    // Opens the device's files (the hub's open-device hook); nothing for a device without a client.
    Q_INVOKABLE void open(const QString& deviceKey);
    Q_INVOKABLE void disconnect(const QString& deviceKey);
    // The browser loses its access now and may ask again; blocked, it may not.
    Q_INVOKABLE void disconnectBrowser(const QString& browserId);
    Q_INVOKABLE void blockBrowser(const QString& browserId);

signals:
    void changed();
    void browsersChanged();

private:
    QPointer<DeviceLinks> m_links;
    QMetaObject::Connection m_watch;
    QPointer<FileServerService> m_server;
    QMetaObject::Connection m_serverWatch;
};

} // namespace parvolan
