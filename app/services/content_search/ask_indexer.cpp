/*
 * Runs an IndexWork object on a low-priority thread of its own and relays requests to it. A
 * request that carries something sets it on the worker straight from the calling thread and then
 * queues a wake, so it is in place before that wake runs. State comes back by signal and is passed
 * on only when it differs from the last one.
 */
#include "app/services/content_search/ask_indexer.h"

#include "app/services/content_search/index_worker.h"

namespace parvolan {

AskIndexer::AskIndexer(QString database, QStringList roots, std::unique_ptr<ContentReading> reader,
                       std::unique_ptr<DeviceLoadSource> load, IndexerTimings timings, QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<parvolan::AskIndexState>();
    m_thread.setObjectName(QStringLiteral("ask-index"));
    // Created without a parent, because Qt does not move an object that has one to another thread;
    // the destructor deletes it instead.
    m_work = new IndexWork(std::move(database), std::move(roots), std::move(reader), std::move(load), timings);
    m_work->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_work, &IndexWork::begin);
    // Direct: the main thread may be waiting for the thread to end and cannot take a queued call.
    connect(m_work, &IndexWork::ended, &m_thread, &QThread::quit, Qt::DirectConnection);
    connect(m_work, &IndexWork::stateChanged, this, [this](const AskIndexState& state) {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged();
    });
}

AskIndexer::~AskIndexer() {
    stop();
    // Its thread has ended (or never ran): nothing else reaches it now.
    delete m_work;
}

void AskIndexer::start() {
    // The flag is not reset by stop, so a stopped indexer cannot be started again.
    if (m_started)
        return;
    m_started = true;
    m_thread.start(QThread::LowPriority);
}

void AskIndexer::wake() {
    QMetaObject::invokeMethod(m_work, &IndexWork::wake, Qt::QueuedConnection);
}

void AskIndexer::hold(bool held) {
    m_work->held = held;
    wake();
}

void AskIndexer::hearing(bool on) {
    m_work->hearing = on;
    wake();
}

void AskIndexer::nudge() {
    m_work->walkAsked = true;
    wake();
}

void AskIndexer::forget(const QString& path) {
    m_work->askForget(path);
    wake();
}

void AskIndexer::stop() {
    if (!m_thread.isRunning())
        return;
    // Raised before the wake so that the wake finds it; the wait that follows has no time limit
    // and lasts until the thread's event loop has quit.
    m_work->stopped = true;
    wake();
    m_thread.wait();
}

} // namespace parvolan
