#pragma once

#include "app/services/files/local_files_service.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace parvolan {

class MusicPlayer;

// Keeps the music player's queue on the files of this computer as they change, whoever changes
// them (the pages, the viewer, a device, the web pages): a queued song that is renamed or moved,
// itself or with its folder, stays queued under its new path; one that goes to the Trash or is
// deleted leaves the queue, and when it was playing the next one plays.
class MusicFollowsFiles {
public:
    explicit MusicFollowsFiles(MusicPlayer& player);
    ~MusicFollowsFiles();
    MusicFollowsFiles(const MusicFollowsFiles&) = delete;
    MusicFollowsFiles& operator=(const MusicFollowsFiles&) = delete;

private:
    // What one change means for the player's songs, carried out one after another.
    static void follow(QPointer<MusicPlayer> player, const LocalFilesService::LocalChange& change);

    std::shared_ptr<void> m_watch;
};

} // namespace parvolan
