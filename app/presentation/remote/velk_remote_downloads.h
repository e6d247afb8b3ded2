#pragma once

#include "app/services/remote_files/remote_peer_files.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>

namespace parvolan {

class RemoteDevices;

// Brings a device's items to this computer from its folder page: into a folder the user
// picked, into the received-files folder, or to the exact place a drag out of the window was
// dropped. Each download reports on its own (its job row); nothing here waits for one.
class VelkRemoteDownloads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Calls `done(root, start)` with the storage root the download picker stays inside and the
    // folder it opens at.
    void chooseFolder(const QJSValue& done);
    // Brings `entries` into the local `folder` the user picked, which is remembered.
    void into(const RemotePeerFiles& files, const QList<RemoteEntry>& entries, const QString& folder);
    // Drags `entries` of the device `fingerprint` out to another application, which gets each
    // fetched only when it takes the drop, to the exact place it names.
    void dragOut(RemoteDevices& devices, const QString& fingerprint, const QList<RemoteEntry>& entries);
    // Brings `entry` to exactly `target` (a drag out of the window); answers at once.
    void pullTo(RemoteDevices& devices, const QString& fingerprint, const RemoteEntry& entry, const QString& target);
};

} // namespace parvolan
