/*
 * Checks that only one instance of the program holds a run folder at a time, first with
 * SingleInstance objects inside the test process, then with the real program run as two child
 * processes. The in-process tests claim folders under a temporary root and compare the claim's
 * result and the folder's mode. The child processes share one environment whose home and XDG
 * folders lie in a temporary directory, which is where the test finds the socket, settings file
 * and log they write. The first child must have its socket and settings file in place before the
 * second is started.
 */
#include "host/single_instance.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Starts zeroed, so a path that cannot be examined gives mode 0 and fails a comparison with 0700.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Drops the file type bits: a folder whose st_mode is 040700 compares equal to 0700.
    return info.st_mode & 07777;
}

TEST(SingleInstanceTest, TheFirstClaimMakesAPrivateFolderAndALaterStartFindsItTaken) {
    QTemporaryDir root(test::sandboxRoot() + QStringLiteral("/instance-XXXXXX"));
    // Neither `run` nor `parvolan` exists yet, so the claim has to make both levels.
    const QString folder = root.path() + QStringLiteral("/run/parvolan");
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    EXPECT_EQ(modeOf(folder), 0700u);

    // The lock is held: a second claim does not become the instance. Nobody runs this thread's
    // loop for the first one to answer, so the hand-over cannot complete here.
    SingleInstance second(folder);
    EXPECT_EQ(second.claim(300), SingleInstance::Claim::Failed);
}

TEST(SingleInstanceTest, AnOpenFolderIsMadePrivateAndADeadInstancesSocketIsReplaced) {
    QTemporaryDir root(test::sandboxRoot() + QStringLiteral("/instance-XXXXXX"));
    const QString folder = root.path() + QStringLiteral("/parvolan");
    // chmod is not subject to the umask, so the folder really stands at 0777 before the claims;
    // the 0700 at the end can then only come from them.
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    {
        // The inner scope destroys this instance before `next` claims the same folder, which would
        // otherwise be found taken as in the test above.
        SingleInstance crashed(folder);
        ASSERT_EQ(crashed.claim(), SingleInstance::Claim::First);
    }
    // A socket file left behind, as a killed process leaves it.
    QFile leftover(folder + QStringLiteral("/instance.socket"));
    // If the ended instance removed its socket, a plain file takes its name, so `next` meets an
    // occupied path either way.
    if (!leftover.exists()) {
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    SingleInstance next(folder);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(SingleInstanceTest, ALinkInPlaceOfTheFolderIsRefused) {
    QTemporaryDir root(test::sandboxRoot() + QStringLiteral("/instance-XXXXXX"));
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The target is a real folder, and the test above shows that open permissions alone are no
    // ground for refusal, so it is the link that makes this claim fail.
    ASSERT_TRUE(QFile::link(elsewhere, root.path() + QStringLiteral("/parvolan")));
    SingleInstance instance(root.path() + QStringLiteral("/parvolan"));
    EXPECT_EQ(instance.claim(200), SingleInstance::Claim::Failed);
}

// The real program, started twice for one user.
class SecondStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* folder : {"config", "data", "state", "cache", "run"})
            ASSERT_TRUE(QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(folder)));
        ::chmod(QFile::encodeName(home.path() + QStringLiteral("/run")).constData(), 0700);
        // Begins with the caller's environment so that the program still finds its search paths;
        // the entries below then replace what would lead to the user's own files.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With this variable gone and XDG_RUNTIME_DIR pointing at a fresh folder, neither leads
        // the program to the session bus of whoever runs the tests.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    // Runs after a failed assertion too, so a test that stops halfway does not leave its processes
    // running.
    void TearDown() override {
        for (QProcess* process : {&first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    void start(QProcess& process) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(PARVOLAN_HOST_BINARY), {});
        ASSERT_TRUE(process.waitForStarted(10'000));
    }
    // A log that cannot be opened reads as empty, so a caller can poll for a line before the file
    // exists.
    QByteArray nativeLog() const {
        QFile file(home.path() + QStringLiteral("/state/Parvolan/native.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString hostSettingsPath() const {
        return home.path() + QStringLiteral("/config/Parvolan/Parvolan.conf");
    }

    // Declared before the processes, so it is destroyed after them and the folder outlasts
    // whatever writes in it.
    QTemporaryDir home{test::sandboxRoot() + QStringLiteral("/second-start-XXXXXX")};
    QProcessEnvironment env;
    QProcess first;
    QProcess second;
};

TEST_F(SecondStartTest, ASecondStartShowsTheFirstWindowAndEndsAndTheFirstKeepsItsSettings) {
    start(first);
    // The first has taken the place and written its window's frame.
    ASSERT_TRUE(test::runUntil(
        [&] { return QFileInfo::exists(home.path() + QStringLiteral("/run/parvolan/instance.socket")); }, 30'000));
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo::exists(hostSettingsPath()); }, 30'000));
    const QStringList keysBefore = QSettings(hostSettingsPath(), QSettings::IniFormat).allKeys();
    ASSERT_FALSE(keysBefore.isEmpty());

    start(second);
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The line is written by another process in its own time, possibly after the second has ended,
    // so it is polled for.
    ASSERT_TRUE(test::runUntil([&] { return nativeLog().contains("another start asked for the window"); }, 10'000));

    // SIGTERM takes the orderly way out: the library is asked, settings are written, exit 0.
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30'000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // One read is enough here: the process has ended and writes nothing more.
    EXPECT_TRUE(nativeLog().contains("Parvolan: quitting"));
    // Only the presence of each earlier key is checked; values may change and new keys may appear.
    const QSettings after(hostSettingsPath(), QSettings::IniFormat);
    for (const QString& key : keysBefore)
        EXPECT_TRUE(after.contains(key)) << key.toStdString();
}

} // namespace
