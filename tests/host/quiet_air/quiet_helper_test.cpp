#include "quiet/service_install.h"
#include "tests/host/quiet_air/quiet_test_support.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace parvolan::test {
namespace {

// The helper is a program of its own: on two busy cores it may wait its turn a while.
constexpr int kHelperWait = 15'000;

int connectOnce(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    close(fd);
    return -1;
}

// Connects as soon as the helper listens. Once only: runUntil may ask its condition again after
// it held, and a second connection would leave the first one open, holding the helper for good.
int holdOn(const QString& path) {
    int fd = -1;
    runUntil([&] {
        if (fd < 0)
            fd = connectOnce(path);
        return fd >= 0;
    });
    return fd;
}

// Whether the helper has read all that was written on this connection (it takes what a client
// writes and drops it), which also shows that it took the connection.
bool readByHelper(int fd) {
    return runUntil([fd] {
        int unread = -1;
        return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    });
}

// Whether the helper has closed this connection.
bool closedByHelper(int fd) {
    return runUntil([fd] {
        char byte;
        return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    });
}

class QuietHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!interface.made())
            GTEST_SKIP() << "no veth interface can be made here (the tests' namespace wrapper runs as root)";
        // Others may reach the socket: the refusal of another account is the helper's, not the folder's.
        chmod(QFile::encodeName(folder.path()).constData(), 0755);
        socketPath = folder.filePath(QStringLiteral("quiet.sock"));
    }

    QTemporaryDir folder;
    TestInterface interface;
    QString socketPath;
};

TEST_F(QuietHelperTest, HoldsTheInterfaceDownWhileAnyClientStaysAndRestoresItAfterTheLast) {
    interface.setUp(true);
    RunningHelper helper(socketPath, interface.name());
    const int first = holdOn(socketPath);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(runUntil([&] { return interface.isUp() == false; }, kHelperWait));
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }, kHelperWait));

    // What a client writes is dropped; it stays connected and the hold goes on.
    const int second = holdOn(socketPath);
    ASSERT_EQ(send(second, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(readByHelper(second));
    close(first);
    EXPECT_TRUE(runUntil([&] { return helper.log().contains(interface.name() + QStringLiteral(" down")); }, kHelperWait));
    EXPECT_EQ(helper.countOf(QStringLiteral("let go")), 0);
    EXPECT_EQ(interface.isUp(), false);

    // Raised by hand during the hold, it is taken down again.
    interface.setUp(true);
    EXPECT_TRUE(runUntil([&] { return interface.isUp() == false; }, kHelperWait));

    close(second);
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }, kHelperWait));
    EXPECT_TRUE(runUntil([&] { return interface.isUp() == true; }, kHelperWait));
    EXPECT_EQ(helper.countOf(QStringLiteral("held")), 1) << helper.log().toStdString();
}

TEST_F(QuietHelperTest, AnInterfaceThatWasDownStaysDownAfterTheHold) {
    interface.setUp(false);
    RunningHelper helper(socketPath, interface.name());
    const int client = holdOn(socketPath);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }, kHelperWait));
    close(client);
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }, kHelperWait));
    EXPECT_EQ(interface.isUp(), false);
    EXPECT_FALSE(helper.log().contains(interface.name() + QStringLiteral(" up")));
}

// An interface that comes only during a hold (an adapter plugged in, a driver loaded) is kept
// down with the rest of the hold, and is up again once the hold ends, as it came.
TEST_F(QuietHelperTest, AnInterfaceThatComesDuringTheHoldIsKeptDownAndUpAgainAfter) {
    TestInterface later(false);
    RunningHelper helper(socketPath, later.name());
    const int client = holdOn(socketPath);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }, kHelperWait));
    ASSERT_TRUE(later.make());
    later.setUp(true);
    EXPECT_TRUE(runUntil([&] { return later.isUp() == false; }, kHelperWait)) << helper.log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("held")))) << "a kill now must not leave it down";
    close(client);
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }, kHelperWait));
    EXPECT_TRUE(runUntil([&] { return later.isUp() == true; }, kHelperWait)) << helper.log().toStdString();
}

// However the helper goes during a hold, the interface ends as it was before: a stop raises it
// before the exit, and after a kill the next run raises what the killed one left down. One the
// user had down stays down either way.
TEST_F(QuietHelperTest, AHoldThatEndsWithTheHelperNeverLeavesTheInterfaceDown) {
    struct Case {
        bool upBefore;
        bool killed;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "up before " << c.upBefore << ", killed " << c.killed);
        interface.setUp(c.upBefore);
        {
            RunningHelper helper(socketPath, interface.name());
            const int client = holdOn(socketPath);
            ASSERT_GE(client, 0);
            ASSERT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }, kHelperWait));
            ASSERT_TRUE(runUntil([&] { return interface.isUp() == false; }, kHelperWait));
            if (c.killed)
                helper.stop();
            else
                EXPECT_EQ(helper.terminate(), 0) << helper.log().toStdString();
            close(client);
        }
        if (c.killed) {
            EXPECT_EQ(interface.isUp(), false);
            // The next run, started by the service manager, holds and lets go once.
            RunningHelper next(socketPath, interface.name());
            const int client = holdOn(socketPath);
            ASSERT_GE(client, 0);
            ASSERT_TRUE(runUntil([&] { return next.countOf(QStringLiteral("held")) == 1; }, kHelperWait));
            close(client);
            ASSERT_TRUE(runUntil([&] { return next.countOf(QStringLiteral("let go")) == 1; }, kHelperWait));
        }
        EXPECT_TRUE(runUntil([&] { return interface.isUp() == c.upBefore; }, kHelperWait));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("held"))));
    }
}

// A note in a folder others may write could be anyone's: it never raises an interface.
TEST_F(QuietHelperTest, ANoteInAFolderOthersMayWriteIsIgnored) {
    interface.setUp(false);
    chmod(QFile::encodeName(folder.path()).constData(), 0777);
    QFile note(folder.filePath(QStringLiteral("held")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(interface.name().toUtf8() + '\n');
    note.close();
    RunningHelper helper(socketPath, interface.name());
    const int client = holdOn(socketPath);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }, kHelperWait));
    EXPECT_EQ(interface.isUp(), false);
    EXPECT_FALSE(helper.log().contains(QStringLiteral("raising")));
    close(client);
}

TEST_F(QuietHelperTest, RefusesTheSeventeenthClientAndAnotherAccountsClient) {
    interface.setUp(true);
    RunningHelper helper(socketPath, interface.name());
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(socketPath); }));
    // A program of another account knocks: the helper closes on it at once.
    if (getuid() == 0) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            // The socket's file is there from bind on, a little before the helper listens.
            int fd = -1;
            for (int tries = 0; tries < 500 && (fd = connectOnce(socketPath)) < 0; ++tries)
                usleep(10'000);
            if (fd < 0)
                _exit(3);
            char byte;
            for (int tries = 0; tries < 500; ++tries) {
                if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
                    _exit(0);
                usleep(10'000);
            }
            _exit(4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(runUntil([&] { return helper.log().contains(QStringLiteral("refused a client of user 65534")); }, kHelperWait));
    }
    EXPECT_EQ(helper.countOf(QStringLiteral("held")), 0);
    EXPECT_EQ(interface.isUp(), true);

    std::vector<int> clients;
    for (int i = 0; i < 16; ++i)
        clients.push_back(holdOn(socketPath));
    ASSERT_GE(clients.back(), 0);
    const int extra = holdOn(socketPath);
    EXPECT_TRUE(closedByHelper(extra));
    close(extra);

    for (const int fd : clients)
        close(fd);
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }, kHelperWait));
    EXPECT_TRUE(runUntil([&] { return interface.isUp() == true; }, kHelperWait));
}

TEST(QuietHelperStart, TakesA103BytePathAndRefusesLongerOnesAndBadNames) {
    QTemporaryDir folder;
    const QString base = folder.path() + QLatin1Char('/');
    const QString fits = base + QString(int(103 - base.size()), QLatin1Char('s'));
    const QString tooLong = fits + QLatin1Char('s');
    ASSERT_EQ(fits.toUtf8().size(), 103);

    struct Case {
        QStringList arguments;
        QString refusal; // empty: it starts and listens
    };
    const std::vector<Case> cases{
        {{tooLong, QStringLiteral("pqabsent0"), QStringLiteral("0")}, QStringLiteral("socket path too long: ") + tooLong},
        {{fits, QStringLiteral("../etc"), QStringLiteral("0")}, QStringLiteral("bad interface name: ../etc")},
        {{fits, QStringLiteral("pqabsent0"), QStringLiteral("12x")}, QStringLiteral("bad user: 12x")},
        {{fits, QStringLiteral("an-interface-name-too-long"), QStringLiteral("0")},
         QStringLiteral("bad interface name: an-interface-name-too-long")},
        {{fits, QStringLiteral("pqabsent0"), QStringLiteral("0")}, {}},
    };
    for (const Case& c : cases) {
        QProcess helper;
        helper.start(QStringLiteral(PARVOLAN_QUIET_BINARY), c.arguments);
        if (c.refusal.isEmpty()) {
            const int fd = holdOn(fits);
            EXPECT_GE(fd, 0);
            close(fd);
            helper.kill();
            helper.waitForFinished(5000);
            continue;
        }
        ASSERT_TRUE(helper.waitForFinished(5000)) << c.refusal.toStdString();
        EXPECT_EQ(helper.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(helper.readAllStandardError()).contains(c.refusal)) << c.refusal.toStdString();
    }
}

TEST(QuietHelperStart, NeverRemovesAFileThatIsNotASocket) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("not-a-socket"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    QProcess helper;
    helper.start(QStringLiteral(PARVOLAN_QUIET_BINARY), {path, QStringLiteral("pqabsent0"), QStringLiteral("0")});
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_EQ(helper.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(helper.readAllStandardError()).contains(QStringLiteral("cannot listen on ") + path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep"));
}

TEST(QuietHelperInstall, RunsOnlyUnderPkexecAndWritesAServiceForTheAskingAccount) {
    // Without pkexec's word on who asked, nothing is installed, whoever runs it.
    struct Case {
        QStringList arguments;
        QString refusal;
    };
    // It installs only itself, and only when it is the helper the asking program checked.
    QFile self(QStringLiteral(PARVOLAN_QUIET_BINARY));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(self.readAll(), QCryptographicHash::Sha256).toHex());
    const QString install = QStringLiteral("--install");
    const QString other = QString(64, QLatin1Char('0'));
    const std::vector<Case> cases{
        {{install, QStringLiteral("p2p0"), digest}, QStringLiteral("the install runs as root through pkexec")},
        {{install, QStringLiteral("p2p0 %h"), digest}, QStringLiteral("bad interface name")},
        {{install, QStringLiteral("p2p0")}, QStringLiteral("bad digest")},
        {{install, QStringLiteral("p2p0"), digest.toUpper()}, QStringLiteral("bad digest")},
        {{install, QStringLiteral("p2p0"), other}, QStringLiteral("this is not the helper the program ships")},
    };
    for (const Case& c : cases) {
        QProcess install;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        install.setProcessEnvironment(environment);
        install.start(QStringLiteral(PARVOLAN_QUIET_BINARY), c.arguments);
        ASSERT_TRUE(install.waitForFinished(5000));
        EXPECT_EQ(install.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(install.readAllStandardError()).contains(c.refusal)) << c.refusal.toStdString();
    }

    // The installed copy listens where the client knocks, holds the chosen interface for the
    // account that installed it, and has no right beyond changing interfaces.
    const QString unit = QString::fromStdString(quiet::serviceUnit("wlp2s0", 1000));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=/usr/local/libexec/parvolan-quiet /run/parvolan-quiet/quiet.sock wlp2s0 1000\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nCapabilityBoundingSet=CAP_NET_ADMIN\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nRuntimeDirectory=parvolan-quiet\n")));
    // The note of an interface a killed run left down outlives the stop that follows.
    EXPECT_TRUE(unit.contains(QStringLiteral("\nRuntimeDirectoryPreserve=yes\n")));
}

} // namespace
} // namespace parvolan::test
