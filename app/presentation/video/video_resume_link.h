#pragma once

#include <QString>

#include <functional>

namespace parvolan {

class VideoController;
class VideoResume;

// Seeks a freshly opened player to the point kept under `key`, when there is one for its
// present length; once the player is there and `stillShown()` answers true, `resumed(ms)` is
// told the place so the page can say where it started. The store is read as the program
// starts, so the answer is known before the first frames play; a player that learns its length
// only after it opened is moved once the length is known, unless it is past its first 3 s.
void restoreResume(VideoResume& store, VideoController& player, const QString& key,
                   std::function<bool()> stillShown, std::function<void(qint64)> resumed);

// Notes the player's place under `key` for as long as the player lives: on a pause, near the
// end and otherwise at most every 5 s. A second call for the same player, even with another
// key, changes nothing.
void watchResume(VideoResume& store, VideoController& player, const QString& key);

} // namespace parvolan
