#pragma once

#include "quiet/interface_switch.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace parvolan::test {

// A veth pair made for one test inside the tests' own network namespace: the helper holds
// one end. Empty when interfaces cannot be made here (not root, no veth). Made later, with
// `make`, when the test says so: the name is known from the start.
class TestInterface {
public:
    explicit TestInterface(bool now = true) {
        static int named = 0;
        m_name = QStringLiteral("pq%1i%2").arg(getpid() % 100000).arg(named++);
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (now)
            make();
    }
    bool make() {
        if (!m_made)
            m_made = run({QStringLiteral("link"), QStringLiteral("add"), m_name, QStringLiteral("type"),
                          QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_name + QStringLiteral("p")});
        return m_made;
    }
    ~TestInterface() {
        if (m_made)
            run({QStringLiteral("link"), QStringLiteral("del"), m_name});
        if (m_socket >= 0)
            close(m_socket);
    }
    bool made() const { return m_made; }
    QString name() const { return m_name; }
    void setUp(bool up) {
        run({QStringLiteral("link"), QStringLiteral("set"), m_name, up ? QStringLiteral("up") : QStringLiteral("down")});
    }
    std::optional<bool> isUp() const {
        return quiet::InterfaceSwitch(m_socket, m_name.toStdString()).isUp();
    }

private:
    static bool run(const QStringList& arguments) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), arguments);
        return ip.waitForFinished(5000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    }

    QString m_name;
    bool m_made = false;
    int m_socket = -1;
};

// The real helper program, started by the test on a socket in a folder of its own.
class RunningHelper {
public:
    explicit RunningHelper(const QString& socketPath, const QString& interface, uid_t allowed = getuid()) {
        m_process.setProgram(QStringLiteral(PARVOLAN_QUIET_BINARY));
        m_process.setArguments({socketPath, interface, QString::number(allowed)});
        m_process.start();
        m_process.waitForStarted(5000);
    }
    ~RunningHelper() { stop(); }
    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Stops it as the service manager does, with SIGTERM: its exit status, -1 when it did not exit.
    int terminate() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    // What it logged so far (its log also goes to standard error).
    QString log() {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }
    int countOf(const QString& line) { return log().count(QStringLiteral(": ") + line + QLatin1Char('\n')); }

private:
    QProcess m_process;
    QString m_log;
};

} // namespace parvolan::test
