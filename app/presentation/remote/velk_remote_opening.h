#pragma once

#include "app/services/remote_files/remote_peer_files.h"
#include "app/services/transfers/peer_streams.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parvolan {

// Opens a device's files from its folder page: a video plays in the window's viewer from its
// stream; a picture or a PDF shows there from a private copy; any other kind that opens safely
// opens in the desktop's application for it, from a private copy, and the owner is told when
// none took it. The stream and the copy on show are held until the next one or until the page
// goes.
class VelkRemoteOpening : public QObject {
    Q_OBJECT
public:
    // Hands a local file to the desktop's application for its kind; answers whether one took it.
    using DesktopOpener = std::function<Task<bool>(QString path)>;

    // Opens through the host, as the program's own file pages do.
    explicit VelkRemoteOpening(QObject* parent = nullptr);
    ~VelkRemoteOpening() override;
    void setDesktopOpener(DesktopOpener opener);

    // What the owner is told when no application on this computer opened `name`.
    static QString notOpenedText(const QString& name);

    // Kinds a private copy may be opened in the desktop's application for; anything else (a
    // program, a launcher) is only ever downloaded.
    static bool opensSafely(const QString& path);

    // Opens `entry` of the device of `files`, a file that opens safely.
    void open(const RemotePeerFiles& files, const RemoteEntry& entry);

    // What the viewer shows of a file of the device rather than of its copy or stream here:
    // { path (on the device), size, modifiedMs (when the device told it) }.
    static QVariantMap originOf(const RemoteEntry& entry);

signals:
    // A video of the device streams under `path` (nothing lies there): the window shows it,
    // with the file's `origin`.
    void streamOpened(QString path, QVariantMap origin);
    // A private copy of a picture or PDF of the device lies at `path`: the window shows it,
    // with the file's `origin`.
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
    DesktopOpener m_desktop;
};

} // namespace parvolan
