#include "host/quiet_air/quiet_air_installer.h"

#include "quiet/quiet_helper.h"
#include "quiet/service_install.h"
#include "quiet/shipped_helper_digest.h"

#include <utility>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

// pkexec's status when the person dismissed the prompt or was not allowed.
constexpr int kPkexecNotAuthorized = 126;

// Only its owner, and that is this account or the administrator, may change what is run as root.
bool ownedSafely(const struct stat& info) {
    return (info.st_uid == geteuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QuietAirInstaller::Options QuietAirInstaller::defaults() {
    Options options;
    options.carriedHelper = QCoreApplication::applicationDirPath() + QStringLiteral("/parvolan-quiet");
    options.installedHelper = QString::fromLatin1(quiet::kInstalledHelper);
    options.interface = QString::fromLatin1(quiet::kDefaultInterface);
    options.shippedDigest = QByteArray(quiet::shippedHelperSha256());
    return options;
}

QuietAirInstaller::QuietAirInstaller(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

QString QuietAirInstaller::pkexecPath() const {
    return QStandardPaths::findExecutable(m_options.pkexec);
}

bool QuietAirInstaller::canInstall() const {
    // Without the interface on this computer the helper would hold nothing: no prompt for it.
    if (if_nametoindex(m_options.interface.toLatin1().constData()) == 0)
        return false;
    const QFileInfo carried(m_options.carriedHelper);
    return carried.isFile() && carried.isExecutable() && !pkexecPath().isEmpty() &&
           QFileInfo(m_options.systemdRunning).isDir();
}

QString QuietAirInstaller::state() const {
    if (QFileInfo::exists(m_options.installedHelper))
        return QStringLiteral("ready");
    return canInstall() ? QStringLiteral("missing") : QStringLiteral("unsupported");
}

std::optional<QString> QuietAirInstaller::refusalOf(const QString& path, const QByteArray& digest) {
    if (digest.isEmpty())
        return QStringLiteral("this program names no helper to install");
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0 || !ownedSafely(folder))
        return QStringLiteral("others could change the folder of the carried helper");
    // The checks and the digest read the one file opened here, not whatever the path names later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("the carried helper cannot be read");
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("the carried helper cannot be read");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("the carried helper is not a plain file");
    if (!ownedSafely(info))
        return QStringLiteral("others could change the carried helper");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QStringLiteral("the carried helper cannot be read");
    if (hash.result().toHex() != digest)
        return QStringLiteral("the carried helper is not the one this program ships");
    return std::nullopt;
}

void QuietAirInstaller::install(std::function<void(Outcome)> done) {
    m_waiting.push_back(std::move(done));
    if (m_waiting.size() > 1)
        return;
    // The file is read in a worker: the event loop stays free while it is hashed.
    auto* check = new QFutureWatcher<std::optional<QString>>(this);
    connect(check, &QFutureWatcherBase::finished, this, [this, check] {
        check->deleteLater();
        const std::optional<QString> refusal = check->result();
        if (refusal)
            finish(Outcome{false, false, *refusal});
        else
            runPkexec();
    });
    check->setFuture(QtConcurrent::run(&QuietAirInstaller::refusalOf, m_options.carriedHelper, m_options.shippedDigest));
}

void QuietAirInstaller::runPkexec() {
    auto* process = new QProcess(this);
    process->setProgram(pkexecPath());
    // pkexec takes only an absolute program; the rest are plain arguments of that program. The
    // helper checks itself against the digest once more as root, before it copies a byte.
    process->setArguments({QFileInfo(m_options.carriedHelper).absoluteFilePath(), QStringLiteral("--install"),
                           m_options.interface, QString::fromLatin1(m_options.shippedDigest)});
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        Outcome outcome;
        outcome.installed = status == QProcess::NormalExit && code == 0;
        outcome.dismissed = status == QProcess::NormalExit && code == kPkexecNotAuthorized;
        if (!outcome.installed)
            outcome.info = QStringLiteral("exit %1: %2")
                               .arg(code)
                               .arg(QString::fromUtf8(process->readAll().left(4096)).trimmed());
        finish(outcome);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a failed read also ends in `finished`
        process->deleteLater();
        finish(Outcome{false, false, process->errorString()});
    });
    process->start();
}

void QuietAirInstaller::finish(const Outcome& outcome) {
    // Taken out first: a caller told here may start the next install.
    auto waiting = std::exchange(m_waiting, {});
    for (const auto& done : waiting)
        done(outcome);
}

} // namespace parvolan
