#pragma once

#include "app/core/async/task.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The send-to sheet's view of the device links: the devices files can go to, in two sections, and the
// send to the one the owner chose, which pairs first with a device only heard nearby and
// reports how it ended in exactly one toast. The send outlives the sheet.
class VelkSendToModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList paths READ paths WRITE setPaths NOTIFY pathsChanged)
    Q_PROPERTY(QString title READ title NOTIFY pathsChanged)
    // The file's name when exactly one is sent, else empty.
    Q_PROPERTY(QString fileName READ fileName NOTIFY pathsChanged)
    // Each { id, name, computer, canReceive, connected, status, statusTone }.
    Q_PROPERTY(QVariantList connected READ connected NOTIFY changed)
    Q_PROPERTY(QVariantList nearby READ nearby NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    // What a finished send shows.
    struct Outcome {
        QString text;
        VelkToasts::Tone tone = VelkToasts::Tone::Neutral;
        QString icon; // empty: the tone's own
    };

    // Over the run's device links and toast slot.
    explicit VelkSendToModel(QObject* parent = nullptr);
    VelkSendToModel(DeviceLinks* links, VelkToasts& toasts, QObject* parent = nullptr);

    // The toast that ends a send to `name`: success for no error, else by the failure's reason.
    static Outcome outcomeOf(const std::optional<LinkError>& error, const QString& device);
    // Connected devices that take files, then those that do not; nearby ones after, apart.
    static QList<SendChoice> connectedSection(const QList<SendChoice>& targets);
    static QList<SendChoice> nearbySection(const QList<SendChoice>& targets);

    // The whole send: pairs when `target` is only nearby, says it is asking, sends and ends
    // with one toast. Never throws.
    static Task<void> sendTo(QPointer<DeviceLinks> links, SendChoice target, QStringList paths,
                             VelkToasts& toasts);

    QStringList paths() const { return m_paths; }
    void setPaths(const QStringList& paths);
    QString title() const;
    QString fileName() const;
    QVariantList connected() const { return m_connected; }
    QVariantList nearby() const { return m_nearby; }
    bool empty() const { return m_empty; }

    // The folder items are picked under: the storage root this device serves.
    Q_INVOKABLE QString storageRoot() const;
    // Whether the device `id` can be chosen; one that cannot take files says so in a toast.
    Q_INVOKABLE bool choose(const QString& id);
    // Starts the send to device `id` with the paths; the sheet may close at once.
    Q_INVOKABLE void send(const QString& id);
    // A device only heard nearby pairs in the pairing sheet first: its target there
    // ({ name, address, fingerprint, port, id }), or an empty map for a connected device.
    Q_INVOKABLE QVariantMap pairingTarget(const QString& id) const;
    // After the pairing sheet connected `paired` (as pairingTarget gave it): the send to the
    // device that pairing made.
    Q_INVOKABLE void sendPaired(const QVariantMap& paired);
    // Hands the files to other applications; this desktop offers no share facility yet, so it
    // says sharing did not work.
    Q_INVOKABLE void shareElsewhere(const QStringList& paths);

signals:
    void pathsChanged();
    void changed();

private:
    QList<SendChoice> targets() const;
    QVariantList rowsOf(const QList<SendChoice>& targets) const;
    // Takes the lists again; tells `changed` only when a row differs, so views keep their rows
    // (and the keyboard focus) through the hub's routine updates.
    void refresh();

    QPointer<DeviceLinks> m_links;
    VelkToasts& m_toasts;
    QStringList m_paths;
    QVariantList m_connected;
    QVariantList m_nearby;
    bool m_empty = true;
};

} // namespace parvolan
