#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace parvolan {

class RemoteDeviceSession;
class RemoteDevices;

// The changes a device folder page makes on its device: rename, new folder, trash, restore
// and paste. Each runs the same way: the page is busy while it runs, then a toast says how it
// went and the page hears that the device changed. The caller checks that the device's owner
// allows the change first; none is sent otherwise.
class VelkRemoteChanges : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void rename(RemoteDeviceSession& session, const QString& path, const QString& name);
    void newFolder(RemoteDeviceSession& session, const QString& folder, const QString& name);
    void trash(RemoteDeviceSession& session, const QStringList& paths);
    void restore(RemoteDeviceSession& session, const QString& id);
    // Pastes what the clipboard holds into `folder` (which the page calls `target`): items
    // copied on a device while the desktop clipboard has not changed since, else the files
    // copied on this computer.
    void paste(RemoteDeviceSession& session, RemoteDevices& devices, const QString& folder, const QString& target,
               bool move);

signals:
    // A change began: the page is busy.
    void started();
    // A change ended, however it went, after its toast: the device of `session` (null once it
    // went) changed.
    void landed(RemoteDeviceSession* session);

private:
    // Runs `change`, toasting its failure or, when it worked, `doneWords` (none when empty).
    void run(RemoteDeviceSession& session, std::function<Task<void>()> change, QString doneWords);
};

} // namespace parvolan
