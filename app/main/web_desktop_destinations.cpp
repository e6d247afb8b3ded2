#include "app/main/web_desktop_destinations.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/playback/playback_intent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parvolan {

namespace {

// A browser desktop is only given files of the storage root, links followed. A file from
// elsewhere (a preview copy, a file the owner opened from outside the root) is copied into the
// received-files folder first, under a folder of its own so that no earlier copy is replaced.
QString placeForDesktop(const QString& path, const QString& root, const QString& received) {
    const std::optional<QString> file = paths::realPath(path);
    const std::optional<QString> inside = paths::realPath(root);
    if (!file || !QFileInfo(*file).isFile())
        throw FileSystemException(QStringLiteral("This file is outside shared storage"), path);
    if (inside && paths::isWithin(*file, *inside))
        return *file;
    const QString folder = QDir(received).filePath(
        QStringLiteral("Opened on desktop/%1").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Could not prepare the file for the web desktop"), folder);
    const QString copy = QDir(folder).filePath(QFileInfo(*file).fileName());
    const QString part = copy + QStringLiteral(".part");
    // Whole or not at all: the desktop never sees a half-copied file.
    if (!QFile::copy(*file, part) || !QFile::rename(part, copy)) {
        QFile::remove(part);
        throw FileSystemException(QStringLiteral("Could not prepare the file for the web desktop"), copy);
    }
    return copy;
}

Task<void> openOnWebDesktop(std::shared_ptr<WebDesktopCommandsFeature> desktops, QString id, QString path,
                            std::optional<QJsonObject> playback, WebDesktopPlaces places) {
    std::optional<DesktopPlayback> carried;
    if (playback) {
        const PlaybackIntent intent = PlaybackIntent::fromJson(*playback);
        carried = DesktopPlayback{.positionMs = qint64(intent.position.count() / 1000),
                                  .speed = intent.speed,
                                  .autoplay = intent.autoplay};
    }
    const QString root = places.root ? places.root() : QString();
    const QString received = places.receivedDir ? places.receivedDir() : QString();
    auto placing = [path, root, received] { return placeForDesktop(path, root, received); };
    const QString file = co_await inWorker(std::move(placing));
    // The feature is held here, so its queue outlives a server that stops while the desktop answers.
    Task<void> opening = desktops->commands().open(id, file, root, carried);
    co_await std::move(opening);
}

} // namespace

QList<ViewerDestination> webDesktopDestinations(const std::shared_ptr<WebDesktopCommandsFeature>& desktops,
                                                const WebDesktopPlaces& places) {
    QList<ViewerDestination> out;
    if (!desktops)
        return out;
    const QList<QJsonObject> connected = desktops->commands().connected();
    for (int i = 0; i < connected.size(); ++i) {
        const QString id = connected[i].value(QStringLiteral("id")).toString();
        ViewerDestination destination;
        destination.name = QStringLiteral("Web desktop %1").arg(i + 1);
        destination.web = true;
        destination.open = [desktops, id, places](QString path, std::optional<QJsonObject> playback) {
            return openOnWebDesktop(desktops, id, std::move(path), std::move(playback), places);
        };
        out.append(std::move(destination));
    }
    return out;
}

std::function<QList<ViewerDestination>()> withWebDesktops(std::function<QList<ViewerDestination>()> devices,
                                                          std::weak_ptr<WebDesktopCommandsFeature> desktops,
                                                          WebDesktopPlaces places) {
    return [devices = std::move(devices), desktops = std::move(desktops), places = std::move(places)] {
        QList<ViewerDestination> out = devices ? devices() : QList<ViewerDestination>();
        out.append(webDesktopDestinations(desktops.lock(), places));
        return out;
    };
}

} // namespace parvolan
