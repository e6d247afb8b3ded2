/*
 * Checks that a paired client's space request reaches the recorder as a plain read, and that a
 * failure raised there comes back to the client with its status and sentence intact.
 */
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/space/space_requests_feature.h"

#include "tests/support/peer_requests_fixture.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::PeerAnswer;

class SpaceRequestsTest : public test::PeerRequestsTest {};

TEST_F(SpaceRequestsTest, APairedDeviceAsksThroughItsClientAndGetsTheDataOrTheFailure) {
    start<SpaceRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    EXPECT_EQ(await(full->space(QStringLiteral("scan"))), answer);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_FALSE(handed[0].post);

    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    try {
        await(full->space(QStringLiteral("clean"), QJsonObject()));
        // Reached only when nothing was thrown; without it an unexpected success would pass
        // unnoticed.
        ADD_FAILURE() << "a refused clean-up answered";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.message(), QStringLiteral("Already gone"));
    }
}

} // namespace
} // namespace parvolan
