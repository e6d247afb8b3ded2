#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// An owner may let go of its server in the same turn it started or disposed of it, as when a
// device goes away; the work under way then ends on its own without touching the freed service.
class PeerLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(writePeerIdentity(m_dir.filePath("secure-peer")));
        SecurePeerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.receivedFolder = m_dir.filePath("received");
        m_service = std::make_unique<SecurePeerService>(m_dir.filePath("secure-peer"), m_dir.path(), QString(),
                                                        m_known, nullptr, options);
        m_state = m_service->state();
    }

    QTemporaryDir m_dir;
    // The devices this test's server knows, kept in a store of its own.
    SettingsStore m_settings{m_dir.filePath("settings.json")};
    KnownDevices m_known{m_settings};
    std::unique_ptr<SecurePeerService> m_service;
    std::weak_ptr<PeerServerState> m_state;
};

TEST_F(PeerLifetimeTest, DroppingTheServiceRightAfterStartIsSafe) {
    startDetached(m_service->start(), QStringLiteral("test"));
    m_service.reset();
    ASSERT_TRUE(runUntil([&] { return m_state.expired(); }, 30'000));
    drainEvents();
}

TEST_F(PeerLifetimeTest, DroppingTheServiceRightAfterDisposeIsSafe) {
    await(m_service->start());
    const quint16 port = m_service->boundPort();
    const QString fingerprint = m_service->fingerprint();
    startDetached(m_service->dispose(), QStringLiteral("test"));
    m_service.reset();
    ASSERT_TRUE(runUntil([&] { return m_state.expired(); }, 30'000));
    drainEvents();
    // Nobody listens any more.
    EXPECT_EQ(askPeer(port, fingerprint, {"GET", "/list", {}, {}, {}}).status, 0);
}

} // namespace
