#include "app/presentation/video/velk_media_page.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/video/video_cast_join.h"
#include "app/presentation/video/video_context.h"
#include "app/presentation/video/velk_video_pip.h"
#include "app/presentation/video/video_player_source.h"
#include "app/presentation/video/video_preloads.h"
#include "app/presentation/video/video_resume_link.h"
#include "app/services/cast/cast_service.h"
#include "app/services/media/media_time.h"
#include "app/services/media/video_resume.h"
#include "app/services/playback/audio_playback_service.h"
#include "app/services/transfers/peer_streams.h"

#include <QFileInfo>
#include <QGuiApplication>

namespace parvolan {

namespace {

const QString kPageTag = QStringLiteral("VideoPage");

Task<std::optional<QString>> localKeyOf(QString path) {
    // The size is part of the key; a file that cannot be read keeps no place.
    auto stat = [path] {
        const QFileInfo info(path);
        return info.isFile() ? info.size() : qint64(-1);
    };
    const qint64 size = co_await inWorker(std::move(stat));
    if (size < 0)
        co_return std::nullopt;
    co_return VideoResume::localKey(path, size);
}

VelkMediaPage::Hooks realPageHooks() {
    const VideoContext& context = VideoContext::current();
    PeerStreams* streams = context.streams;
    VelkMediaPage::Hooks hooks;
    hooks.resume = context.resume;
    hooks.pip = context.videoPip;
    hooks.makePlayer = [](const QString& path) { return makeVideoPlayer(path); };
    hooks.keyFor = [streams](QString path) -> Task<std::optional<QString>> {
        if (streams && streams->isStream(path))
            co_return streams->resumeKey(path);
        co_return co_await localKeyOf(std::move(path));
    };
    hooks.isStream = [streams](const QString& path) { return streams && streams->isStream(path); };
    hooks.holdStream = [streams](const QString& path) -> std::function<void()> {
        if (streams && streams->isStream(path))
            return streams->hold(path);
        return {};
    };
    hooks.timers = [] { return std::make_unique<QtKitTimer>(); };
    hooks.joinCast = [cast = QPointer<CastService>(context.cast)](const QString& path, CastLocalPlayer* player) {
        return cast && joinRunningCast(*cast, path, player);
    };
    hooks.viewers = context.playback;
    return hooks;
}

// Learns the key in a worker and hands it to the page, if the page is still there.
Task<void> learnKey(std::function<Task<std::optional<QString>>(QString)> keyFor, QString path,
                    std::shared_ptr<bool> alive, QPointer<VelkMediaPage> page,
                    std::function<void(std::optional<QString>)> known) {
    Task<std::optional<QString>> lookup = keyFor(std::move(path));
    std::optional<QString> key = co_await std::move(lookup);
    if (*alive && page)
        known(std::move(key));
}

} // namespace

VelkMediaPage::VelkMediaPage(QObject* parent)
    : VelkMediaPage(realPageHooks(), parent) {}

VelkMediaPage::VelkMediaPage(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_noteTimer(m_hooks.timers())
    , m_startTimer(m_hooks.timers()) {
    // A video does not play on while the program is in the background.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                pauseForBackground();
        });
}

VelkMediaPage::~VelkMediaPage() {
    *m_alive = false;
    m_noteTimer->stop();
    m_startTimer->stop();
    VideoController* controller = m_controller;
    if (m_countedViewer && m_hooks.viewers)
        m_hooks.viewers->leaveViewer();
    if (controller && m_owned) {
        if (m_ready && m_error.isEmpty() && m_resumeKey && m_hooks.resume && controller->initialised() &&
            controller->length() > 0)
            m_hooks.resume->note(*m_resumeKey, std::chrono::milliseconds(controller->position()),
                                 std::chrono::milliseconds(controller->length()));
        if (!m_handedOff) {
            if (m_preloads && m_ready && m_error.isEmpty()) {
                controller->pause();
                m_preloads->put(m_path, controller);
            } else {
                controller->pause();
                delete controller;
            }
        }
    }
    if (m_streamRelease)
        m_streamRelease();
}

void VelkMediaPage::setPath(const QString& path) {
    if (!m_path.isEmpty() || path.isEmpty())
        return;
    m_path = path;
    emit pathChanged();
    // Opening waits for the rest of the page's properties, set in the same pass.
    QMetaObject::invokeMethod(this, &VelkMediaPage::open, Qt::QueuedConnection);
}

void VelkMediaPage::open() {
    if (m_hooks.holdStream)
        m_streamRelease = m_hooks.holdStream(m_path);
    if (m_hooks.viewers) {
        m_hooks.viewers->enterViewer();
        m_countedViewer = true;
    }
    if (m_hooks.pip)
        m_hooks.pip->takeSpeaker();
    if (m_hooks.keyFor) {
        startDetached(learnKey(m_hooks.keyFor, m_path, m_alive, this,
                               [this](std::optional<QString> key) {
                                   m_resumeKey = std::move(key);
                                   m_keyKnown = true;
                                   proceed();
                               }),
                      kPageTag);
    } else {
        m_keyKnown = true;
    }

    VideoController* controller = nullptr;
    if (m_hooks.pip && (controller = m_hooks.pip->take(m_path)))
        m_fromPip = true;
    else if (m_preloads && (controller = m_preloads->take(m_path)))
        ;
    else if (m_hooks.makePlayer)
        controller = m_hooks.makePlayer(m_path);
    if (!controller) {
        fail();
        return;
    }
    controller->setParent(this);
    m_controller = controller;
    m_owned = true;
    connect(controller, &VideoController::changed, this, &VelkMediaPage::playerSettled);
    emit changed();
    playerSettled();
}

void VelkMediaPage::playerSettled() {
    VideoController* controller = m_controller;
    if (!controller || m_ready || !m_error.isEmpty())
        return;
    if (!controller->error().isEmpty()) {
        fail();
        return;
    }
    if (controller->initialised())
        proceed();
}

void VelkMediaPage::proceed() {
    VideoController* controller = m_controller;
    if (m_ready || !m_keyKnown || !controller || !controller->initialised() || !m_error.isEmpty())
        return;
    // Set first: playing makes the player report again, which comes back here.
    m_ready = true;
    if (m_resumeKey && m_hooks.resume) {
        // A player that floated kept playing where it was, and a handed-over playback says
        // where to start: nothing to restore.
        if (!m_fromPip && !m_intent) {
            QPointer<VideoController> same = controller;
            restoreResume(
                *m_hooks.resume, *controller, *m_resumeKey,
                [this, same, alive = m_alive] { return *alive && m_controller == same; },
                [this](qint64 at) { showResumed(at); });
        }
        watchResume(*m_hooks.resume, *controller, *m_resumeKey);
    }
    if (m_intent) {
        carryOn(*controller);
        return;
    }
    // Asked before anything plays: a file that plays on another device already is not started
    // here too, and the cast may keep this player to take over where the receiver stops.
    if (m_hooks.joinCast && m_hooks.joinCast(m_path, m_castPlayer)) {
        // One back from the floating video was playing: it waits with the rest.
        controller->pause();
    } else {
        controller->play();
    }
    emit changed();
}

QObject* VelkMediaPage::castPlayer() const {
    return m_castPlayer;
}

void VelkMediaPage::setCastPlayer(QObject* player) {
    auto* const local = qobject_cast<CastLocalPlayer*>(player);
    if (local == m_castPlayer)
        return;
    m_castPlayer = local;
    emit pathChanged();
}

QVariantMap VelkMediaPage::playbackMap() const {
    return m_intent ? m_intent->toJson().toVariantMap() : QVariantMap();
}

void VelkMediaPage::setPlayback(const QVariantMap& playback) {
    // Read when the player is there: set in the same pass as the path, whatever the order.
    if (m_controller || !m_error.isEmpty())
        return;
    try {
        m_intent = playback.isEmpty() ? std::nullopt : std::optional(PlaybackIntent::fromVariant(playback));
    } catch (const PlaybackIntentFormatError&) {
        // Checked where it arrived; one that slips through starts nothing rather than anything.
        m_intent = PlaybackIntent{.position = {}, .speed = 1.0, .autoplay = false};
    }
    emit pathChanged();
}

void VelkMediaPage::carryOn(VideoController& controller) {
    const qint64 length = controller.length();
    const qint64 wanted = qint64(m_intent->position.count() / 1000);
    const qint64 at = length > 0 ? std::clamp<qint64>(wanted, 0, length) : std::max<qint64>(wanted, 0);
    controller.setSpeed(m_intent->speed);
    controller.seek(at);
    if (m_intent->autoplay)
        controller.play();
    else
        controller.pause();
    emit changed();
    // Paused as asked, or handed over at the very end: nothing is to run.
    if (!m_intent->autoplay || (length > 0 && at >= length)) {
        tellStarted();
        return;
    }
    watchStart(at, 0);
}

void VelkMediaPage::watchStart(qint64 from, int waited) {
    VideoController* controller = m_controller;
    if (!controller)
        return;
    if (!controller->error().isEmpty()) {
        fail(kStartError);
        return;
    }
    if (controller->position() > from) {
        tellStarted();
        return;
    }
    if (waited >= kStartWaitMs) {
        fail(kStartTimedOut);
        return;
    }
    m_startTimer->start(kStartPollMs, [this, from, waited] { watchStart(from, waited + kStartPollMs); });
}


void VelkMediaPage::fail(const QString& reason) {
    m_startTimer->stop();
    m_error = kCannotPlay;
    emit changed();
    if (!m_intent || m_startTold)
        return;
    m_startTold = true;
    QString told = reason;
    if (told.isEmpty() && m_controller)
        told = m_controller->error();
    emit startFailed(told.isEmpty() ? kCannotPlay : told);
}

void VelkMediaPage::tellStarted() {
    if (m_startTold)
        return;
    m_startTold = true;
    emit started();
}

void VelkMediaPage::showResumed(qint64 at) {
    m_resumedAt = at;
    emit changed();
    m_noteTimer->start(kNoteMs, [this] {
        m_resumedAt = -1;
        emit changed();
    });
}

QString VelkMediaPage::resumedText() const {
    if (m_resumedAt < 0)
        return {};
    return QStringLiteral("Started at ") + mediaTime(std::chrono::milliseconds(m_resumedAt));
}

void VelkMediaPage::startOver() {
    m_noteTimer->stop();
    m_resumedAt = -1;
    emit changed();
    if (m_controller)
        m_controller->seek(0);
    if (m_resumeKey && m_hooks.resume)
        m_hooks.resume->forget(*m_resumeKey);
}

void VelkMediaPage::pauseForBackground() {
    if (m_ready && m_controller)
        m_controller->pause();
}

bool VelkMediaPage::handOff(QRectF from) {
    VideoController* controller = m_controller;
    if (m_handedOff || !controller)
        return false;
    // A video that does not go on in the floating window stops where it is as the viewer fades,
    // rather than playing on unseen until the page goes.
    const bool streamed = m_hooks.isStream && m_hooks.isStream(m_path);
    if (!m_ready || !m_error.isEmpty() || !m_hooks.pip || !controller->playing() || streamed) {
        if (m_ready)
            controller->pause();
        return false;
    }
    disconnect(controller, nullptr, this, nullptr);
    m_hooks.pip->show(controller, m_path, from, m_playerKey);
    m_handedOff = true;
    return true;
}

} // namespace parvolan
