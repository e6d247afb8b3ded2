#pragma once

#include "app/services/remote_files/remote_peer_files.h"
#include "app/services/transfers/peer_streams.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Opens a device's files from its folder page in the window's viewer: a video plays from its
// stream; every other kind shows from a private copy (the viewer's own pages read text, pictures,
// PDFs, archives and packages, and its "Open with" never runs a program). The stream and the
// copy on show are held until the next one or until the page goes.
class VelkRemoteOpening : public QObject {
    Q_OBJECT
public:
    explicit VelkRemoteOpening(QObject* parent = nullptr);
    ~VelkRemoteOpening() override;

    // Opens the file `entry` of the device of `files`.
    void open(const RemotePeerFiles& files, const RemoteEntry& entry);

    // What the viewer shows of a file of the device rather than of its copy or stream here:
    // { device (its name, else "Paired phone"), path (on the device), size, modifiedMs (when the
    // device told it) }.
    static QVariantMap originOf(const RemotePeerFiles& files, const RemoteEntry& entry);

    // Saves the viewer's private copy at `copy` into the local `folder` the user picked (which is
    // remembered), under a free name, whole or not at all; a toast says how it went. The copy
    // stays until the save has read it, even when the viewer or the page goes first.
    void saveCopy(const QString& copy, const QString& folder);

    struct Copies;

signals:
    // A video of the device streams under `path` (nothing lies there): the window shows it,
    // with the file's `origin`.
    void streamOpened(QString path, QVariantMap origin);
    // A private copy of a file of the device lies at `path`: the window shows it, with the
    // file's `origin`.
    void copyOpened(QString path, QVariantMap origin);

private:
    void stream(const RemotePeerFiles& files, const RemoteEntry& entry);
    void copy(const RemotePeerFiles& files, const RemoteEntry& entry);
    // Holds the folder of the copy on show in the viewer, letting go of the one before.
    void keepViewedCopy(const QString& folder);

    // The hold on the stream opened last; the viewer holds it too while it plays.
    std::optional<PeerStream> m_stream;
    // The private folder of the copy shown in the viewer last.
    QString m_viewedCopy;
    // Shared with the saves under way, which may end after the page.
    std::shared_ptr<Copies> m_copies;
};

} // namespace parvolan
