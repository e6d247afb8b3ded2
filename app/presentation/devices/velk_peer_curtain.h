#pragma once

#include "app/presentation/devices/velk_peer_health.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The curtain over one connected device's files page, as QML reads it: follows the hub's view
// of the device (by its certificate fingerprint) and keeps the device out of the health
// overlay while it covers the page.
class VelkPeerCurtainState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY changed)
    // Whether the page is the one the user sees; only then does the curtain hide the device's card.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY changed)
    // "none", "reconnecting", "lost", "gone" or "back".
    Q_PROPERTY(QString trouble READ trouble NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY changed)
    Q_PROPERTY(bool retryBusy READ retryBusy NOTIFY changed)
    // A pairing started by "Reconnect" still runs.
    Q_PROPERTY(bool reconnectBusy READ reconnectBusy NOTIFY changed)
public:
    explicit VelkPeerCurtainState(QObject* parent = nullptr);
    ~VelkPeerCurtainState() override;
    void setLinks(DeviceLinks* links);

    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);
    QString trouble() const;
    QString name() const { return m_machine.name(); }
    QString elapsed() const;
    bool retryBusy() const { return m_retryBusy; }
    bool reconnectBusy() const { return m_links && m_links->isReconnecting(m_fingerprint); }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void reconnect();

signals:
    void changed();
    // The link came back: the page reloads.
    void restored();

private:
    void evaluate();
    void syncCover();

    QPointer<DeviceLinks> m_links;
    QMetaObject::Connection m_watch;
    QString m_fingerprint;
    bool m_onScreen = true;
    VelkCurtainMachine m_machine;
    QtKitTimer m_retryTimer;
    bool m_retryBusy = false;
    bool m_shownReconnectBusy = false;
};

} // namespace parvolan
