/*
 * Checks how VirtualMicInstaller reads its state and carries out an install, with its surroundings
 * faked: the list of sound nodes is a function the test supplies, and the service manager is
 * FakeService, whose state is shared with the fixture. The programs are real files, a carried and
 * an installed one in a folder of the test's own, so comparing and copying go through the disk.
 * The last test stands apart and checks the text of the systemd unit and the autostart entry for a
 * path full of special characters.
 */
#include "host/virtual_mic/mic_service.h"
#include "host/virtual_mic/virtual_mic_installer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace parvolan::virtual_mic {
namespace {

// A service manager that only remembers: whether an entry exists, and what a start should answer.
struct FakeServiceState {
    bool installed = false;
    QString failWith;
    QStringList calls;
};

// The state lives outside because options() has a new FakeService made on each request; the shared
// object lets what one wrote be seen by the next and by the test.
class FakeService final : public MicService {
public:
    explicit FakeService(std::shared_ptr<FakeServiceState> state) : m_state(std::move(state)) {}
    bool isInstalled() const override { return m_state->installed; }
    bool write(const QString& program, QString*) override {
        m_state->calls << QStringLiteral("write ") + program;
        m_state->installed = true;
        return true;
    }
    // An empty failWith means the start succeeds; otherwise its text becomes the error the
    // installer is to pass on.
    bool restart(const QString& program, QString* error) override {
        m_state->calls << QStringLiteral("restart ") + program;
        *error = m_state->failWith;
        return m_state->failWith.isEmpty();
    }
    bool stop(const QString&, QString*) override { return true; }

private:
    std::shared_ptr<FakeServiceState> m_state;
};

class VirtualMicStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static counter gives a new folder per call, even across tests, each of which has its
        // own fixture object. The folder alone is renewed: m_nodes and m_service keep their
        // values.
        m_folder = test::sandboxRoot() + QStringLiteral("/virtual-mic-%1").arg(++s_serial);
        QDir().mkpath(m_folder);
    }

    VirtualMicInstaller::Options options() {
        VirtualMicInstaller::Options options;
        options.carriedProgram = m_folder + QStringLiteral("/carried/parvolan-mic");
        options.installedProgram = m_folder + QStringLiteral("/installed/parvolan-mic");
        options.nodeNames = [this] { return m_nodes; };
        options.service = [this] { return std::make_unique<FakeService>(m_service); };
        options.waitTries = 3;
        options.waitIntervalMs = 10;
        return options;
    }

    static void writeProgram(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::optional<InstallError> installAndWait(VirtualMicInstaller& installer) {
        bool replied = false;
        std::optional<InstallError> error;
        installer.install([&](std::optional<InstallError> got) {
            error = std::move(got);
            replied = true;
        });
        EXPECT_TRUE(test::runUntil([&] { return replied; }));
        return error;
    }

    static inline int s_serial = 0;
    QString m_folder;
    // An empty list is a sound server without our devices; no list at all is no sound server.
    std::optional<QStringList> m_nodes = QStringList{};
    std::shared_ptr<FakeServiceState> m_service = std::make_shared<FakeServiceState>();
};

TEST_F(VirtualMicStateTest, StateFollowsTheDevicesTheEntryAndWhetherTheInstalledCopyIsTheCarriedOne) {
    struct Case {
        const char* name;
        // `installed` covers both the file and the service entry, and `current` matters only where
        // there is an installed file.
        bool present, installed, carried, current;
        const char* state;
    };
    // Present devices read as ready, or as update when the installed copy differs from the carried
    // one. With nothing carried there is nothing to compare, so running devices stay ready and
    // absent ones are unsupported.
    const Case cases[] = {
        {"devices made some other way", true, false, true, true, "ready"},
        {"ours, current", true, true, true, true, "ready"},
        {"ours, nothing carried to compare", true, true, false, false, "ready"},
        {"ours, older copy running", true, true, true, false, "update"},
        {"older copy not running", false, true, true, false, "update"},
        {"current copy stopped", false, true, true, true, "missing"},
        {"never installed", false, false, true, true, "missing"},
        {"nothing carried", false, true, false, true, "unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per row, or a program file written for an earlier row would still be
        // found.
        SetUp();
        VirtualMicInstaller::Options o = options();
        if (c.carried)
            writeProgram(o.carriedProgram, "program v2");
        if (c.installed)
            writeProgram(o.installedProgram, c.current ? "program v2" : "program v1");
        m_service->installed = c.installed;
        // The absent case still lists a foreign node, so the installer has to look for the names
        // and not just for some device.
        m_nodes = c.present ? virtualDeviceNames() : QStringList{QStringLiteral("test-speaker")};
        VirtualMicInstaller installer(o);
        EXPECT_EQ(installer.state(), QString::fromLatin1(c.state));
    }
}

TEST_F(VirtualMicStateTest, ThreeOfTheFourDevicesOrNoSoundServerAreNotThere) {
    VirtualMicInstaller::Options o = options();
    writeProgram(o.carriedProgram, "program");
    m_nodes = virtualDeviceNames();
    m_nodes->removeOne(QStringLiteral("app.kemtal.parvolan.mic.feed"));
    VirtualMicInstaller installer(o);
    EXPECT_EQ(installer.state(), QStringLiteral("missing"));
    m_nodes.reset();
    EXPECT_EQ(installer.state(), QStringLiteral("missing"));
}

TEST_F(VirtualMicStateTest, InstallCopiesTheProgramStartsItsServiceAndWaitsForTheDevices) {
    VirtualMicInstaller::Options o = options();
    writeProgram(o.carriedProgram, "program v2");
    writeProgram(o.installedProgram, "program v1");
    int asked = 0;
    o.nodeNames = [&]() -> std::optional<QStringList> {
        // The devices show up on the second look, as a started service's do.
        return ++asked >= 2 ? virtualDeviceNames() : QStringList{};
    };
    VirtualMicInstaller installer(o);
    EXPECT_EQ(installAndWait(installer), std::nullopt);
    // Counted before the state is read below, since that looks at the nodes again. The first look
    // finds nothing and the second finds the four, within the three tries allowed.
    EXPECT_EQ(asked, 2);
    QFile installed(o.installedProgram);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), "program v2");
    EXPECT_TRUE(installed.permissions() & QFileDevice::ExeOwner);
    EXPECT_EQ(m_service->calls, (QStringList{QStringLiteral("write ") + o.installedProgram,
                                             QStringLiteral("restart ") + o.installedProgram}));
    EXPECT_EQ(installer.state(), QStringLiteral("ready"));
}

TEST_F(VirtualMicStateTest, InstallFailuresCarryTheirCodes) {
    VirtualMicInstaller::Options o = options();
    {
        VirtualMicInstaller installer(o);
        const std::optional<InstallError> error = installAndWait(installer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QStringLiteral("missing"));
        EXPECT_EQ(error->message, QStringLiteral("This build has no Parvolan Mic"));
    }
    writeProgram(o.carriedProgram, "program");
    {
        m_service->failWith = QStringLiteral("Unit parvolan-mic.service failed to start");
        VirtualMicInstaller installer(o);
        const std::optional<InstallError> error = installAndWait(installer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QStringLiteral("install_failed"));
        EXPECT_EQ(error->message, m_service->failWith);
    }
    {
        // A failWith left from the block above would end the install at the restart, before the
        // devices are looked for.
        m_service->failWith.clear();
        int asked = 0;
        o.nodeNames = [&]() -> std::optional<QStringList> {
            ++asked;
            return QStringList{};
        };
        VirtualMicInstaller installer(o);
        const std::optional<InstallError> error = installAndWait(installer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QStringLiteral("not_loaded"));
        EXPECT_EQ(asked, o.waitTries) << "looks again until the tries run out, then gives up";
    }
}

TEST(MicServiceEntries, TheUnitAndTheAutostartEntryRunTheInstalledProgramWhateverItsPathHolds) {
    const QString odd = QStringLiteral("/home/a \"b\" 100%\\x/parvolan-mic");
    const QString unit = QString::fromUtf8(SystemdUserService::unitText(odd));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=\"/home/a \\\"b\\\" 100%%\\\\x/parvolan-mic\"\n"))) << unit.toStdString();
    EXPECT_TRUE(unit.contains(QStringLiteral("\nWantedBy=default.target\n")));
    EXPECT_TRUE(SystemdUserService::unitText(QStringLiteral("/home/a\nExecStartPre=/bin/evil")).isEmpty())
        << "a line break would add a line of its own to the unit";

    const QString entry = QString::fromUtf8(AutostartService::entryText(odd));
    // Escaped twice, once for the quoted argument and once for the entry's string value: a quote
    // goes through \" to \\", and one backslash becomes four. The percent sign is doubled once.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/home/a \\\\\"b\\\\\" 100%%\\\\\\\\x/parvolan-mic\"\n")))
        << entry.toStdString();
}

} // namespace
} // namespace parvolan::virtual_mic
