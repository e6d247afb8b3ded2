#include "host/native_log.h"

#include "toolkit/user_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <syslog.h>
#include <unistd.h>

namespace parvolan {

namespace {

// Never destroyed: a thread still logging while the process exits must not meet a dead object.
// The host flushes it on the way out instead.
NativeLog& processLog() {
    static NativeLog* const log = [] {
        ::openlog("parvolan", LOG_PID, LOG_USER);
        return new NativeLog(NativeLog::defaultPath());
    }();
    return *log;
}

} // namespace

void velkLog(const QString& text) {
    NativeLog& log = processLog();
    const QByteArray utf8 = text.toUtf8();
    // The text is an argument, never the format: a "%" in a peer's name must not reach printf.
    ::syslog(LOG_NOTICE, "%s", utf8.constData());
    log.append(text);
}

void flushNativeLog() {
    processLog().flush();
}

NativeLog::NativeLog(QString filePath, Clock clock)
    : m_filePath(std::move(filePath))
    , m_clock(std::move(clock))
    , m_writer([this] { run(); }) {}

NativeLog::~NativeLog() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

QString NativeLog::defaultPath() {
    // A relative XDG folder is invalid by the base-directory rules and is ignored.
    QString state = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        const QString home = toolkit::userHome();
        if (home.isEmpty())
            return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Parvolan/native.log");
}

void NativeLog::append(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    {
        // The stamp is taken under the queue's lock so file order and stamp order agree even when
        // threads race.
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Entry{m_clock(), std::move(utf8)});
        ++m_queuedCount;
    }
    m_wake.notify_one();
}

void NativeLog::flush() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_queuedCount;
    m_written.wait(lock, [&] { return m_writtenCount >= target; });
}

void NativeLog::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and everything queued is written
        std::deque<Entry> batch;
        batch.swap(m_queue);
        lock.unlock();
        for (const Entry& entry : batch)
            write(entry);
        lock.lock();
        m_writtenCount += batch.size();
        m_written.notify_all();
    }
}

void NativeLog::ensureFolder() {
    if (m_folderTried)
        return;
    m_folderTried = true;
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (QFileInfo::exists(folder))
        return;
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Every failure here is dropped on purpose: the log must never take the host down, and the line
// already reached the system log.
void NativeLog::write(const Entry& entry) {
    if (m_filePath.isEmpty())
        return;
    QByteArray line = entry.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    line.reserve(line.size() + entry.text.size() + 2);
    line += ' ';
    line += entry.text;
    line += '\n';

    ensureFolder();

    // No rotation: past the limit the old lines go and the file starts over.
    const QFileInfo info(m_filePath);
    if (info.exists() && info.size() > kMaxFileBytes)
        QFile::remove(m_filePath);

    // Opened and closed per line, so a crash loses at most the lines still queued.
    QFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
        file.close();
    }
}

} // namespace parvolan
