#pragma once

#include "app/core/async/task.h"
#include "app/presentation/remote/velk_remote_sending.h"
#include "app/services/remote_files/remote_peer_files.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

namespace parvolan {

class RemoteDeviceSession;

// The uploads of one device folder page: one at a time, from the first byte to its toast, with
// the line that shows how far it got and the user's stop.
class VelkRemoteUploads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The running upload's line; nothing while none runs.
    const std::optional<VelkRemoteSending>& line() const { return m_sending; }
    // Sends local `files` (paths or file URLs; missing ones are left out) into `folder` of the
    // session's device, whose page calls it `target`. While another upload runs, the user is
    // told to wait and nothing is sent.
    void start(RemoteDeviceSession& session, const QVariantList& files, const QString& folder, const QString& target);
    // Asks the running upload to stop; it stops between its steps.
    void stop();

signals:
    // The line's words or share changed.
    void lineChanged();
    // An upload began or ended.
    void runningChanged();
    // An upload ended, however it went, after its toast: the device of `session` (null once it
    // went) may hold new files.
    void ended(RemoteDeviceSession* session);

private:
    static Task<void> send(QPointer<VelkRemoteUploads> self, QPointer<RemoteDeviceSession> session,
                           RemotePeerFiles peer, QStringList paths, QString folder, std::shared_ptr<bool> stop);

    std::optional<VelkRemoteSending> m_sending;
    // Shared with the running upload, which checks it between its steps.
    std::shared_ptr<bool> m_stopRequested;
};

} // namespace parvolan
