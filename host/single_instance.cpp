/*
 * Lets one process per folder hold a file lock and listen on a local socket, while a later start
 * asks that holder to show its window and learns whether it was heard. claim prepares the folder
 * and tries the lock; the winner goes on to listen, the loser to handOver. On the holder's side
 * readRequest answers from the event loop and calls reopen, which keeps the request until
 * setOnReopen has given it something to call.
 */
#include "host/single_instance.h"

#include "host/native_log.h"
#include "toolkit/user_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

QString absoluteEnv(const char* name) {
    const QString value = QFile::decodeName(qgetenv(name));
    // A relative path would depend on the working folder, so it counts as not set.
    return QDir::isAbsolutePath(value) ? value : QString();
}

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";

} // namespace

SingleInstance::SingleInstance(QString folder)
    : m_folder(std::move(folder)) {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            // Read once directly, because a request may have arrived before readyRead was
            // connected.
            readRequest(socket);
        }
    });
}

SingleInstance::~SingleInstance() {
    // The server closes while the lock is still held, so it cannot take away the socket of a next
    // instance.
    m_server.close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString SingleInstance::defaultFolder() {
    if (const QString runtime = absoluteEnv("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        return runtime + QStringLiteral("/parvolan");
    QString cache = absoluteEnv("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = toolkit::userHome() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/parvolan/tmp");
}

bool SingleInstance::makePrivateFolder() const {
    // Only the parents are made here; the last folder is made by mkdir, which gives it mode 0700
    // from the start.
    if (!QDir().mkpath(QFileInfo(m_folder).absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(m_folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // A folder someone else made, or a link planted in its place, is not ours to listen in.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // An existing folder of ours that is open to others is narrowed: 0755 has the bits 055 set
    // under this mask, so it becomes 0700.
    return (info.st_mode & 0077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

SingleInstance::Claim SingleInstance::claim(int waitMs) {
    if (!makePrivateFolder())
        return Claim::Failed;
    const QByteArray lockPath = QFile::encodeName(m_folder + QLatin1Char('/') + QLatin1String(kLockName));
    // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep
    // it held after this process ends.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Claim::Failed;
    // The kernel drops the lock with the process, so a crashed instance never blocks the next.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Kept before listening, so the destructor closes it even when listen fails.
        m_lockFd = fd;
        return listen() ? Claim::First : Claim::Failed;
    }
    // Saved at once, since close may change errno.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK)
        return Claim::Failed;
    return handOver(waitMs);
}

bool SingleInstance::listen() {
    const QString socketPath = m_folder + QLatin1Char('/') + QLatin1String(kSocketName);
    // Whatever socket file is left is a dead instance's: the lock says nobody else listens.
    QLocalServer::removeServer(socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(socketPath);
}

SingleInstance::Claim SingleInstance::handOver(int waitMs) {
    const QString socketPath = m_folder + QLatin1Char('/') + QLatin1String(kSocketName);
    QElapsedTimer waited;
    waited.start();
    // Tries at least once, even with a waitMs of 0. The time is checked only between tries, and
    // one try can take about 3.6 seconds, so the wait can run past waitMs.
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(QByteArray(kReopen) + '\n');
            // The answer tells that the request was read, not only sent.
            if (socket.waitForBytesWritten(1000) && socket.waitForReadyRead(2000) && socket.readLine().startsWith("ok"))
                return Claim::HandedOver;
        }
        // The holder may be between taking the lock and listening.
        QThread::msleep(100);
    } while (waited.elapsed() < waitMs);
    return Claim::Failed;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    // A line that has only partly arrived stays in the socket until a later readyRead.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (line != kReopen)
            continue;
        // The answer is sent before the window is opened, so a slow callback does not use up the
        // other start's two seconds.
        socket->write("ok\n");
        socket->flush();
        reopen();
    }
}

void SingleInstance::setOnReopen(std::function<void()> reopen) {
    m_onReopen = std::move(reopen);
    // Requests that came before there was a callback are made up for by a single call, however
    // many there were.
    if (m_onReopen && m_reopenPending) {
        m_reopenPending = false;
        m_onReopen();
    }
}

void SingleInstance::reopen() {
    velkLog(QStringLiteral("Parvolan: another start asked for the window"));
    if (!m_onReopen) {
        m_reopenPending = true;
        return;
    }
    m_onReopen();
}

} // namespace parvolan
