/*
 * Builds the program's services on a temporary folder and a loopback address, waits for the hub's
 * peer server to run, and counts the direct-link features that server holds.
 */
#include "app/main/app_services.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/features/direct/direct_feature.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/test_env.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

TEST(DirectLinkWiringTest, ThePeerServerOfTheProgramTakesThePhonesDirectRequests) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/direct-wiring-XXXXXX"));
    AppServices::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("settings.json"));
    options.hub.server.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port, so the test cannot clash with a server already
    // running on the machine.
    options.hub.server.port = 0;
    options.hub.server.receivedFolder = dir.filePath(QStringLiteral("received"));
    options.hub.identityDir = dir.filePath(QStringLiteral("secure-peer"));
    options.followDesktop = false;
    AppServices services(std::move(options));
    services.hub().setRoot(dir.path());
    SecurePeerService* const server = await(services.hub().runningServer());
    ASSERT_NE(server, nullptr);
    int direct = 0;
    // The list holds base pointers, so only the cast tells a direct feature apart; counting
    // through to the end makes a double registration fail as well as a lost one.
    for (const std::shared_ptr<PeerFeature>& feature : server->state()->features())
        direct += std::dynamic_pointer_cast<DirectFeature>(feature) ? 1 : 0;
    EXPECT_EQ(direct, 1);
}
