#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace parvolan {

// Runs `open`, a player taking its source, so that a video or song it streams over HTTP can be
// moved in. Qt 6.4's GStreamer player asks every move with an end time, which a demuxer or parser
// fed from an HTTP source refuses: a streamed medium played on from where it stood whatever
// place was asked. While `open` runs, the decoder the player makes for the source is given a ring buffer
// in memory; from that the demuxer pulls byte ranges and takes every move. Nothing is written
// to disk. With any other backend this only runs `open`. Call it on the thread the player
// lives on.
void openSeekable(const std::function<void()>& open);

// A place asked of a player before it first plays. With some streamed containers (WebM; any
// song over HTTP) the player starts from 0:00 whatever was asked, so its first report while
// playing tells whether to ask once more.
class StartPlace {
public:
    void asked(qint64 ms) {
        if (!m_started)
            m_at = ms;
    }

    // The place to ask again, at most once: at the first report while playing, when it falls
    // short of the place asked by more than a second.
    std::optional<qint64> reported(bool playing, qint64 ms) {
        if (!playing || m_started)
            return std::nullopt;
        m_started = true;
        const std::optional<qint64> at = m_at;
        m_at.reset();
        if (at && ms < *at - kSlackMs)
            return at;
        return std::nullopt;
    }

private:
    static constexpr qint64 kSlackMs = 1000;
    bool m_started = false;
    std::optional<qint64> m_at;
};

} // namespace parvolan
