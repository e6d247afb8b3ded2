#include "app/presentation/viewers/real_time_playback.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"

#include <QThreadPool>

#include <exception>

namespace parvolan {

namespace {

// Decoding frames is picture work, kept off the disk pool so a slow mount never stalls playback.
// Like that pool it lives until the process ends: destroyed among the statics it would wait for
// threads the runtime may already be tearing down.
QThreadPool& framePool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        made->setObjectName(QStringLiteral("parvolan-frames"));
        return made;
    }();
    return *pool;
}

} // namespace

RealTimePlayback::RealTimePlayback(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RealTimePlayback::timerFired);
}

RealTimePlayback::~RealTimePlayback() = default;

void RealTimePlayback::load(const QString& path, int maxWidth, int maxHeight) {
    ++m_generation;
    m_timer.stop();
    m_frames.reset();
    m_pending.reset();
    m_fetching = false;
    m_finished = false;
    m_shownCount = 0;
    m_frameCount = 0;
    m_size = {};
    if (path.isEmpty())
        return;
    startDetached(open(this, m_generation, path, maxWidth, maxHeight), QStringLiteral("RealTimePlayback"));
}

Task<void> RealTimePlayback::open(QPointer<RealTimePlayback> self, int generation, QString path, int maxWidth, int maxHeight) {
    std::shared_ptr<RealTimeFrames> frames;
    QString error;
    try {
        auto work = [path, maxWidth, maxHeight] {
            return std::shared_ptr<RealTimeFrames>(RealTimeFrames::open(path, maxWidth, maxHeight));
        };
        frames = co_await inWorker(std::move(work), &framePool());
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    // A decoder that arrives for a player gone or moved on is simply dropped.
    if (!self || self->m_generation != generation)
        co_return;
    if (!frames) {
        self->fail(error);
        co_return;
    }
    self->m_frames = std::move(frames);
    self->m_frameCount = self->m_frames->frameCount();
    self->m_repetitions = self->m_frames->repetitionCount();
    self->m_size = self->m_frames->size();
    self->fetch();
}

void RealTimePlayback::setListening(bool listening) {
    if (m_listening == listening)
        return;
    m_listening = listening;
    if (!listening) {
        m_timer.stop();
        return;
    }
    if (!m_timer.isActive())
        showNext();
    fetch();
}

void RealTimePlayback::fetch() {
    // The first frame is decoded for a paused player too, so it has a picture to show.
    const bool wanted = m_listening || m_shownCount == 0;
    if (!m_frames || m_finished || m_fetching || m_pending || !wanted)
        return;
    m_fetching = true;
    startDetached(decode(this, m_generation, m_frames), QStringLiteral("RealTimePlayback"));
}

Task<void> RealTimePlayback::decode(QPointer<RealTimePlayback> self, int generation, std::shared_ptr<RealTimeFrames> frames) {
    std::optional<RealTimeFrames::Frame> frame;
    QString error;
    try {
        auto work = [frames] { return frames->next(); };
        frame = co_await inWorker(std::move(work), &framePool());
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->m_fetching = false;
    if (!frame) {
        self->fail(error);
        co_return;
    }
    self->m_pending = std::move(frame);
    if (!self->m_timer.isActive())
        self->showNext();
}

void RealTimePlayback::showNext() {
    if (!m_frames || !m_pending || (!m_listening && m_shownCount > 0))
        return;
    RealTimeFrames::Frame frame = std::move(*m_pending);
    m_pending.reset();
    const int generation = m_generation;
    emit shown(frame.image);
    // A listener may have started over from the signal.
    if (generation != m_generation)
        return;
    ++m_shownCount;
    const bool done = m_frameCount <= 1 || (m_repetitions != -1 && m_shownCount >= m_frameCount * (m_repetitions + 1));
    if (done) {
        m_finished = true;
        m_frames.reset();
        return;
    }
    if (m_listening)
        m_timer.start(frame.durationMs);
    fetch();
}

void RealTimePlayback::timerFired() {
    if (!m_listening)
        return;
    showNext();
    fetch();
}

void RealTimePlayback::fail(const QString& error) {
    m_timer.stop();
    m_frames.reset();
    m_pending.reset();
    emit failed(error);
}

} // namespace parvolan
