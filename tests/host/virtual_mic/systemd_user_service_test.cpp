/*
 * Runs SystemdUserService against a shell script named `systemctl` instead of the real one. SetUp
 * writes the script and points PATH and two variables at it; the service then starts it as a child
 * process, which inherits them. A test reads the noted calls back and compares them, order
 * included.
 */
#include "host/virtual_mic/mic_service.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace parvolan::virtual_mic {
namespace {

// A `systemctl` of the test's own, first on PATH: it notes each argument list, one a line, and
// fails with a message for the verb named in $FAKE_SYSTEMCTL_FAIL.
class SystemdUserServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bin = test::sandboxRoot() + QStringLiteral("/fake-bin");
        m_calls = test::sandboxRoot() + QStringLiteral("/systemctl-calls");
        QDir().mkpath(m_bin);
        QFile::remove(m_calls);
        QFile script(m_bin + QStringLiteral("/systemctl"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The verb is $2 because $1 is "--user". The call is noted before the check, so a failing
        // one is in the list as well.
        script.write("#!/bin/sh\n"
                     "echo \"$*\" >>\"$FAKE_SYSTEMCTL_CALLS\"\n"
                     "if [ \"$2\" = \"$FAKE_SYSTEMCTL_FAIL\" ]; then echo \"Unit parvolan-mic.service not found.\" >&2; exit 5; fi\n");
        // Linux refuses to execute a file that is still open for writing.
        script.close();
        // Without the execute bit the search would pass over this file and go on to a real
        // systemctl further along PATH.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_bin) + ':' + m_path);
        qputenv("FAKE_SYSTEMCTL_CALLS", QFile::encodeName(m_calls));
        qputenv("FAKE_SYSTEMCTL_FAIL", "");
    }
    // The environment belongs to the whole process, so later tests would otherwise still find the
    // script.
    void TearDown() override {
        qputenv("PATH", m_path);
        qunsetenv("FAKE_SYSTEMCTL_CALLS");
        qunsetenv("FAKE_SYSTEMCTL_FAIL");
    }
    // An empty list also stands for a missing file, that is, for no call at all.
    QStringList calls() const {
        QFile file(m_calls);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString m_bin, m_calls;
    QByteArray m_path;
};

TEST_F(SystemdUserServiceTest, InstallingWritesTheUnitThenReloadsEnablesAndRestartsItsOwnUnitOnly) {
    SystemdUserService service;
    QString error;
    const QString program = QStringLiteral("/home/me/.local/share/parvolan/parvolan-mic");
    ASSERT_TRUE(service.write(program, &error)) << error.toStdString();
    ASSERT_TRUE(service.restart(program, &error)) << error.toStdString();
    ASSERT_TRUE(service.stop(program, &error)) << error.toStdString();
    // Still true after stop(), which ends the service but leaves the unit file.
    EXPECT_TRUE(service.isInstalled());
    QFile unit(SystemdUserService::unitPath());
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match the whole line, with the path in quotes.
    EXPECT_TRUE(unit.readAll().contains("\nExecStart=\"" + program.toUtf8() + "\"\n"));
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("--user daemon-reload"), QStringLiteral("--user enable parvolan-mic.service"),
                                    QStringLiteral("--user restart parvolan-mic.service"),
                                    QStringLiteral("--user stop parvolan-mic.service")}));
}

TEST_F(SystemdUserServiceTest, AFailingStepStopsTheRestAndSaysWhatSystemctlSaid) {
    qputenv("FAKE_SYSTEMCTL_FAIL", "enable");
    SystemdUserService service;
    QString error;
    EXPECT_FALSE(service.write(QStringLiteral("/opt/parvolan-mic"), &error));
    // The script's message comes without the line break that echo adds.
    EXPECT_EQ(error, QStringLiteral("Unit parvolan-mic.service not found."));
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("--user daemon-reload"), QStringLiteral("--user enable parvolan-mic.service")}));
}

} // namespace
} // namespace parvolan::virtual_mic
