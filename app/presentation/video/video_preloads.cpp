/*
 * Holds at most one prepared player per path until a page takes it. Players are made by the maker
 * or put back from outside, and are children of this object while held; taking one removes its
 * entry, its signal connections to this object and its parent, so ownership moves to the caller.
 */
#include "app/presentation/video/video_preloads.h"

#include "app/presentation/video/video_player_source.h"

namespace parvolan {

VideoPreloads::VideoPreloads(QObject* parent)
    : VideoPreloads([](const QString& path) { return makeVideoPlayer(path); }, parent) {}

VideoPreloads::VideoPreloads(Maker maker, QObject* parent)
    : QObject(parent)
    , m_maker(std::move(maker)) {}

VideoPreloads::~VideoPreloads() {
    clear();
}

void VideoPreloads::drop(VideoController* controller) {
    if (!controller)
        return;
    controller->pause();
    // Deletion is deferred because a drop can run inside the controller's own changed signal.
    controller->deleteLater();
}

void VideoPreloads::warm(const QString& path) {
    if (m_players.contains(path))
        return;
    VideoController* controller = m_maker(path);
    if (!controller)
        return;
    controller->setParent(this);
    m_players.insert(path, controller);
    // One that cannot be opened leaves nothing behind.
    connect(controller, &VideoController::changed, this, [this, path, controller] {
        if (!controller->error().isEmpty() && m_players.value(path) == controller) {
            // The entry goes before the drop: pausing may emit changed again, and the check above
            // then no longer matches.
            m_players.remove(path);
            drop(controller);
        }
    });
}

VideoController* VideoPreloads::take(const QString& path) {
    QPointer<VideoController> controller = m_players.take(path);
    if (!controller)
        return nullptr;
    disconnect(controller, nullptr, this, nullptr);
    controller->setParent(nullptr);
    return controller;
}

void VideoPreloads::put(const QString& path, VideoController* controller) {
    if (!controller)
        return;
    QPointer<VideoController> earlier = m_players.take(path);
    // Putting back the very player already held must not drop it.
    if (earlier && earlier != controller) {
        disconnect(earlier, nullptr, this, nullptr);
        drop(earlier);
    }
    controller->setParent(this);
    m_players.insert(path, controller);
}

void VideoPreloads::keepOnly(const QStringList& paths) {
    for (auto it = m_players.begin(); it != m_players.end();) {
        if (paths.contains(it.key())) {
            ++it;
            continue;
        }
        QPointer<VideoController> controller = it.value();
        // Erasing yields the next valid iterator, so the loop must not advance again here.
        it = m_players.erase(it);
        if (controller) {
            disconnect(controller, nullptr, this, nullptr);
            drop(controller);
        }
    }
}

} // namespace parvolan
