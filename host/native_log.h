#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace parvolan {

// The host's one log: the text goes to the system log at once, and a stamped copy is appended to
// native.log, the file a user sends us when something goes wrong. Callable from any thread; it
// never fails and never waits for the disk.
void velkLog(const QString& text);

// Waits until every line logged so far is in the file; the host calls it on the way out so the
// last lines before a quit are not lost.
void flushNativeLog();

// The file half of the log: one writer thread appends the lines in the order of the calls. Each
// line carries the time of its call, not of its write, so a slow disk does not skew the record.
class NativeLog {
public:
    using Clock = std::function<QDateTime()>;

    // Past this size the file is dropped and starts over; the newest lines matter most and the
    // file must stay small enough to attach to a message.
    static constexpr qint64 kMaxFileBytes = 4'194'304;

    // `clock` is called under the queue's lock, so it must not log.
    explicit NativeLog(QString filePath, Clock clock = &QDateTime::currentDateTime);
    ~NativeLog(); // writes what is still queued, then stops the writer

    NativeLog(const NativeLog&) = delete;
    NativeLog& operator=(const NativeLog&) = delete;

    // Stamps the line now and queues it for the writer; returns at once.
    void append(const QString& text);

    // Blocks until every line appended before this call has been written (or failed to be).
    void flush();

    // $XDG_STATE_HOME/Parvolan/native.log, with ~/.local/state when the variable is unset.
    static QString defaultPath();

private:
    struct Entry {
        QDateTime at;
        QByteArray text; // UTF-8
    };

    void run();
    void write(const Entry& entry);
    void ensureFolder();

    const QString m_filePath;
    const Clock m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;    // the writer: lines queued or stop asked
    std::condition_variable m_written; // flushers: a batch reached the file
    std::deque<Entry> m_queue;
    std::uint64_t m_queuedCount = 0;
    std::uint64_t m_writtenCount = 0;
    bool m_stopping = false;

    bool m_folderTried = false; // writer thread only
    std::thread m_writer;       // last, so it starts after everything it uses exists
};

} // namespace parvolan
