#include "app/presentation/video/video_resume_link.h"

#include "app/presentation/video/video_controller.h"
#include "app/services/media/video_resume.h"

#include <QPointer>

namespace parvolan {

namespace {
std::chrono::microseconds us(qint64 ms) {
    return std::chrono::milliseconds(ms);
}
} // namespace

void restoreResume(VideoResume& store, VideoController& player, const QString& key,
                   std::function<bool()> stillShown, std::function<void(qint64)> resumed) {
    const std::optional<VideoResume::Duration> place = store.placeNow(key, us(player.length()));
    if (!place)
        return;
    const qint64 at = std::chrono::duration_cast<std::chrono::milliseconds>(*place).count();
    QObject::connect(
        &player, &VideoController::seekFinished, &player,
        [at, stillShown = std::move(stillShown), resumed = std::move(resumed)](qint64 ms) {
            if (ms == at && stillShown && stillShown() && resumed)
                resumed(at);
        },
        Qt::SingleShotConnection);
    player.seek(at);
}

void watchResume(VideoResume& store, VideoController& player, const QString& key) {
    if (player.resumeFollowed())
        return;
    player.setResumeFollowed();
    VideoResume::Follower* follower = &store.watch(&player, key);
    // The follower goes with the player, and so does this connection.
    QObject::connect(&player, &VideoController::changed, &player, [follower, player = &player] {
        follower->changed(player->initialised(), us(player->position()), us(player->length()), player->playing());
    });
}

} // namespace parvolan
