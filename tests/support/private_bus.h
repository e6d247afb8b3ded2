#pragma once

// A session bus of a test's own (dbus-daemon), so that fakes of desktop services answer the code
// under test and nothing of the desktop the tests run on is touched.

#include "tests/support/test_env.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

namespace parvolan::test {

class PrivateBus {
public:
    // False when no daemon could be started (the package dbus-daemon is missing).
    bool start() {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000) || !runUntil([&] { return m_daemon.canReadLine(); }, 10'000))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return true;
    }
    // Where programs of the test's own reach the bus (DBUS_SESSION_BUS_ADDRESS).
    const QString& address() const { return m_address; }
    // A connection of its own under `name`, closed with the bus.
    QDBusConnection connect(const QString& name) {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }
    ~PrivateBus() {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace parvolan::test
