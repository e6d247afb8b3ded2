#pragma once

#include <functional>

namespace parvolan {

// Runs `open`, a player taking its source, so that a video it streams over HTTP can be moved
// in. Qt 6.4's GStreamer player asks every move with an end time, which a demuxer fed from an
// HTTP source refuses: a streamed video played on from where it stood whatever place was
// asked. While `open` runs, the decoder the player makes for the source is given a ring buffer
// in memory; from that the demuxer pulls byte ranges and takes every move. Nothing is written
// to disk. With any other backend this only runs `open`. Call it on the thread the player
// lives on.
void openSeekable(const std::function<void()>& open);

} // namespace parvolan
