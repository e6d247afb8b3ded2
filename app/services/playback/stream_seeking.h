#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <optional>

class QMediaPlayer;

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
// song over HTTP) the player starts from 0:00 whatever was asked, so its reports while playing
// tell whether to ask once more. A player still settling into play may drop that ask too (seen
// with Opus on a busy machine): while it plays on short of the place, it is asked again once it
// went on half a second from where the last ask found it, a few times at most. A move asked once
// it plays is the viewer's own and ends the checking. One that waits paused drops an ask made as
// the stream just opened: it is asked again at the ticks while it stands away from the place.
class StartPlace {
public:
    void asked(qint64 ms) {
        if (m_started) {
            m_at.reset();
        } else {
            m_at = ms;
            m_waits = 0;
        }
    }

    // The place to ask again, if any, at a tick while the player waits paused before it first
    // played. None once it stands there, or after a few asks: then the ticks may stop.
    std::optional<qint64> waiting(qint64 ms) {
        if (m_started || !m_at || m_waits >= kMostWaits || (ms >= *m_at - kSlackMs && ms <= *m_at + kSlackMs))
            return std::nullopt;
        ++m_waits;
        return m_at;
    }

    // The place to ask again, if any, at a report of the player.
    std::optional<qint64> reported(bool playing, qint64 ms) {
        if (!playing)
            return std::nullopt;
        m_started = true;
        if (!m_at)
            return std::nullopt;
        if (ms >= *m_at - kSlackMs || m_asks >= kMostAsks) {
            m_at.reset();
            return std::nullopt;
        }
        if (m_askedAt && ms < *m_askedAt + kSlackMs / 2)
            return std::nullopt;
        ++m_asks;
        m_askedAt = ms;
        return m_at;
    }

private:
    static constexpr qint64 kSlackMs = 1000;
    static constexpr int kMostAsks = 5;
    static constexpr int kMostWaits = 10;
    bool m_started = false;
    std::optional<qint64> m_at;
    std::optional<qint64> m_askedAt; // where the player stood at the last ask
    int m_asks = 0;
    int m_waits = 0;
};

// The StartPlace of one Qt player, fed by its reports and by ticks while it waits paused.
class PlayerStartPlace : public QObject {
public:
    // Lives as long as `player`, its parent.
    explicit PlayerStartPlace(QMediaPlayer* player);
    // Moves the player to `ms`.
    void seek(qint64 ms);

    static constexpr int kWaitTickMs = 500;

private:
    QMediaPlayer* m_player;
    StartPlace m_place;
    QTimer m_ticks;
};

} // namespace parvolan
