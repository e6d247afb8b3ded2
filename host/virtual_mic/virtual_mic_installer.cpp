/*
 * Installs the carried program for the user and reports how the installed copy and the published
 * devices stand. An install runs installNow on a worker, returns to this object's thread, then
 * polls for the devices with a timer and one worker per check. Workers hold the shared State
 * rather than the object, so they can finish after the installer is destroyed; the reply is then
 * dropped. state() does its file and registry reads on the calling thread.
 */
#include "host/virtual_mic/virtual_mic_installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace parvolan::virtual_mic {

struct VirtualMicInstaller::State {
    Options options;
};

namespace {

std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// An unknown list counts as absent, so an unreachable sound server looks the same as missing
// devices.
bool devicesPresent(const std::optional<QStringList>& names) {
    if (!names)
        return false;
    for (const QString& device : virtualDeviceNames())
        if (!names->contains(device))
            return false;
    return true;
}

// Runs `work` on a worker and hands its result to `done` on the thread of `context`, unless the
// context went away meanwhile.
template <typename T>
void onWorker(QObject* context, std::function<T()> work, std::function<void(T)> done) {
    // Owned by the context, so destroying the context also destroys the watcher and done is never
    // called.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
        // Deletion is deferred because this runs inside the watcher's own signal, and result() is
        // still read on the next line.
        watcher->deleteLater();
        done(watcher->result());
    });
    // Set after connecting, so that work which finishes at once still delivers its signal.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace

QString VirtualMicInstaller::defaultCarriedProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/parvolan-mic");
}

QString VirtualMicInstaller::defaultInstalledProgram() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/parvolan/parvolan-mic");
}

VirtualMicInstaller::VirtualMicInstaller(Options options, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>(State{std::move(options)})) {}

VirtualMicInstaller::~VirtualMicInstaller() = default;

bool VirtualMicInstaller::installedIsCurrent() const {
    const Options& options = m_state->options;
    if (!QFileInfo::exists(options.carriedProgram))
        return true;
    const std::optional<QByteArray> carried = readAll(options.carriedProgram);
    const std::optional<QByteArray> installed = readAll(options.installedProgram);
    // A copy that cannot be read counts as not current, which leads to "update" or a reinstall
    // instead of a false "ready".
    return carried && installed && *carried == *installed;
}

QString VirtualMicInstaller::state() const {
    const Options& options = m_state->options;
    const bool present = devicesPresent(options.nodeNames());
    // Both the file and the service entry are needed. A copied program without its entry is not
    // installed, so with no devices present it reads "missing", even if the copy is old.
    const bool installed = QFileInfo::exists(options.installedProgram) && options.service()->isInstalled();
    const bool carried = QFileInfo::exists(options.carriedProgram);
    if (present) {
        // However the nodes were made, they are there; only our own older copy asks for an update.
        if (!installed || !carried)
            return QStringLiteral("ready");
        return installedIsCurrent() ? QStringLiteral("ready") : QStringLiteral("update");
    }
    if (!carried)
        return QStringLiteral("unsupported");
    // Installed but not publishing: an older copy is an update; the current one is stopped, and
    // installing again starts it, as for a first install.
    if (installed && !installedIsCurrent())
        return QStringLiteral("update");
    return QStringLiteral("missing");
}

// Static and given only the options, so the worker never touches the QObject. Returns nothing on
// success, else a message that may be empty.
std::optional<QString> VirtualMicInstaller::installNow(const Options& options) {
    const std::optional<QByteArray> program = readAll(options.carriedProgram);
    if (!program)
        return QStringLiteral("Could not read %1").arg(options.carriedProgram);
    QString error;
    const std::unique_ptr<MicService> service = options.service();
    const std::optional<QByteArray> installed = readAll(options.installedProgram);
    // An identical copy is not rewritten, but the service entry is still written and the program
    // restarted below, which brings a stopped install back.
    if (!installed || *installed != *program) {
        if (!QDir().mkpath(QFileInfo(options.installedProgram).absolutePath()))
            return QStringLiteral("Could not create %1").arg(QFileInfo(options.installedProgram).absolutePath());
        // Written beside and renamed over: a copy that runs keeps its old file until it restarts.
        QSaveFile file(options.installedProgram);
        // Permissions (rwxr-xr-x) are set before the commit, so the file is already executable
        // when it appears under its final name. A failure anywhere in this chain leaves the old
        // copy in place.
        if (!file.open(QIODevice::WriteOnly) || file.write(*program) != program->size() ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::ExeOther) ||
            !file.commit())
            return file.errorString();
    }
    if (!service->write(options.installedProgram, &error) || !service->restart(options.installedProgram, &error))
        return error;
    return std::nullopt;
}

void VirtualMicInstaller::install(Reply reply) {
    // This reply comes before install() returns; the later ones arrive through the event loop.
    if (!QFileInfo::exists(m_state->options.carriedProgram)) {
        reply(InstallError{QStringLiteral("missing"), QStringLiteral("This build has no Parvolan Mic")});
        return;
    }
    const std::shared_ptr<State> state = m_state;
    onWorker<std::optional<QString>>(
        this, [state] { return installNow(state->options); },
        [this, reply = std::move(reply)](std::optional<QString> failed) {
            if (failed) {
                reply(InstallError{QStringLiteral("install_failed"),
                                   failed->isEmpty() ? QStringLiteral("Could not install") : *failed});
                return;
            }
            // Copying and starting went well, but success is reported only once the devices are
            // visible.
            waitForDevices(m_state->options.waitTries, reply);
        });
}

// Waits first, then checks. With the defaults, 20 tries at 500 ms give the program at least 10
// seconds before "not_loaded". The count includes the current try, so tries == 1 is the last
// check.
void VirtualMicInstaller::waitForDevices(int tries, Reply reply) {
    QTimer::singleShot(m_state->options.waitIntervalMs, this, [this, tries, reply = std::move(reply)] {
        const std::shared_ptr<State> state = m_state;
        // The registry read may block, so it leaves the timer's thread; the next timer is armed
        // only after its result is back, and checks never overlap.
        onWorker<bool>(
            this, [state] { return devicesPresent(state->options.nodeNames()); },
            [this, tries, reply](bool present) {
                if (present)
                    reply(std::nullopt);
                else if (tries - 1 > 0)
                    waitForDevices(tries - 1, reply);
                else
                    reply(InstallError{QStringLiteral("not_loaded"),
                                       QStringLiteral("Parvolan Mic was installed but its devices did not appear. "
                                                      "Check that the sound server runs, then try again.")});
            });
    });
}

} // namespace parvolan::virtual_mic
