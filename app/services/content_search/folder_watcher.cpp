/*
 * Keeps inotify watches on folder trees and turns kernel events into signals carrying full paths.
 * The constructor opens the descriptor, and a socket notifier runs readEvents when data arrives.
 * watchTree walks down a tree and registers folders through addOne, which fills m_paths, the map
 * from watch number to folder path. readEvents needs that map, because an event carries just the
 * watch number and the entry's bare name. Once the kernel's limit is hit, addOne refuses further
 * folders until clear is called.
 */
#include "app/services/content_search/folder_watcher.h"

#include "app/core/log/logging_service.h"

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace parvolan {
namespace {

// The last three flags are not events: they refuse links and non-folders, and silence files that
// are already unlinked but still open.
constexpr uint32_t watchedEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DONT_FOLLOW |
    IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

FolderWatcher::FolderWatcher(Wanted wanted, QObject* parent)
    : QObject(parent)
    , m_wanted(std::move(wanted)) {
    // readEvents reads until nothing is left, so a blocking descriptor would hang the thread
    // there.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        LoggingService::warning(QStringLiteral("File watching is not available"), QStringLiteral("Ask"),
                                LogError(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
}

FolderWatcher::~FolderWatcher() {
    // The notifier must go before its descriptor is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatcher::clear() {
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
        inotify_rm_watch(m_fd, it.key());
    m_paths.clear();
    m_limited = false;
}

bool FolderWatcher::addOne(const QString& folder) {
    if (m_fd < 0 || m_limited)
        return false;
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), watchedEvents);
    if (wd < 0) {
        // Just this error stops further adding; a folder that vanished or is unreadable fails
        // alone.
        if (errno == ENOSPC) {
            m_limited = true;
            LoggingService::warning(QStringLiteral("The system's limit of watched folders is reached; the rest is "
                                                   "caught by walking"),
                                    QStringLiteral("Ask"));
        }
        return false;
    }
    // The kernel returns the same number for a folder already watched, so a repeat overwrites its
    // entry.
    m_paths.insert(wd, folder);
    return true;
}

bool FolderWatcher::watchTree(const QString& top) {
    if (!addOne(top))
        return false;
    std::vector<QString> stack{top};
    while (!stack.empty() && !m_limited) {
        const QString folder = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        // A folder that cannot be listed still keeps its own watch.
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name.startsWith(QLatin1Char('.')))
                continue;
            struct stat status {};
            // Links are judged as links, so a link back up the tree cannot cause a loop.
            if (::fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
                continue;
            if (!m_wanted(folder, name))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            if (addOne(path))
                stack.push_back(path);
        }
        ::closedir(dir);
    }
    return true;
}

void FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: "a.txt" is padded to 16 bytes, so with the 16-byte header
            // the step is 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                emit overflowed();
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                continue;
            }
            const auto folder = m_paths.constFind(event->wd);
            // An event without a name concerns the watched folder itself.
            if (folder == m_paths.cend() || event->len == 0)
                continue;
            const QString parent = *folder; // watchTree below may grow the map
            const QString name = QFile::decodeName(event->name);
            const QString path = parent + QLatin1Char('/') + name;
            const bool isFolder = event->mask & IN_ISDIR;
            const bool appeared = event->mask & (IN_CREATE | IN_MOVED_TO);
            // A folder that appears is watched at once, so what is made inside it next is seen.
            if (isFolder && appeared && !name.startsWith(QLatin1Char('.')) && m_wanted(parent, name))
                watchTree(path);
            emit changed(path, isFolder, appeared);
        }
    }
}

} // namespace parvolan
