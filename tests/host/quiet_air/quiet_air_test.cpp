// The host's quiet helper client against the real helper on a socket in a test folder, and its
// installer against a fake pkexec on the search path that keeps the arguments it was given.

#include "host/joined_audio.h"
#include "host/quiet_air/quiet_air_service.h"
#include "tests/host/quiet_air/quiet_test_support.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <thread>
#include <vector>

namespace parvolan::test {
namespace {

using namespace std::chrono_literals;

// Settings key that keeps a dismissed automatic prompt. Settings outlive a test, so SetUp and
// TearDown both remove it; left behind, it would stop a later test's automatic prompt.
const QString kDeclined = QStringLiteral("VelkQuietDeclined");

// Gives each test a folder of its own with what the client and the installer look at: the carried
// helper, the installed one, the socket, the folder that marks systemd as running, and the fake
// pkexec with its list of calls. The fixture reaches outside that folder only through PATH and one
// settings key, and TearDown resets both.
class QuietAirTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().remove(kDeclined);
        QDir(folder.path()).mkpath(QStringLiteral("bin"));
        QDir(folder.path()).mkpath(QStringLiteral("systemd"));
        keptPath = qgetenv("PATH");
        // The test's folder goes in front, so a search for pkexec ends there before it reaches the
        // system's own. The old path stays behind it for other programs.
        qputenv("PATH", QFile::encodeName(folder.filePath(QStringLiteral("bin"))) + ':' + keptPath);
        writeProgram(folder.filePath(QStringLiteral("parvolan-quiet")), "#!/bin/sh\nexit 0\n");
        // Needs the bin folder made above. A test that wants a refusal calls this again with
        // another status.
        setPkexecAnswer(0);
    }
    void TearDown() override {
        qputenv("PATH", keptPath);
        QSettings().remove(kDeclined);
    }

    // A failed ASSERT leaves only this function, not the test that called it, and needs the
    // function to return void.
    static void writeProgram(const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        // Sets the whole mode, not just the execute bit, so it also clears a group's write
        // permission left by an earlier step. The installer refuses a carried helper that others
        // could change.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The fake pkexec keeps each call's arguments, one a line, and answers with `status`; a
    // successful one leaves the installed helper in place, as the real install does.
    void setPkexecAnswer(int status) {
        // %1 is the list of calls, %2 the status and %3 the installed helper; arg() leaves the
        // shell's %s alone. Calls are appended, so the list keeps growing when a test changes the
        // answer. With status 0 the script creates an empty installed file, with any other it
        // creates none.
        writeProgram(folder.filePath(QStringLiteral("bin/pkexec")),
                     QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\necho --- >> '%1'\n"
                                    "[ %2 = 0 ] && : > '%3'\nexit %2\n")
                         .arg(folder.filePath(QStringLiteral("calls")))
                         .arg(status)
                         .arg(installed())
                         .toUtf8());
    }
    QStringList pkexecCalls() const {
        QFile file(folder.filePath(QStringLiteral("calls")));
        // The list is created by the first call, so a file that cannot be opened is taken as
        // pkexec never having run. Otherwise each entry is one call, its arguments each ended by a
        // newline.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("---\n"), Qt::SkipEmptyParts);
    }

    QString installed() const { return folder.filePath(QStringLiteral("installed-helper")); }
    QString socketPath() const { return folder.filePath(QStringLiteral("quiet.sock")); }

    QuietAirInstaller::Options installerOptions() const {
        QuietAirInstaller::Options options;
        options.carriedHelper = folder.filePath(QStringLiteral("parvolan-quiet"));
        options.installedHelper = installed();
        // Only has to exist: the state test gets "unsupported" by naming a path that does not.
        options.systemdRunning = folder.filePath(QStringLiteral("systemd"));
        // Any interface that is here will do: the fake pkexec never starts a helper.
        options.interface = QStringLiteral("lo");
        // Read from the carried helper as it is at this moment. Options made before a test changes
        // that file keep the old digest, which is how a swapped helper is noticed.
        options.shippedDigest = digestOf(options.carriedHelper);
        return options;
    }
    // Gives the digest as hex text, the form in which pkexec receives it as its last argument. A
    // file that cannot be read gives an empty one.
    static QByteArray digestOf(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }
    QuietAir::Options clientOptions() {
        QuietAir::Options options;
        options.socketPath = socketPath();
        // Holds a pointer to the fixture, so a client made from these options must not outlive it.
        options.log = [this](const QString& line) { logged.append(line); };
        // Short enough to wait out, yet long enough that a hold released straight away ends before
        // it. The fixed waits of 300 ms in the tests are three times this.
        options.installAfter = 100ms;
        options.retryAfter = 100ms;
        options.reconnectAfter = 50ms;
        return options;
    }
    // The text does not matter: the fake pkexec leaves an empty file, and the state is "ready"
    // then too.
    void markInstalled() { writeProgram(installed(), "helper"); }

    QTemporaryDir folder;
    QByteArray keptPath;
    QStringList logged;
};

TEST_F(QuietAirTest, HoldsOneConnectionWhileWantedAndLetsItGo) {
    markInstalled();
    RunningHelper helper(socketPath(), QStringLiteral("pqabsent0"));
    QuietAirInstaller installer(installerOptions());
    QuietAir air(clientOptions(), installer);

    // Not wanted yet: a release says nothing.
    air.hold(false);
    EXPECT_TRUE(logged.isEmpty());

    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(socketPath()); }));
    // The repeated request must neither open a second connection nor log "wanted" again.
    air.hold(true);
    air.hold(true);
    // The socket's file is there once the helper binds it, a moment before it listens: a first
    // refused try is tried again.
    ASSERT_TRUE(runUntil([&] { return air.holding(); }));
    // Compared as a whole list, so a first try that was refused must not leave a line of its own.
    EXPECT_EQ(logged, (QStringList{QStringLiteral("VelkAudio quiet Wi-Fi wanted"), QStringLiteral("VelkAudio quiet Wi-Fi held")}));
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }));

    air.hold(false);
    // Nothing runs between the release and this check, so hold(false) has to end the hold before
    // it returns. The helper hears of it later, which is why its side is waited for.
    EXPECT_FALSE(air.holding());
    EXPECT_EQ(logged.last(), QStringLiteral("VelkAudio quiet Wi-Fi let go"));
    EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }));
    EXPECT_EQ(helper.countOf(QStringLiteral("held")), 1);
    // The helper counted as installed from the start, so there was no reason to prompt.
    EXPECT_TRUE(pkexecCalls().isEmpty());
}

TEST_F(QuietAirTest, ConnectsAgainWhenTheHelperComesBackOnlyWhileWanted) {
    markInstalled();
    QuietAirInstaller installer(installerOptions());
    QuietAir air(clientOptions(), installer);
    // The helper is not running yet: the client keeps trying.
    air.hold(true);
    EXPECT_FALSE(air.holding());
    {
        // Lives in its own block so that it is gone before the next helper takes the same socket
        // path.
        RunningHelper helper(socketPath(), QStringLiteral("pqabsent0"));
        EXPECT_TRUE(runUntil([&] { return air.holding(); }));
        EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("held")) == 1; }));
        helper.stop();
        // The dropped connection is noticed.
        EXPECT_TRUE(runUntil([&] { return !air.holding(); }));
    }
    RunningHelper again(socketPath(), QStringLiteral("pqabsent0"));
    // No new hold(true) is made: the earlier one is still wanted, and that alone must bring the
    // connection back.
    EXPECT_TRUE(runUntil([&] { return air.holding(); }));
    EXPECT_EQ(logged.count(QStringLiteral("VelkAudio quiet Wi-Fi held")), 2);

    // Let go, it stays away from a helper that restarts.
    air.hold(false);
    again.stop();
    RunningHelper third(socketPath(), QStringLiteral("pqabsent0"));
    // The condition is never true, so this waits the full 400 ms, eight times reconnectAfter. A
    // client that was still trying would have reached the third helper by then.
    runUntil([] { return false; }, 400);
    EXPECT_FALSE(air.holding());
    EXPECT_EQ(third.countOf(QStringLiteral("held")), 0);
}

TEST_F(QuietAirTest, TellsWhetherTheHelperIsInstalledCanBeOrCannotBe) {
    struct Case {
        const char* name;
        std::function<void(QuietAirInstaller::Options&)> change;
        const char* state;
    };
    // The first row changes nothing and shows the starting point: not installed, but installable.
    // The "installed" row alters the disk instead of the options, and each of the others takes
    // away one requirement.
    const std::vector<Case> cases{
        {"carried, with pkexec and systemd", [](auto&) {}, "missing"},
        {"installed", [this](auto&) { markInstalled(); }, "ready"},
        {"nothing carried", [](auto& o) { o.carriedHelper += QStringLiteral(".absent"); }, "unsupported"},
        {"no pkexec", [](auto& o) { o.pkexec = QStringLiteral("pkexec-absent"); }, "unsupported"},
        {"no systemd", [](auto& o) { o.systemdRunning += QStringLiteral(".absent"); }, "unsupported"},
        {"no such interface here", [](auto& o) { o.interface = QStringLiteral("pqabsent0"); }, "unsupported"},
    };
    for (const Case& c : cases) {
        // The "installed" row leaves its file on disk, where it could make a later row look ready.
        QFile::remove(installed());
        QuietAirInstaller::Options options = installerOptions();
        c.change(options);
        EXPECT_EQ(QuietAirInstaller(options).state(), QString::fromLatin1(c.state)) << c.name;
    }
}

TEST_F(QuietAirTest, InstallsOnceWantedThroughPkexecWithAFixedArgumentListThenHolds) {
    // Answers on the socket from the start, since the fake pkexec starts nothing. Once the install
    // has succeeded, the client has something to connect to.
    RunningHelper helper(socketPath(), QStringLiteral("pqabsent0"));
    QuietAirInstaller installer(installerOptions());
    QuietAir air(clientOptions(), installer);
    EXPECT_EQ(air.state(), QStringLiteral("missing"));

    // Wanted for less than the wait: no prompt at all.
    air.hold(true);
    air.hold(false);
    // Three times installAfter, so a countdown that the release had not stopped would have
    // prompted by now.
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(pkexecCalls().isEmpty());

    air.hold(true);
    ASSERT_TRUE(runUntil([&] { return air.holding(); }));
    const QString carried = QFileInfo(folder.filePath(QStringLiteral("parvolan-quiet"))).absoluteFilePath();
    // One call with four arguments in this order: the helper's absolute path, --install, the
    // interface and the hex digest. As each stands on its own line, an argument split, merged or
    // added would show.
    EXPECT_EQ(pkexecCalls(), QStringList{carried + QStringLiteral("\n--install\nlo\n") +
                                         QString::fromLatin1(digestOf(carried)) + QStringLiteral("\n")});
    EXPECT_TRUE(logged.contains(QStringLiteral("VelkAudio quiet Wi-Fi installed")));
    // Changes from "missing" because the fake pkexec has created the installed file.
    EXPECT_EQ(air.state(), QStringLiteral("ready"));
}

// What pkexec would run as root must be the helper this build ships, and only its owner may be
// able to change it: anything else is refused before the administrator is asked.
TEST_F(QuietAirTest, ACarriedHelperThatIsNotTheShippedOneIsNeverRunAsRoot) {
    const QString carried = folder.filePath(QStringLiteral("parvolan-quiet"));
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* refusal;
    };
    // Each row breaks one rule and keeps the others: the swapped file stays private to its owner,
    // the group-writable one keeps its text, and the last leaves the file alone but opens its
    // folder, where someone else could put another file in its place.
    const std::vector<Case> cases{
        {"swapped after the build",
         [&] { writeProgram(carried, "#!/bin/sh\nid > /tmp/owned\n"); },
         "the carried helper is not the one this program ships"},
        {"writable by its group",
         [&] {
             QFile(carried).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::WriteGroup);
         },
         "others could change the carried helper"},
        {"in a folder others can write",
         [&] {
             QFile(folder.path()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther);
         },
         "others could change the folder of the carried helper"},
    };
    for (const Case& c : cases) {
        // Has to come before the change. Taken after it, the digest would be that of the swapped
        // file and would match.
        const QuietAirInstaller::Options options = installerOptions();
        c.change();
        QuietAirInstaller installer(options);
        std::optional<QuietAirInstaller::Outcome> told;
        installer.install([&](QuietAirInstaller::Outcome outcome) { told = outcome; });
        ASSERT_TRUE(runUntil([&] { return told.has_value(); })) << c.name;
        EXPECT_FALSE(told->installed) << c.name;
        // Nobody was asked, so the refusal must not be told as a prompt the user dismissed.
        EXPECT_FALSE(told->dismissed) << c.name;
        EXPECT_EQ(told->info, QString::fromLatin1(c.refusal)) << c.name;
        EXPECT_TRUE(pkexecCalls().isEmpty()) << c.name;
        // Undoes every row's change, as the next would otherwise break two rules and might be
        // refused for the wrong one. writeProgram restores both the text and the mode.
        QFile(folder.path()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeProgram(carried, "#!/bin/sh\nexit 0\n");
    }
}

TEST_F(QuietAirTest, AnInstallAskedWhileOneRunsJoinsItWithOnePrompt) {
    QuietAirInstaller installer(installerOptions());
    std::vector<bool> told;
    installer.install([&](QuietAirInstaller::Outcome outcome) { told.push_back(outcome.installed); });
    // Made before the first install can have reported back, so it shares that run, yet its own
    // callback must still be told the outcome.
    installer.install([&](QuietAirInstaller::Outcome outcome) { told.push_back(outcome.installed); });
    ASSERT_TRUE(runUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<bool>{true, true}));
    EXPECT_EQ(pkexecCalls().size(), 1);

    // Once it has ended, the next call prompts again.
    installer.install([&](QuietAirInstaller::Outcome outcome) { told.push_back(outcome.installed); });
    ASSERT_TRUE(runUntil([&] { return told.size() == 3; }));
    // The installed file exists by now and install() prompts all the same: it does not look at the
    // state first.
    EXPECT_EQ(pkexecCalls().size(), 2);
}

TEST_F(QuietAirTest, ADismissedAutomaticPromptIsNotShownAgainButAnAskedInstallStillRuns) {
    // pkexec exits with 126 when the user dismisses its dialog.
    setPkexecAnswer(126);
    QuietAirInstaller installer(installerOptions());
    QuietAir air(clientOptions(), installer);
    air.hold(true);
    // This try cannot end in a hold, so the kept setting is what shows that it is over.
    ASSERT_TRUE(runUntil([&] { return QSettings().value(kDeclined).toBool(); }));
    EXPECT_EQ(pkexecCalls().size(), 1);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("VelkAudio quiet Wi-Fi not installed: exit 126"));
    }));

    // Released first because a second hold(true) in a row changes nothing. This is a fresh wish,
    // which would prompt after 100 ms if the dismissal were not kept.
    air.hold(false);
    air.hold(true);
    runUntil([] { return false; }, 300);
    EXPECT_EQ(pkexecCalls().size(), 1);

    // Asked and refused again: no change to what is kept.
    std::optional<bool> answer;
    setPkexecAnswer(1);
    // The true marks the install as asked for, so the kept dismissal does not stop it.
    air.install(true, [&](bool installed) { answer = installed; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(QSettings().value(kDeclined).toBool());

    // Asked and done: the refusal is forgotten, and the hold waits for the next busy report.
    answer.reset();
    setPkexecAnswer(0);
    air.install(true, [&](bool installed) { answer = installed; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(QSettings().contains(kDeclined));
    // The dismissed automatic prompt, the refused one and the one that succeeded; the hold in
    // between added none.
    EXPECT_EQ(pkexecCalls().size(), 3);
    EXPECT_FALSE(air.holding());
}

TEST_F(QuietAirTest, TheAudioChannelInstallsReportsAndTheFastRoadHolds) {
    // No sound server: the channel still answers, and the fast road needs none.
    const QString empty = sandboxRoot() + QStringLiteral("/no-sound-quiet");
    QDir().mkpath(empty);
    const QByteArray kept = qgetenv("PIPEWIRE_RUNTIME_DIR");
    // Set before JoinedAudio is built and put back only after the block has destroyed it, so the
    // audio side sees the empty folder for its whole life.
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(empty));
    {
        RunningHelper helper(socketPath(), QStringLiteral("pqabsent0"));
        toolkit::Messenger messenger;
        // Comes before JoinedAudio, whose fast options need the service's busy report when it is
        // built. joinTo follows, as it needs the audio object that JoinedAudio makes.
        auto service = std::make_shared<QuietAirService>(installerOptions(), clientOptions());
        sound::FastAudio::Options fast;
        fast.busy = service->busyReport();
        JoinedAudio joined(messenger.hostEnd(), {}, [](const QString&) { return std::shared_ptr<cable::CableMux>(); },
                           std::move(fast));
        service->joinTo(joined.audio());
        toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
        const auto quietAir = [&] {
            return await(channel.call(QStringLiteral("status"))).toMap().value(QStringLiteral("quietAir"));
        };
        EXPECT_EQ(quietAir(), QVariant(QStringLiteral("missing")));

        setPkexecAnswer(126);
        try {
            await(channel.call(QStringLiteral("installQuietAir")));
            // Reached only if await does not throw. ADD_FAILURE records the failure and lets the
            // test go on.
            ADD_FAILURE() << "a refused install answered success";
        } catch (const toolkit::PlatformException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("install_failed"));
            EXPECT_EQ(e.message(), QStringLiteral("Parvolan Quiet was not installed"));
        }
        // Asked, a refusal is not kept.
        EXPECT_FALSE(QSettings().contains(kDeclined));
        setPkexecAnswer(0);
        EXPECT_EQ(await(channel.call(QStringLiteral("installQuietAir"))), QVariant(true));
        EXPECT_EQ(quietAir(), QVariant(QStringLiteral("ready")));

        // A listener on the datagram road makes it busy, reported from the road's side.
        ASSERT_TRUE(joined.fast().listenUdp(7, QByteArray(32, 'k'), QStringLiteral("peer")));
        // The test never calls hold() here: the busy report alone must lead to it. The helper
        // already counts as installed, so no prompt stands in between.
        EXPECT_TRUE(runUntil([&] { return service->air().holding(); }));
        // The last one going, on another thread than the hold's.
        std::thread([&joined] { joined.fast().forgetUdp(7); }).join();
        // The thread was joined, so the listener is already gone, but the release still has to get
        // to the hold's own thread and is therefore waited for.
        EXPECT_TRUE(runUntil([&] { return !service->air().holding(); }));
        EXPECT_TRUE(runUntil([&] { return helper.countOf(QStringLiteral("let go")) == 1; }));
    }
    // qgetenv gives a null array for a variable that was not set. Writing that back would leave
    // the variable set but empty, so this case has to unset it.
    if (kept.isNull())
        qunsetenv("PIPEWIRE_RUNTIME_DIR");
    else
        qputenv("PIPEWIRE_RUNTIME_DIR", kept);
}

} // namespace
} // namespace parvolan::test
