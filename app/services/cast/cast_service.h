#pragma once

#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/cast_playback.h"
#include "app/services/cast/chromecast_finder.h"
#include "app/services/cast/chromecast_session.h"
#include "app/services/cast/dlna_finder.h"
#include "app/services/cast/dlna_session.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class CastMediaServer;
class VideoResume;

// What a starter is handed to start a session on a target.
struct CastStart {
    QUrl media;
    QString contentType;
    QString title;
    Millis at{0};
    CastMode mode = CastMode::both;
    bool autoplay = true;
};

struct CastServiceOptions {
    // The multicast DNS browse cast receivers are found by; none: they are not looked for.
    std::shared_ptr<CastBrowser> browser = {};
    DlnaFinderOptions dlna = {};
    ChromecastSession::Options chromecast = {};
    DlnaSession::Options dlnaSession = {};
    // How long the finders go on after the last looker left, and how long a short look lasts.
    Millis grace{30'000};
    Millis aWhile{20'000};
    Millis tickEvery{1'000};
    // The loopback address a file of a connected device streams from, when the path names one.
    std::function<std::optional<QUrl>(const QString& path)> streamOf = {};
    // Keeps that stream open while a receiver plays it; answers the release (empty: nothing held).
    std::function<std::function<void()>(const QString& path)> holdStream = {};
};

// The one entry point for casting a media file to a receiver: a cast receiver, a DLNA renderer or
// another own device. It owns the finders of outside receivers and publishes their merged list,
// starts a cast to a chosen target, and publishes the running cast and the one being started.
class CastService : public QObject {
    Q_OBJECT
public:
    using Options = CastServiceOptions;
    using Starter = std::function<Task<std::unique_ptr<CastSession>>(CastTarget target, CastStart start)>;

    CastService(CastMediaServer& mediaServer, VideoResume* resume, Options options = {}, QObject* parent = nullptr);
    ~CastService() override;

    // The session maker for a kind of receiver; own devices have none until the program gives one.
    void setStarter(CastKind kind, Starter starter);
    // Where the own devices that take casts come from (the connected devices); the program says
    // `ownTargetsChanged` when they change.
    void setOwnTargets(std::function<QList<CastTarget>()> source) { m_ownTargets = std::move(source); }
    QList<CastTarget> ownTargets() const { return m_ownTargets ? m_ownTargets() : QList<CastTarget>(); }

    // The outside receivers found, merged and sorted by name; the first read starts following the finders.
    const QList<CastTarget>& found();
    void look();
    // A look that ends by itself, for callers that hold no screen open.
    void lookAWhile();
    void stopLooking();
    int lookers() const { return m_lookers; }
    bool findersLooking() const;

    // The content type a receiver is told; with `soundOnly` the sound's type.
    static QString castTypeOf(const QString& path, bool soundOnly);

    // Starts a cast of `path` to `target`. Raises CastFailed, or the session's error. The
    // receiver shows `title` (a song's tag title), else the file's name without its extension.
    Task<std::shared_ptr<CastPlayback>> cast(CastMode mode, QString path, CastTarget target, bool pictures,
                                             std::optional<Millis> at = std::nullopt,
                                             QPointer<CastLocalPlayer> local = nullptr,
                                             std::optional<QString> resumeKey = std::nullopt,
                                             std::optional<QString> title = std::nullopt);
    // Stops the running cast, if any; with `here` this device takes over.
    Task<void> stop(bool here = true);
    // The viewer that owns `player` is closing.
    void leaving(CastLocalPlayer* player);

    const std::shared_ptr<CastPlayback>& current() const { return m_current; }
    // The file and target being started, while a start runs.
    const std::optional<std::pair<QString, CastTarget>>& starting() const { return m_starting; }
    // How the last cast ended, for the user; none when there is nothing to say.
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(std::optional<QString> notice);

    // The running cast is over: it is `current` no longer.
    void clearCurrent(const CastPlayback* playback);

    // The receivers of both finders as one list: a receiver found both ways once, as a cast
    // receiver; sorted by name.
    static QList<CastTarget> merge(const QList<CastTarget>& chromecasts, const QList<CastTarget>& renderers);

signals:
    void foundChanged();
    void currentChanged();
    void startingChanged();
    void noticeChanged();
    void ownTargetsChanged();

private:
    void ensureFinders();
    void mergeFound();
    Task<std::unique_ptr<CastSession>> startSession(CastTarget target, CastStart start);

    CastMediaServer& m_mediaServer;
    VideoResume* m_resume;
    Options m_options;
    QHash<CastKind, Starter> m_starters;
    std::function<QList<CastTarget>()> m_ownTargets;
    std::unique_ptr<ChromecastFinder> m_chromecasts;
    std::unique_ptr<DlnaFinder> m_renderers;
    bool m_following = false;
    QList<CastTarget> m_found;
    int m_lookers = 0;
    QTimer m_graceTimer;
    std::shared_ptr<CastPlayback> m_current;
    std::optional<std::pair<QString, CastTarget>> m_starting;
    std::optional<QString> m_notice;
};

} // namespace parvolan
