#pragma once

#include "app/core/async/task.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QTimer;

namespace parvolan {

class SettingsStore;

// Where the user stopped each video or long track, so it opens there again (after a restart
// too). One point per key, kept in the settings store under "parvolan.resume" as
// {key: {"p": position ms, "d": length ms, "t": saved at, ms since the epoch}}. The points are
// read once, when the store is made (the composition root makes it early, so a player that
// opens at once already finds its place); changes are saved 400 ms after the last of a burst,
// and at most the 300 newest points are kept.
class VideoResume : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    struct Point {
        qint64 position = 0; // ms
        qint64 length = 0;   // ms
        qint64 savedAt = 0;  // ms since the epoch
        bool operator==(const Point&) const = default;
    };

    struct Options {
        // The wall clock in milliseconds since the epoch; tests move it by hand.
        std::function<qint64()> now;
        // How long after the last change the points are saved.
        std::chrono::milliseconds saveDelay{400};
    };

    static constexpr const char* kSettingsKey = "parvolan.resume";
    static constexpr int kMaxPoints = 300;

    explicit VideoResume(SettingsStore& settings);
    VideoResume(SettingsStore& settings, Options options);
    // Writes a change still waiting for its save into the settings store.
    ~VideoResume() override;

    // "f:<absolute path>|<size>": a file on this device; a file replaced by one of another size starts afresh.
    static QString localKey(const QString& path, qint64 size);
    // "p:<device>:<path there>|<size>": a file streamed from a connected device.
    static QString peerKey(const QString& device, const QString& path, qint64 size);

    // A place is worth keeping in a medium of at least 30 s, from 5 s in, up to 95 % of the
    // length and with at least 5 s still to come.
    static bool worthKeeping(Duration position, Duration length);

    // Keeps the position when it is worth keeping, else drops the key's point; either change is saved.
    void note(const QString& key, Duration position, Duration length);
    // Drops the key's point ("start over", a cast played to its end); saved only when there was one.
    void forget(const QString& key);

    // The kept position, judged by the point's own length.
    std::optional<Duration> keptAt(const QString& key) const;
    // Where a player of `length` should start: the kept position, unless the length changed by
    // more than 2 s (the file changed) or the place is not worth keeping in that length.
    std::optional<Duration> placeNow(const QString& key, Duration length) const;

    std::optional<Point> point(const QString& key) const;
    qsizetype size() const { return m_points.size(); }

    // Saves any change not saved yet: prunes to the 300 newest and writes the settings value;
    // answers, once on disk, whether it was written. Quitting awaits it.
    Task<bool> flush();

    // Follows one player: told of every change of the player's state, it notes the position
    // on a pause, within the last 5 s, and otherwise at most every 5 s.
    class Follower {
    public:
        Follower(VideoResume& store, QString key);
        void changed(bool initialised, Duration position, Duration length, bool playing);

    private:
        VideoResume& m_store;
        QString m_key;
        qint64 m_lastNote = 0;
        bool m_wasPlaying = false;
    };

    // The follower of `player`, made on the first call: a later call for the same player, even
    // with another key, answers the same follower. It goes when the player does; the store
    // outlives every player (the composition root makes it before them).
    Follower& watch(const QObject* player, const QString& key);

private:
    void load();
    void scheduleSave();
    QHash<QString, Point> m_points;
    SettingsStore& m_settings;
    Options m_options;
    QTimer* m_saveTimer;
    bool m_unsaved = false;
    std::unordered_map<const QObject*, std::unique_ptr<Follower>> m_watched;
};

} // namespace parvolan
