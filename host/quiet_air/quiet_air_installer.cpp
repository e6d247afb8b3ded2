#include "host/quiet_air/quiet_air_installer.h"

#include "quiet/quiet_helper.h"
#include "quiet/service_install.h"

#include <utility>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <net/if.h>

namespace parvolan {

namespace {

// pkexec's status when the person dismissed the prompt or was not allowed.
constexpr int kPkexecNotAuthorized = 126;

} // namespace

QuietAirInstaller::Options QuietAirInstaller::defaults() {
    Options options;
    options.carriedHelper = QCoreApplication::applicationDirPath() + QStringLiteral("/parvolan-quiet");
    options.installedHelper = QString::fromLatin1(quiet::kInstalledHelper);
    options.interface = QString::fromLatin1(quiet::kDefaultInterface);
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

void QuietAirInstaller::install(std::function<void(Outcome)> done) {
    m_waiting.push_back(std::move(done));
    if (m_waiting.size() > 1)
        return;
    auto* process = new QProcess(this);
    process->setProgram(pkexecPath());
    // pkexec takes only an absolute program; the rest are plain arguments of that program.
    process->setArguments({QFileInfo(m_options.carriedHelper).absoluteFilePath(), QStringLiteral("--install"),
                           m_options.interface});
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
