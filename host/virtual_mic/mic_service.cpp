/*
 * Sets a program up to start with the user's session, and starts or stops it now, through a
 * systemd user unit or an autostart desktop entry; makeMicService picks which. The systemd variant
 * hands process control to systemctl, so its unit has to be written before it can be restarted.
 * The autostart variant has no manager to ask: it finds the process by the PID in the lock file,
 * checks which executable that PID runs, and signals it. Failures come back as false with a text
 * in *error, which is written without a null check, so callers must pass a real string.
 */
#include "host/virtual_mic/mic_service.h"

#include "host/login_item.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace parvolan::virtual_mic {

namespace {

constexpr auto kUnitName = "parvolan-mic.service";

bool writeFile(const QString& path, const QByteArray& text, QString* error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Could not create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it over the target in commit(). A failed
    // open, a short write or a failed commit therefore leaves the previous file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// One ExecStart word: systemd reads C-style escapes inside double quotes and expands "%"
// specifiers everywhere, so both are escaped; a line break cannot be carried at all.
std::optional<QString> systemdWord(const QString& word) {
    if (word.contains(QLatin1Char('\n')) || word.contains(QLatin1Char('\r')))
        return std::nullopt;
    QString quoted;
    // For example, /opt/50%"a comes out as "/opt/50%%\"a" with the outer quotes included: the
    // percent sign is doubled and the inner quote gets a backslash.
    for (const QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The PID of the running program, read from its lock, when that process really is `program`
// (a stale file or a reused PID must not make us signal anything else).
std::optional<pid_t> runningPid(const QString& program) {
    const QByteArray path = QFile::encodeName(micLockPath());
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link, which then reads as
    // "not running".
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // The running program is expected to hold an exclusive lock, so failing to get a shared one is
    // the sign that it lives. If the lock is granted, the file is only a leftover; closing the
    // descriptor gives the lock back at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    // The buffer is zeroed and one byte larger than the read. pread takes at most 31 bytes, plenty
    // for a PID.
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (!held || got <= 0)
        return std::nullopt;
    bool ok = false;
    // Trimming lets a trailing line break through: "1234\n" gives 1234, while empty or non-numeric
    // text clears ok.
    const pid_t pid = QByteArray(text, int(got)).trimmed().toInt(&ok);
    // Zero and negative values must not reach kill(), where they address process groups instead of
    // one process.
    if (!ok || pid <= 0)
        return std::nullopt;
    // An older copy that an update replaced still runs under the same path, marked deleted.
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The suffix " (deleted)" is 10 characters long, so the chop leaves the plain path the process
    // was started from.
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    const QFileInfo wanted(program);
    // The kernel reports the executable with symbolic links resolved, so the wanted folder is
    // resolved the same way before comparing. Only the folder is, because canonicalFilePath()
    // returns an empty string for a file that does not exist.
    const QString wantedPath = QFileInfo(wanted.absolutePath()).canonicalFilePath() + QLatin1Char('/') + wanted.fileName();
    if (exe.isEmpty() || exe != wantedPath)
        return std::nullopt;
    return pid;
}

} // namespace

QString micLockPath() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/parvolan-mic.lock");
}

QString SystemdUserService::unitPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user/") + QLatin1String(kUnitName);
}

// Returns empty bytes when the path holds a line break, which write() turns into an error. The
// path goes in through a single arg() call, so percent signs inside it are not taken for further
// place markers.
QByteArray SystemdUserService::unitText(const QString& program) {
    const std::optional<QString> exec = systemdWord(program);
    if (!exec)
        return {};
    // Restarted when it fails (the sound server went away under it); started with the session.
    return QStringLiteral("[Unit]\n"
                          "Description=Parvolan Mic and Parvolan Speaker\n"
                          "After=pipewire.service\n"
                          "Wants=pipewire.service\n"
                          "\n"
                          "[Service]\n"
                          "ExecStart=%1\n"
                          "Restart=on-failure\n"
                          "RestartSec=1\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(*exec)
        .toUtf8();
}

// Looks only for the path of the user manager's private socket, so no child process is needed to
// decide. An unset XDG_RUNTIME_DIR counts as no systemd.
bool SystemdUserService::available() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"));
}

bool SystemdUserService::isInstalled() const { return QFileInfo::exists(unitPath()); }

bool SystemdUserService::write(const QString& program, QString* error) {
    const QByteArray text = unitText(program);
    if (text.isEmpty()) {
        *error = QStringLiteral("The program's path cannot be written into a unit");
        return false;
    }
    // The order matters: systemd must reload before it sees the new unit text, and enable then
    // links the unit for later sessions. The chain stops at the first failure, so *error describes
    // that step. Nothing is started here; that is left to restart().
    return writeFile(unitPath(), text, error) && systemctl({QStringLiteral("daemon-reload")}, error) &&
           systemctl({QStringLiteral("enable"), QLatin1String(kUnitName)}, error);
}

// systemctl restart also starts a stopped unit, so a first install and an update take the same
// call. The program path is unused because the unit already carries it.
bool SystemdUserService::restart(const QString&, QString* error) {
    return systemctl({QStringLiteral("restart"), QLatin1String(kUnitName)}, error);
}

bool SystemdUserService::stop(const QString&, QString* error) {
    return systemctl({QStringLiteral("stop"), QLatin1String(kUnitName)}, error);
}

bool SystemdUserService::systemctl(const QStringList& arguments, QString* error) {
    QProcess process;
    // systemctl explains failures on stderr; merging the channels lets readAll() below pick that
    // text up for *error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments);
    // waitForFinished() is also false when systemctl could not be started at all, so a missing
    // binary ends here as well as a timeout, a crash or a non-zero exit code.
    if (!process.waitForFinished(15'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
        *error = said.isEmpty() ? QStringLiteral("systemctl %1 failed").arg(arguments.join(QLatin1Char(' '))) : said;
        // Still running here means the 15 seconds ran out. The child is killed and given 2 seconds
        // to be reaped before the QProcess is destroyed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
        return false;
    }
    return true;
}

QString AutostartService::entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/parvolan-mic.desktop");
}

QByteArray AutostartService::entryText(const QString& program) {
    return (QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Parvolan Mic\n"
                           "Comment=Parvolan Mic and Parvolan Speaker for other apps\n"
                           "Exec=") +
            LoginItem::execArgument(program) +
            QStringLiteral("\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n"))
        .toUtf8();
}

bool AutostartService::isInstalled() const { return QFileInfo::exists(entryPath()); }

bool AutostartService::write(const QString& program, QString* error) {
    return writeFile(entryPath(), entryText(program), error);
}

bool AutostartService::restart(const QString& program, QString* error) {
    // The old process must be gone first, as it holds the one-instance lock. If it will not stop,
    // no second copy is launched.
    if (!stop(program, error))
        return false;
    // Detached, so the program lives on after the host exits.
    if (!QProcess::startDetached(program, {})) {
        *error = QStringLiteral("Could not start %1").arg(program);
        return false;
    }
    return true;
}

// Succeeds when nothing is running, so restart() can call it before a first start. The program
// gets SIGTERM only; one that ignores it for 5 seconds is reported, not killed.
bool AutostartService::stop(const QString& program, QString* error) {
    const std::optional<pid_t> pid = runningPid(program);
    if (!pid)
        return true;
    ::kill(*pid, SIGTERM);
    // The program ends within a cycle or two; the lock goes with it, so a new one can start.
    const QDeadlineTimer deadline(5000);
    // Each round reads the lock and the executable afresh, every 20 ms, so the wait ends soon
    // after the lock is released.
    while (runningPid(program) && !deadline.hasExpired())
        QThread::msleep(20);
    // Checked once more after the loop, since the program may have ended during the last sleep
    // before the deadline.
    if (runningPid(program)) {
        *error = QStringLiteral("Parvolan Mic did not stop");
        return false;
    }
    return true;
}

std::unique_ptr<MicService> makeMicService() {
    if (SystemdUserService::available())
        return std::make_unique<SystemdUserService>();
    return std::make_unique<AutostartService>();
}

} // namespace parvolan::virtual_mic
