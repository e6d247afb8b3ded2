/*
 * Connects a player with the store of kept places in both directions. On opening, the place kept
 * for the key is looked up against the player's length, a seek is sent, and the page is told once
 * that very seek has finished. While the player runs, its `changed` signal feeds a follower in the
 * store. The connections use the player as their context, so they end with it.
 */
#include "app/presentation/video/video_resume_link.h"

#include "app/presentation/video/video_controller.h"
#include "app/services/media/video_resume.h"

#include <QPointer>

namespace parvolan {

namespace {

constexpr qint64 kMovedOnMs = 3000;

// The store reckons in microseconds and the player in milliseconds; 3000 ms becomes 3000000 us
// without loss.
std::chrono::microseconds us(qint64 ms) {
    return std::chrono::milliseconds(ms);
}

void seekToKept(VideoResume& store, VideoController& player, const QString& key, std::function<bool()> stillShown,
                std::function<void(qint64)> resumed) {
    const std::optional<VideoResume::Duration> place = store.placeNow(key, us(player.length()));
    if (!place)
        return;
    const qint64 at = std::chrono::duration_cast<std::chrono::milliseconds>(*place).count();
    // Connected before the seek goes out, so a finish reported at once is heard too. The first
    // finished seek uses up the connection, and one that ended elsewhere, such as the user's own,
    // tells the page nothing.
    QObject::connect(
        &player, &VideoController::seekFinished, &player,
        [at, stillShown = std::move(stillShown), resumed = std::move(resumed)](qint64 ms) {
            if (ms == at && stillShown && stillShown() && resumed)
                resumed(at);
        },
        Qt::SingleShotConnection);
    player.seek(at);
}

} // namespace

void restoreResume(VideoResume& store, VideoController& player, const QString& key,
                   std::function<bool()> stillShown, std::function<void(qint64)> resumed) {
    if (player.length() > 0) {
        seekToKept(store, player, key, std::move(stillShown), std::move(resumed));
        return;
    }
    // Some players know the length only after they opened; the place is judged against it once
    // it is known, unless the user has moved on by then. The store outlives every player.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = QObject::connect(&player, &VideoController::changed, &player,
                                [&store, &player, key, stillShown, resumed, waiting] {
                                    // `changed` also fires for other reasons; the wait goes on
                                    // until a length is there.
                                    if (player.length() <= 0)
                                        return;
                                    // Disconnected before seeking, since the seek may raise
                                    // `changed` again and would start a second one.
                                    QObject::disconnect(*waiting);
                                    if (player.position() <= kMovedOnMs && stillShown && stillShown())
                                        seekToKept(store, player, key, stillShown, resumed);
                                });
}

void watchResume(VideoResume& store, VideoController& player, const QString& key) {
    if (player.resumeFollowed())
        return;
    // Set on the player itself, so a repeated call adds no second connection.
    player.setResumeFollowed();
    VideoResume::Follower* follower = &store.watch(&player, key);
    // The follower goes with the player, and so does this connection.
    QObject::connect(&player, &VideoController::changed, &player, [follower, player = &player] {
        follower->changed(player->initialised(), us(player->position()), us(player->length()), player->playing());
    });
}

} // namespace parvolan
