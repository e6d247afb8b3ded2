/*
 * Sends picked local files to a folder of a connected device, one upload at a time. start()
 * filters the files, sets the line and launches send() detached; progress calls move the line
 * until send() clears it, shows a toast and emits ended. An engaged m_sending is what marks an
 * upload as running. stop() only raises a flag shared with the coroutine, so the line stays until
 * the upload really returns.
 */
#include "app/presentation/remote/velk_remote_uploads.h"

#include "app/core/async/detached.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/remote_files/remote_error_text.h"
#include "app/services/remote_files/remote_device_session.h"

#include <QFileInfo>
#include <QUrl>

namespace parvolan {

namespace {

const QString kUploadsTag = QStringLiteral("VelkRemoteUploads");

} // namespace

void VelkRemoteUploads::start(RemoteDeviceSession& session, const QVariantList& files, const QString& folder,
                              const QString& target) {
    if (m_sending) {
        VelkToasts::showInRun(QStringLiteral("An upload is still going. Try again once it is done."),
                              VelkToasts::Tone::Warning);
        return;
    }
    QStringList paths;
    for (const QVariant& file : files) {
        const QUrl url = file.toUrl();
        const QString path = url.isLocalFile() ? url.toLocalFile() : file.toString();
        if (!path.isEmpty() && QFileInfo::exists(path))
            paths.append(path);
    }
    if (paths.isEmpty())
        return;
    m_sending = VelkRemoteSending{RemotePeerFiles::uploadLabel(paths), target};
    // A fresh flag per upload, so a stop asked of an earlier one cannot carry over.
    m_stopRequested = std::make_shared<bool>(false);
    emit lineChanged();
    emit runningChanged();
    startDetached(send(QPointer<VelkRemoteUploads>(this), QPointer<RemoteDeviceSession>(&session), session.files(),
                       paths, folder, m_stopRequested),
                  kUploadsTag);
}

Task<void> VelkRemoteUploads::send(QPointer<VelkRemoteUploads> self, QPointer<RemoteDeviceSession> session,
                                   RemotePeerFiles peer, QStringList paths, QString folder, std::shared_ptr<bool> stop) {
    const std::function<bool()> cancelled = [stop] { return *stop; };
    // The upload can outlive this object, so each progress call checks that it still exists.
    const RemotePeerFiles::Progress progress = [self](qint64 sent, qint64 total) {
        if (!self || !self->m_sending)
            return;
        self->m_sending = self->m_sending->moved(sent, total);
        emit self->lineChanged();
    };
    std::exception_ptr failure;
    try {
        co_await peer.upload(paths, folder, cancelled, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->m_sending)
        co_return;
    // Copied before the reset because the toast needs the label and target; the reset comes before
    // the signals so that their handlers already see no upload running.
    const VelkRemoteSending ended = *self->m_sending;
    self->m_sending.reset();
    emit self->lineChanged();
    emit self->runningChanged();
    // The outcome decides before the flag does: a stop that came too late to interrupt anything
    // still reports success, while any failure after a stop request is worded as stopped.
    if (!failure)
        VelkToasts::showInRun(QStringLiteral("Uploaded %1 to %2").arg(ended.label, ended.target), VelkToasts::Tone::Success);
    else if (*stop)
        VelkToasts::showInRun(RemotePeerFiles::kUploadStopped, VelkToasts::Tone::Warning);
    else
        VelkToasts::showInRun(remoteErrorText(failure), VelkToasts::Tone::Danger);
    emit self->ended(session);
}

void VelkRemoteUploads::stop() {
    if (!m_sending || !m_stopRequested || *m_stopRequested)
        return;
    *m_stopRequested = true;
    m_sending = m_sending->stopped();
    emit lineChanged();
}

} // namespace parvolan
