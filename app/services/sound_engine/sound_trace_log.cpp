/*
 * Appends time-stamped lines to one file, one after another, with the file work done in a worker.
 * A call to write builds the line at once and starts append detached; append waits for its turn in
 * the queue, gives the worker a copy of the bookkeeping and stores what comes back. A call to
 * flushed waits for a turn in the same queue. The coroutines share the state by pointer, so a line
 * under way can outlast the log object.
 */
#include "app/services/sound_engine/sound_trace_log.h"

#include "app/core/async/detached.h"
#include "app/core/async/serial_queue.h"
#include "app/core/async/worker.h"

#include <QFile>
#include <QFileInfo>

namespace parvolan {

struct SoundTraceLog::State {
    QString path;
    std::function<QDateTime()> now;
    SerialQueue queue;
    // The file was looked at once in this run and `count` follows it since.
    bool opened = false;
    qint64 count = 0;
};

namespace {

struct Written {
    bool opened = false;
    qint64 count = 0;
};

// Runs in a worker: the log may live on a slow disk.
Written appendLine(QString path, QString line, Written before) {
    Written after = before;
    bool empty = false;
    // The first line of a run continues a file smaller than kCap; a missing or larger one is
    // started afresh.
    if (!after.opened) {
        const QFileInfo info(path);
        after.opened = true;
        if (info.exists() && info.size() < SoundTraceLog::kCap)
            after.count = info.size();
        else
            empty = true;
    } else if (after.count > SoundTraceLog::kCap) {
        // The count is checked before the write, so a line may carry the file past the cap and the
        // next one empties it.
        empty = true;
    }
    if (empty)
        after.count = 0;
    QFile file(path);
    // A throw here skips the update in append, so a first look that failed is made again for the
    // next line.
    if (!file.open(empty ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(("Could not open the sound trace: " + file.errorString()).toStdString());
    file.write(line.toUtf8());
    after.count += line.size();
    return after;
}

Task<void> append(std::shared_ptr<SoundTraceLog::State> state, QString line) {
    SerialQueue::Waiting waiting = state->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    // Copied only once the turn has come, so it holds what the line before left.
    const Written before{state->opened, state->count};
    const QString path = state->path;
    // Named, not a temporary inside the await: this compiler destroys those twice.
    auto work = [path, line, before] { return appendLine(path, line, before); };
    Task<Written> written = inWorker(std::move(work));
    const Written after = co_await std::move(written);
    state->opened = after.opened;
    state->count = after.count;
}

Task<void> waitTurn(std::shared_ptr<SoundTraceLog::State> state) {
    SerialQueue::Waiting waiting = state->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
}

} // namespace

SoundTraceLog::SoundTraceLog(QString path, std::function<QDateTime()> now)
    : m_state(std::make_shared<State>()) {
    m_state->path = std::move(path);
    m_state->now = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

void SoundTraceLog::write(const QString& name, const QString& text) {
    const QString line = m_state->now().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + plain(name) +
                         QStringLiteral(": ") + plain(text) + QLatin1Char('\n');
    startDetached(append(m_state, line), QStringLiteral("Sound trace"));
}

Task<void> SoundTraceLog::flushed() {
    co_await waitTurn(m_state);
}

QString SoundTraceLog::plain(QString text) {
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace parvolan
