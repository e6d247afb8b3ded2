#pragma once

#include "app/core/async/task.h"
#include "app/services/remote_files/remote_device_session.h"
#include "app/services/remote_files/remote_paste.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class FileViewPreferences;
class FilesHandOff;
class PeerClipSlot;
class SecurePeerClient;
class PeerThumbs;
class TransferCenter;

struct RemoteDevicesOptions {
    TransferCenter* transfers = nullptr;
    PeerClipSlot* clip = nullptr;      // the one clip of items copied on a device's page
    FilesHandOff* handOff = nullptr;   // puts a device's items on the desktop's clipboard
    // The hub's name for a device, and the client it holds now for a fingerprint (none while
    // the device is not connected).
    std::function<std::optional<QString>(const std::shared_ptr<SecurePeerClient>& client)> nameOf;
    std::function<std::shared_ptr<SecurePeerClient>(const QString& fingerprint)> clientOf;
    std::function<bool()> newestFirst;
    // The shared grid and newest-first choices of the file pages, which the device's pages follow.
    FileViewPreferences* views = nullptr;
    std::function<void(const QString& fingerprint)> forgetPeeks;
    // The hub's way back to a device whose link broke (its client now, a null one while it may
    // come back, nothing when it will not): downloads from it wait for it and go on from what
    // they hold.
    std::function<std::optional<std::shared_ptr<SecurePeerClient>>(const QString& fingerprint)> wayBack;
};

// The files of the connected devices as the window opens them: one session per device, shared
// by all of its pages, made when the device is opened and made again when the hub holds a new
// client for it (the device connected again).
class RemoteDevices : public QObject {
    Q_OBJECT
public:
    explicit RemoteDevices(RemoteDevicesOptions options, QObject* parent = nullptr);
    ~RemoteDevices() override;

    // Opens the device's files in the window (`openWanted`).
    void open(std::shared_ptr<SecurePeerClient> client);
    // The session of the device of this fingerprint, on its current client; none while it is
    // not connected.
    RemoteDeviceSession* session(const QString& fingerprint);
    std::optional<QString> nameOf(const QString& fingerprint) const;

    PeerClipSlot* clip() const { return m_options.clip; }
    TransferCenter* transfers() const { return m_options.transfers; }
    FileViewPreferences* views() const { return m_options.views; }
    RemotePasteOptions pasteOptions() const;

    // Lets go of the shared clip once the link its items came over has ended (the device was
    // disconnected, or it is back on a new link): they cannot be fetched through it any more.
    // Called whenever the connected devices change.
    void dropEndedClip();

    // Copies items of a device: onto the shared clip, and staged for the desktop's clipboard.
    void copy(const QString& fingerprint, QList<RemoteEntry> entries, QString deviceName,
              std::function<void(QString message, bool failed)> notify);
    // The picture the device makes of one of its files, through the cache (which knows the
    // file by its size and time too); none without one.
    Task<std::optional<QByteArray>> thumb(QString fingerprint, QString path, qint64 size = 0, qint64 modifiedMs = 0,
                                          std::function<bool()> stillWanted = {});

    // Brings one item of a device to exactly `target` (a drag out of the window).
    Task<void> pullTo(QString fingerprint, RemoteEntry entry, QString target);

signals:
    void openWanted(QString fingerprint, QString name);

private:
    // The waits of downloads from the devices, with the way back to a device whose link broke.
    DownloadOptions downloadOptions() const;

    RemoteDevicesOptions m_options;
    QHash<QString, QPointer<RemoteDeviceSession>> m_sessions;
    std::unique_ptr<PeerThumbs> m_thumbs;
};

} // namespace parvolan
