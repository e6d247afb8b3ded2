#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"
#include "app/services/peer/features/space/space_requests_feature.h"

#include "tests/support/peer_requests_fixture.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::PeerAnswer;

class SpaceRequestsTest : public test::PeerRequestsTest {};

TEST_F(SpaceRequestsTest, TheHookGetsTheOperationQueryAndBodyAndItsResultComesBackAsData) {
    start<SpaceRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    const struct {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QString operation;
        bool post;
        QJsonObject handedBody;
        QMap<QString, QString> query;
    } cases[] = {
        {"GET", "/space/scan?deep=1", {}, "scan", false, {}, {{"deep", "1"}}},
        // A body on another method is not read: only a POST carries one for the hook.
        {"PUT", "/space/a/b", R"({"x":1})", "a/b", false, {}, {}},
    };
    for (const auto& c : cases) {
        handed.clear();
        const PeerAnswer reply = send(full, c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 200) << c.path.constData() << " " << reply.raw.constData();
        EXPECT_EQ(reply.body.value(QStringLiteral("data")), answer) << reply.raw.constData();
        ASSERT_EQ(handed.size(), 1) << c.path.constData();
        EXPECT_EQ(handed[0].operation, c.operation);
        EXPECT_EQ(handed[0].post, c.post);
        EXPECT_EQ(handed[0].body, c.handedBody);
        EXPECT_EQ(handed[0].query, c.query);
        EXPECT_EQ(handed[0].session.name, QStringLiteral("Phone"));
    }
}

TEST_F(SpaceRequestsTest, OnlyFullAccessToTheWholeDeviceMayCall) {
    start<SpaceRequestsFeature>(recorder());
    const auto reader = paired(PeerPermission::read);
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/docs")));
    const auto scoped = paired(PeerPermission::edit, QStringList{m_root + QStringLiteral("/docs")});
    const struct {
        std::shared_ptr<SecurePeerClient> client;
        QByteArray path;
        int status;
        QString error;
    } cases[] = {
        {reader, "/space/x", 403, "Full access to the whole device"},
        // Limited to one folder: cleaning the whole device is not served.
        {scoped, "/space/x", 403, "Full access to the whole device"},
    };
    for (const auto& c : cases) {
        const PeerAnswer reply = send(c.client, "GET", c.path);
        EXPECT_EQ(reply.status, c.status) << c.path.constData();
        EXPECT_EQ(reply.error(), c.error) << c.path.constData();
    }
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(SpaceRequestsTest, WithoutAHookNothingAnswersHereWhateverTheAccess) {
    start<SpaceRequestsFeature>(PeerRequestHook());
    for (const PeerPermission permission : {PeerPermission::read, PeerPermission::edit}) {
        const auto client = paired(permission);
        const PeerAnswer space = send(client, "GET", "/space/x");
        EXPECT_EQ(space.status, 404);
        EXPECT_EQ(space.error(), QStringLiteral("Not here"));
    }
    // The word is the feature's, with or without the hook.
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("space")));
}

TEST_F(SpaceRequestsTest, FailuresOfTheCleanerKeepTheirOwnStatusAndSentence) {
    start<SpaceRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    PeerAnswer reply = send(full, "POST", "/space/clean", "{}");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.error(), QStringLiteral("Already gone"));

    // The family maps only its own failure; anything else is the server's general failure.
    failure = std::make_exception_ptr(PhoneLinkException(QStringLiteral("The phone is locked")));
    reply = send(full, "GET", "/space/clean");
    EXPECT_EQ(reply.status, 500);
}

TEST_F(SpaceRequestsTest, APairedDeviceAsksThroughItsClientAndGetsTheDataOrTheFailure) {
    start<SpaceRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    EXPECT_EQ(await(full->space(QStringLiteral("scan"))), answer);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_FALSE(handed[0].post);

    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    try {
        await(full->space(QStringLiteral("clean"), QJsonObject()));
        ADD_FAILURE() << "a refused clean-up answered";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.message(), QStringLiteral("Already gone"));
    }
}

// The word goes with the feature: a server without it neither announces "space" nor has the row.
TEST_F(SpaceRequestsTest, WithoutTheFeatureThereIsNeitherTheWordNorTheRow) {
    makeServer(loopbackOptions(), false);
    await(m_service->start());
    EXPECT_FALSE(m_service->state()->words().contains(QStringLiteral("space")));
    const auto full = paired(PeerPermission::edit);
    const PeerAnswer reply = send(full, "GET", "/space/scan");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.error(), QStringLiteral("Not here"));
}

} // namespace
} // namespace parvolan
