/*
 * Runs a SecurePeerService again and again over one identity folder to see which of its
 * certificate, key, device id and machine stamp survive from run to run. Each cycle goes through
 * run(), which builds, starts and stops a server, and reopenRun(), which flushes the settings and
 * loads a fresh store from the same file. The folder, the settings file and the stamp in m_machine
 * carry over between cycles, so a test can change one of them and look at what the next start
 * keeps or replaces. A new stamp must be set before run(), because the options copy it there.
 */
#include "app/core/store/settings_store.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

// A missing or unreadable file reads as an empty string, so a comparison with expected text fails
// instead of stopping the test.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    // ASSERT_TRUE returns from this helper only; the calling test carries on with the file as it
    // was.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The mask keeps the nine permission bits and drops the file type. If stat fails, the zeroed
// struct gives 0, which matches neither 0700 nor 0600.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

class PeerIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Nothing here creates this nested folder, so the first server start has to make it, with
        // its mode.
        m_identity = m_dir.filePath("support/secure-peer");
        setStamp(QString(64, QLatin1Char('a')));
        reopenRun();
    }

    void setStamp(std::optional<QString> stamp) {
        // The stamp lives in the closure and not in the coroutine's frame, so the closure must
        // outlive the task it returns.
        m_machine = [stamp]() -> QCoro::Task<std::optional<QString>> { co_return stamp; };
    }
    // What the next run of the application sees: the same settings file, a freshly loaded store.
    // The earlier runs' stay, since the servers they made may still read them.
    void reopenRun() {
        // The new store reads the file, so whatever the previous store still holds unwritten has
        // to reach it first.
        if (!m_runs.empty())
            await(store().flush());
        Run run;
        run.settings = std::make_unique<SettingsStore>(m_dir.filePath("settings.json"));
        // KnownDevices refers to its settings store. Both sit behind unique_ptr, so their
        // addresses hold when the Run moves into the vector or the vector grows.
        run.known = std::make_unique<KnownDevices>(*run.settings);
        m_runs.push_back(std::move(run));
        await(known().load());
    }
    SettingsStore& store() const { return *m_runs.back().settings; }
    KnownDevices& known() const { return *m_runs.back().known; }
    QString selfId() const { return known().selfId().value_or(QString()); }

    // Starts and stops a server the way the hub does for this device; answers it stopped.
    std::unique_ptr<SecurePeerService> run(const QString& deviceId) {
        SecurePeerService::Options options;
        options.address = QHostAddress::LocalHost;
        // Port 0 lets the system pick a free port, so tests do not collide.
        options.port = 0;
        options.thisMachine = m_machine;
        auto service = std::make_unique<SecurePeerService>(m_identity, m_dir.path(), deviceId, known(),
                                                           nullptr, options);
        await(service->start());
        EXPECT_TRUE(service->running());
        await(service->stop());
        return service;
    }
    QString file(const char* name) const { return QDir(m_identity).filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
    struct Run {
        std::unique_ptr<SettingsStore> settings;
        std::unique_ptr<KnownDevices> known;
    };
    std::vector<Run> m_runs;
    QString m_identity;
    std::function<QCoro::Task<std::optional<QString>>()> m_machine;
};

TEST_F(PeerIdentityTest, AFirstRunMakesTheIdentityAndLaterRunsReuseIt) {
    const QString id = selfId();
    auto first = run(id);
    EXPECT_EQ(first->deviceId(), id); // the store made it during this run
    EXPECT_EQ(readText(file("peer-id")), id);
    EXPECT_EQ(readText(file("peer-machine")), QString(64, QLatin1Char('a')));
    EXPECT_EQ(modeOf(m_identity), 0700u);
    EXPECT_EQ(modeOf(file("peer-key.pem")), 0600u);

    // The fingerprint is recomputed from the certificate on disk, which ties the server's answer
    // to the stored file.
    const QSslCertificate certificate(readText(file("peer-cert.pem")).toUtf8());
    EXPECT_EQ(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{SecurePeerService::kCommonName});
    EXPECT_EQ(first->fingerprint(), certificateFingerprint(certificate.toDer()));
    EXPECT_TRUE(first->certPem().startsWith("-----BEGIN CERTIFICATE-----\n"));
    for (const QByteArray& line : first->certPem().split('\n')) {
        if (!line.startsWith("---")) {
            EXPECT_LE(line.size(), 64);
        }
    }
    EXPECT_FALSE(first->running());
    // Once stopped, the port the system picked is forgotten and the default is reported.
    EXPECT_EQ(first->boundPort(), SecurePeerService::kDefaultPort);
    EXPECT_TRUE(first->code().isEmpty());

    reopenRun();
    const QString key = readText(file("peer-key.pem"));
    auto second = run(selfId());
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(second->deviceId(), id);
    EXPECT_EQ(readText(file("peer-key.pem")), key);
}

TEST_F(PeerIdentityTest, AnIdentityCopiedFromAnotherMachineIsMadeAfresh) {
    auto first = run(selfId());
    reopenRun(); // the id is no longer one this run made
    setStamp(QString(64, QLatin1Char('b')));
    auto second = run(selfId());
    EXPECT_NE(second->fingerprint(), first->fingerprint());
    EXPECT_NE(second->deviceId(), first->deviceId());
    EXPECT_EQ(readText(file("peer-id")), second->deviceId());
    EXPECT_EQ(readText(file("peer-machine")), QString(64, QLatin1Char('b')));
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), second->deviceId());
}

TEST_F(PeerIdentityTest, TheIdFileWinsAndAMissingStampIsWrittenWithoutANewKey) {
    auto first = run(selfId());
    const QString kept = KnownDevices::newId();
    // The trailing newline must not become part of the id: the server later answers with `kept`
    // alone.
    writeText(file("peer-id"), kept.toLatin1() + "\n");
    QFile::remove(file("peer-machine"));
    reopenRun();
    // The settings must still hold another id here, or the test could not tell which source won.
    ASSERT_NE(selfId(), kept);

    auto second = run(selfId());
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(second->deviceId(), kept);
    EXPECT_EQ(known().selfId(), kept);
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), kept);
    EXPECT_EQ(readText(file("peer-machine")), QString(64, QLatin1Char('a')));
}

// With an empty id the certificate is still made, but neither the id nor the stamp is written,
// although the fixture does supply a stamp.
TEST_F(PeerIdentityTest, AServerWithoutADeviceIdSettlesNothing) {
    auto service = run(QString());
    EXPECT_TRUE(QFileInfo::exists(file("peer-cert.pem")));
    EXPECT_FALSE(QFileInfo::exists(file("peer-id")));
    EXPECT_FALSE(QFileInfo::exists(file("peer-machine")));
    EXPECT_EQ(service->transfers(), nullptr);
}

TEST_F(PeerIdentityTest, APortInUseFailsTheStartAndLeavesTheServerStopped) {
    SecurePeerService::Options options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    SecurePeerService first(m_identity, m_dir.path(), QString(), known(), nullptr, options);
    await(first.start());
    // The first server has to be running by now: only then does it report the port it really
    // holds, which the second one then asks for.
    options.port = first.boundPort();
    SecurePeerService second(m_identity, m_dir.path(), QString(), known(), nullptr, options);
    EXPECT_THROW(await(second.start()), FileSystemException);
    EXPECT_FALSE(second.running());
    await(first.stop());
}

} // namespace
