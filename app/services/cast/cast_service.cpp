/*
 * Turns a request to play a file on a receiver into a running CastPlayback. The finders' results
 * flow through mergeFound into the list that found hands out, and lookers are counted, so that the
 * grace timer stops the finders only when nobody looks any more. A cast goes in stages: end the
 * running one, choose the start position and content type, share the media, start a session of the
 * target's kind, then publish the playback as current. Other calls on the service can run while a
 * stage waits, so current is checked both at the start and after the session has started.
 */
#include "app/services/cast/cast_service.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/cast/cast_media_server.h"
#include "app/services/media/video_resume.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace parvolan {

namespace {

const QString kServiceTag = QStringLiteral("Cast");

// A failure's text for the log: a media address carries its share's token, which is a live
// secret while the share lasts, so addresses are cut out.
QString withoutAddresses(const QString& text) {
    // The match runs from the scheme to the next white space, so the path and query go too, along
    // with any punctuation stuck to the end.
    static const QRegularExpression address(QStringLiteral("[a-zA-Z][a-zA-Z0-9+.-]*://\\S+"));
    QString cleaned = text;
    cleaned.replace(address, QStringLiteral("<address>"));
    return cleaned;
}

} // namespace

CastService::CastService(CastMediaServer& mediaServer, VideoResume* resume, Options options, QObject* parent)
    : QObject(parent), m_mediaServer(mediaServer), m_resume(resume), m_options(std::move(options)) {
    m_graceTimer.setSingleShot(true);
    QObject::connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        if (m_lookers > 0)
            return;
        if (m_chromecasts)
            m_chromecasts->stop();
        if (m_renderers)
            m_renderers->stop();
    });
}

CastService::~CastService() = default;

// A second starter for a kind replaces the first. startSession asks this table before its own
// session types, so a starter given for a DLNA renderer would take the place of DlnaSession.
void CastService::setStarter(CastKind kind, Starter starter) {
    m_starters.insert(kind, std::move(starter));
}

void CastService::ensureFinders() {
    if (!m_chromecasts)
        m_chromecasts = std::make_unique<ChromecastFinder>(m_options.browser);
    if (!m_renderers)
        m_renderers = std::make_unique<DlnaFinder>(m_options.dlna);
}

const QList<CastTarget>& CastService::found() {
    if (!m_following) {
        // Set before mergeFound emits, so a slot that calls found again gets the list instead of
        // connecting the finders a second time.
        m_following = true;
        ensureFinders();
        QObject::connect(m_chromecasts.get(), &ChromecastFinder::foundChanged, this, &CastService::mergeFound);
        QObject::connect(m_renderers.get(), &DlnaFinder::foundChanged, this, &CastService::mergeFound);
        mergeFound();
    }
    return m_found;
}

void CastService::look() {
    ++m_lookers;
    m_graceTimer.stop();
    // Creates and connects the finders before they look; the two lines below rely on the pointers
    // it fills, and no early result goes unheard.
    found();
    m_chromecasts->look();
    m_renderers->look();
}

// Each call counts as a looker of its own. With the default options, calls at 0 s and 5 s give up
// their places at 20 s and 25 s, and the finders stop at 55 s, after the 30 s grace.
void CastService::lookAWhile() {
    look();
    QTimer::singleShot(m_options.aWhile, this, &CastService::stopLooking);
}

void CastService::stopLooking() {
    // The count stays at zero on a surplus call; a negative one would make the next look appear as
    // no looker at all.
    if (m_lookers > 0)
        --m_lookers;
    if (m_lookers > 0)
        return;
    m_graceTimer.start(m_options.grace);
}

bool CastService::findersLooking() const {
    return (m_chromecasts && m_chromecasts->isLooking()) || (m_renderers && m_renderers->isLooking());
}

// Cast receivers all go in, and a renderer is added only if no cast receiver has its host.
// Renderers are not compared with each other, so two on one host both stay.
QList<CastTarget> CastService::merge(const QList<CastTarget>& chromecasts, const QList<CastTarget>& renderers) {
    QList<CastTarget> all = chromecasts;
    QSet<QString> hosts;
    // An absent host counts as one value of its own.
    const auto hostText = [](const CastTarget& target) {
        return target.host ? target.host->toString() : QStringLiteral("\n-");
    };
    for (const CastTarget& target : chromecasts)
        hosts.insert(hostText(target));
    for (const CastTarget& target : renderers) {
        if (!hosts.contains(hostText(target)))
            all.append(target);
    }
    // A stable sort keeps a cast receiver ahead of a renderer whose name differs at most in case,
    // because the receivers were put in first.
    std::stable_sort(all.begin(), all.end(),
                     [](const CastTarget& a, const CastTarget& b) { return a.name.toLower() < b.name.toLower(); });
    return all;
}

void CastService::mergeFound() {
    m_found = merge(m_chromecasts->found(), m_renderers->found());
    emit foundChanged();
}

QString CastService::castTypeOf(const QString& path, bool soundOnly) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString type;
    // These suffixes are settled before the MIME database is asked, which would name other types
    // for some of them. So "clip.mkv" becomes video/mp4, or audio/mp4 when only the sound is
    // wanted.
    if (suffix == QLatin1String("mov") || suffix == QLatin1String("m4v") || suffix == QLatin1String("mkv") ||
        suffix == QLatin1String("3gp")) {
        type = QStringLiteral("video/mp4");
    } else {
        // Matches by name alone without opening the file, so it also works for a path that can not
        // be read from here.
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        type = mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("video/mp4");
    }
    if (soundOnly) {
        if (type == QLatin1String("video/mp4"))
            return QStringLiteral("audio/mp4");
        if (type == QLatin1String("video/webm"))
            return QStringLiteral("audio/webm");
    }
    return type;
}

void CastService::setNotice(std::optional<QString> notice) {
    if (m_notice == notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

void CastService::clearCurrent(const CastPlayback* playback) {
    // A playback that ends late must not clear a newer one that has taken its place. The pointer
    // is only compared, never followed.
    if (m_current.get() != playback)
        return;
    m_current.reset();
    emit currentChanged();
}

Task<std::unique_ptr<CastSession>> CastService::startSession(CastTarget target, CastStart start) {
    // An empty starter counts as none and falls through to the session types below.
    if (const auto starter = m_starters.find(target.kind); starter != m_starters.end() && *starter) {
        std::unique_ptr<CastSession> session = co_await (*starter)(target, start);
        co_return session;
    }
    // Only this mode silences the receiver. For soundThere the receiver is told a sound content
    // type instead, or handles the split itself.
    const bool muteThere = start.mode == CastMode::pictureThere;
    // Named, not braced in the awaited call: GCC 12 destroys such temporaries twice.
    if (target.kind == CastKind::chromecast) {
        const ChromecastSession::Media media{.startAt = start.at, .autoplay = start.autoplay,
                                             .contentType = start.contentType, .mediaAddress = start.media.toString(),
                                             .muteThere = muteThere, .title = start.title};
        std::unique_ptr<CastSession> session = co_await ChromecastSession::start(target, media, m_options.chromecast);
        co_return session;
    }
    if (target.kind == CastKind::dlna) {
        const DlnaSession::Media media{.startAt = start.at, .autoplay = start.autoplay, .contentType = start.contentType,
                                       .mediaAddress = start.media.toString(), .muteThere = muteThere,
                                       .title = start.title};
        std::unique_ptr<CastSession> session = co_await DlnaSession::start(target, media, m_options.dlnaSession);
        co_return session;
    }
    throw CastFailed(QStringLiteral("Can not cast to %1 from here").arg(target.name));
}

Task<std::shared_ptr<CastPlayback>> CastService::cast(CastMode mode, QString path, CastTarget target, bool pictures,
                                                     std::optional<Millis> at, QPointer<CastLocalPlayer> local,
                                                     std::optional<QString> resumeKey, std::optional<QString> title) {
    if (m_current)
        co_await stop(false);
    m_starting = std::make_pair(path, target);
    emit startingChanged();
    // Its destructor runs however the coroutine ends, by return or by exception, so no way out
    // leaves the file marked as starting.
    struct Starting {
        CastService* service;
        std::pair<QString, CastTarget> mine;
        ~Starting() {
            // A later start that began meanwhile keeps its own mark.
            if (service->m_starting && service->m_starting->first == mine.first && service->m_starting->second == mine.second) {
                service->m_starting.reset();
                emit service->startingChanged();
            }
        }
    } starting{this, *m_starting};

    if (!pictures)
        mode = CastMode::both;
    // A player that is not initialised counts as absent here: its position and playing state are
    // not read, and the resume point may be used instead.
    const bool localReady = local && local->initialised();
    Millis startAt(0);
    if (at)
        startAt = *at;
    else if (localReady)
        startAt = local->position();
    else if (resumeKey && m_resume) {
        if (const auto kept = m_resume->keptAt(*resumeKey))
            startAt = std::chrono::duration_cast<Millis>(*kept);
    }
    // The receiver starts paused only when no position was asked for and a ready player stands
    // paused past the beginning. Paused at 90 s it stays paused there; paused at 0 it plays.
    const bool autoplay = at.has_value() || !localReady || local->playing() || startAt == Millis(0);
    // A target that splits by itself gets the full content type and works from the mode.
    const bool soundOnly = pictures && mode == CastMode::soundThere && !target.splits;
    const QString contentType = castTypeOf(path, soundOnly);
    const std::optional<QUrl> stream = m_options.streamOf ? m_options.streamOf(path) : std::nullopt;
    const QString baseName = QFileInfo(path).fileName();
    // The viewer that opened the stream may close while the receiver still plays it.
    std::function<void()> releaseStream;
    if (stream && m_options.holdStream)
        releaseStream = m_options.holdStream(path);

    QUrl media;
    std::exception_ptr failure;
    std::unique_ptr<CastSession> session;
    try {
        std::optional<QString> file;
        if (!stream)
            file = path;
        media = co_await m_mediaServer.share(contentType, file, stream, baseName, target.host);
        // Paused only once the media is shared, so a failed share does not interrupt local
        // playback. The pointer is tested again because the player may have gone during the wait.
        if (local)
            local->pause();
        const QString shownTitle = title && !title->trimmed().isEmpty() ? title->trimmed() : QFileInfo(path).completeBaseName();
        CastStart start{media, contentType, shownTitle, startAt, mode, autoplay};
        session = co_await startSession(target, start);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An empty address means that sharing itself failed, so there is nothing to take back.
        if (!media.isEmpty())
            m_mediaServer.unshare(media);
        if (releaseStream)
            releaseStream();
        QString text = QStringLiteral("unknown error");
        try {
            std::rethrow_exception(failure);
        } catch (const CastFailed& e) {
            // CastFailed derives from std::exception, so it has to be caught first for its own
            // message to be used.
            text = e.message();
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            // Logged below as an unknown error.
        }
        LoggingService::warning(QStringLiteral("Cast failed: %1").arg(withoutAddresses(text)), kServiceTag);
        std::rethrow_exception(failure);
    }

    auto playback = std::make_shared<CastPlayback>(CastPlayback::Parts{
        .service = this, .mediaServer = &m_mediaServer, .resume = m_resume, .local = local, .autoplay = autoplay,
        .mediaAddress = media, .mode = mode, .path = path, .resumeKey = resumeKey, .session = std::move(session),
        .target = target, .tickEvery = m_options.tickEvery, .releaseSource = std::move(releaseStream)});
    // Another start that ended meanwhile is stopped, not left ticking beside this one.
    if (m_current)
        co_await stop(false);
    // Set before begin, so that a clearCurrent for this playback arriving during begin finds it
    // and takes effect.
    m_current = playback;
    playback->begin();
    emit currentChanged();
    co_return playback;
}

Task<void> CastService::stop(bool here) {
    // This copy keeps the playback alive through the wait, even when clearCurrent drops the
    // service's own hold on it meanwhile.
    const std::shared_ptr<CastPlayback> running = m_current;
    if (running)
        co_await running->stop(here);
}

void CastService::leaving(CastLocalPlayer* player) {
    // Viewers whose player is not bound to the running cast can close without touching it.
    if (!m_current || !player || m_current->local() != player)
        return;
    if (m_current->mode() == CastMode::both) {
        m_current->dropLocal();
        return;
    }
    // The local player carried half of the media: the cast ends with it, and nothing resumes here.
    const std::shared_ptr<CastPlayback> running = m_current;
    running->dropLocal();
    player->pause();
    // The viewer's closing can not wait for the receiver, so the stop runs on by itself after this
    // returns.
    startDetached(running->stop(false), kServiceTag);
}

} // namespace parvolan
