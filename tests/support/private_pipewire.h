#pragma once

// A sound server of a test's own (tests/support/private_pipewire.sh under dbus-run-session):
// PipeWire and WirePlumber with a test speaker and a test microphone, in a private runtime
// folder, so the code under test and the tools a test runs beside it (pw-record, pw-play) meet
// there and nothing of the machine's own sound is touched. Ended by the script's PID.

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

#ifndef PARVOLAN_TEST_SUPPORT_DIR
#error "PARVOLAN_TEST_SUPPORT_DIR names the folder of private_pipewire.sh"
#endif

namespace parvolan::test {

class PrivatePipeWire {
public:
    // False when the servers could not be started (the packages pipewire, wireplumber or
    // dbus-daemon are missing). `pulse` adds PipeWire's PulseAudio server for tools that need it.
    bool start(bool pulse = false) { return startAs(pulse ? QStringLiteral("pulse") : QString()); }
    // Without the test speaker and microphone: a computer with no sound device of its own.
    bool startBare() { return startAs(QStringLiteral("bare")); }

private:
    bool startAs(const QString& mode) {
        static int serial = 0;
        m_runtime = sandboxRoot() + QStringLiteral("/sound-%1").arg(++serial);
        QStringList arguments{QStringLiteral("--"), QStringLiteral(PARVOLAN_TEST_SUPPORT_DIR "/private_pipewire.sh"), m_runtime};
        if (!mode.isEmpty())
            arguments.append(mode);
        m_session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Should the test die before it can end the servers, the session is told at once and the
        // script ends them (it watches the session).
        m_session.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_session.start(QStringLiteral("dbus-run-session"), arguments);
        if (!m_session.waitForStarted(5000))
            return false;
        QByteArray said;
        const bool answered = runUntil(
            [&] {
                said += m_session.readAllStandardOutput();
                return said.contains("ready\n") || m_session.state() == QProcess::NotRunning;
            },
            20'000);
        const QList<QByteArray> lines = said.split('\n');
        m_pid = lines.isEmpty() ? 0 : lines.first().toLongLong();
        if (!answered || !said.contains("\nready\n") || m_pid <= 0) {
            stop();
            return false;
        }
        return true;
    }

public:
    // The runtime folder to hand a client: set as XDG_RUNTIME_DIR (or PIPEWIRE_RUNTIME_DIR).
    const QString& runtimeDir() const { return m_runtime; }

    // For tools started beside the code under test.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        environment.remove(QStringLiteral("PIPEWIRE_RUNTIME_DIR"));
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_runtime + QStringLiteral("/pulse/native"));
        return environment;
    }

    // Points this process's own PipeWire clients at the private server until `stop`.
    void useInThisProcess() {
        m_previous = qgetenv("PIPEWIRE_RUNTIME_DIR");
        m_hadPrevious = qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR");
        qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(m_runtime));
        m_inProcess = true;
    }

    // Ends the servers: the script ends them by PID, then dbus-run-session ends the bus.
    void stop() {
        if (m_inProcess) {
            if (m_hadPrevious)
                qputenv("PIPEWIRE_RUNTIME_DIR", m_previous);
            else
                qunsetenv("PIPEWIRE_RUNTIME_DIR");
            m_inProcess = false;
        }
        if (m_pid > 0)
            ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        m_pid = 0;
        if (m_session.state() != QProcess::NotRunning && !m_session.waitForFinished(10'000)) {
            m_session.kill();
            m_session.waitForFinished(5000);
        }
    }

    ~PrivatePipeWire() { stop(); }

private:
    QProcess m_session;
    QString m_runtime;
    qint64 m_pid = 0;
    QByteArray m_previous;
    bool m_hadPrevious = false;
    bool m_inProcess = false;
};

} // namespace parvolan::test
