/*
 * Tests how requests under /phone/ and /space/ reach the hooks behind them and how results and
 * failures come back. One feature class serves both families, told apart by the description it is
 * built with. The fixture registers both before the server starts; a shared recording hook appends
 * each request to `handed`, then answers or fails as the test has set. Tests start the server,
 * pair a client, and then ask either with a raw request through `send` or with the client's own
 * calls.
 */
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/requests/hook_requests_feature.h"

#include "tests/support/peer_server_fixture.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::askPeer;
using test::await;
using test::OutgoingPeerRequest;
using test::PeerAnswer;

// The server with both request families; each hook records what it was handed and answers
// with `answer`, or fails with `failure`.
class HookRequestsTest : public test::PeerServerTest {
protected:
    // A family started with false is still registered, but with an empty hook, so it refuses with
    // its own sentence. Call this before pairing or sending, since both need the running server.
    void start(bool withPhone, bool withSpace) {
        makeServer(loopbackOptions(), false);
        // The lambda is a coroutine: its captured `this` lives in the closure and not in the
        // coroutine frame, so the closure must outlive each run. The request is taken by value, so
        // the frame owns its copy.
        const PeerRequestHook record = [this](PeerHookRequest request) -> Task<QJsonValue> {
            handed.append(request);
            // The request is recorded before this, so a test can see that a failing hook was
            // reached. The pointer stays set, and later requests fail the same way until the test
            // changes it.
            if (failure)
                std::rethrow_exception(failure);
            // A copy: the task takes what it returns.
            QJsonValue given = answer;
            co_return given;
        };
        m_service->registerFeature(std::make_shared<HookRequestsFeature>(
            m_service->state(), HookRequestsFeature::phone(), withPhone ? record : PeerRequestHook()));
        m_service->registerFeature(std::make_shared<HookRequestsFeature>(
            m_service->state(), HookRequestsFeature::space(), withSpace ? record : PeerRequestHook()));
        await(m_service->start());
    }

    // Goes past the client's own request calls and borrows only its token, so a test can choose
    // method, path and body freely.
    PeerAnswer send(const std::shared_ptr<SecurePeerClient>& client, QByteArray method, QByteArray path,
                    QByteArray body = {}) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(),
                       OutgoingPeerRequest{method, path, client->token(), {}, body});
    }

    QList<PeerHookRequest> handed;
    QJsonValue answer = QJsonObject{{QStringLiteral("free"), 12}};
    // Null lets the hook succeed with `answer`.
    std::exception_ptr failure;
};

// The family's prefix is cut off, the rest is the operation, and the query arrives decoded. In the
// first row `/phone/sms/send?to=%2B49%201` gives the operation `sms/send` and the value `+49 1`,
// as %2B is a plus and %20 a space.
TEST_F(HookRequestsTest, TheHookGetsTheOperationQueryAndBodyAndItsResultComesBackAsData) {
    start(true, true);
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
        {"POST", "/phone/sms/send?to=%2B49%201", R"({"text":"hi"})", "sms/send", true,
         QJsonObject{{"text", "hi"}}, {{"to", "+49 1"}}},
        {"GET", "/phone/", {}, "", false, {}, {}},
        {"GET", "/space/scan?deep=1", {}, "scan", false, {}, {{"deep", "1"}}},
        // A body on another method is not read: only a POST carries one for the hook.
        {"PUT", "/space/a/b", R"({"x":1})", "a/b", false, {}, {}},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that a size of 1 shows the hook ran exactly once and index 0 is
        // this row's request.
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

// Crosses two conditions, the permission and the folder limit. The reader lacks the permission for
// both families; the scoped client may edit, so only the family that concerns the whole device
// refuses it.
TEST_F(HookRequestsTest, WhoMayCallEachFamily) {
    start(true, true);
    const auto reader = paired(PeerPermission::read);
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/docs")));
    const auto scoped = paired(PeerPermission::edit, QStringList{m_root + QStringLiteral("/docs")});
    const struct {
        std::shared_ptr<SecurePeerClient> client;
        QByteArray path;
        int status;
        QString error;
    } cases[] = {
        {reader, "/phone/x", 403, "Full access required"},
        {reader, "/space/x", 403, "Full access to the whole device"},
        // Limited to one folder: the phone is served, cleaning the whole device is not.
        {scoped, "/phone/x", 200, ""},
        {scoped, "/space/x", 403, "Full access to the whole device"},
    };
    for (const auto& c : cases) {
        const PeerAnswer reply = send(c.client, "GET", c.path);
        EXPECT_EQ(reply.status, c.status) << c.path.constData();
        EXPECT_EQ(reply.error(), c.error) << c.path.constData();
    }
    // Of the four requests only the scoped client's phone request got through; the three refusals
    // never reached a hook.
    EXPECT_EQ(handed.size(), 1);
}

// A missing hook is reported ahead of a missing permission: a reader, who gets 403 from a working
// family, gets the same 404 here as a client with full access.
TEST_F(HookRequestsTest, WithoutHooksNothingAnswersHereWhateverTheAccess) {
    start(false, false);
    for (const PeerPermission permission : {PeerPermission::read, PeerPermission::edit}) {
        const auto client = paired(permission);
        const PeerAnswer phone = send(client, "POST", "/phone/x", "{}");
        EXPECT_EQ(phone.status, 404);
        EXPECT_EQ(phone.error(), QStringLiteral("No phone here"));
        const PeerAnswer space = send(client, "GET", "/space/x");
        EXPECT_EQ(space.status, 404);
        EXPECT_EQ(space.error(), QStringLiteral("Not here"));
    }
}

TEST_F(HookRequestsTest, FailuresOfTheHooksKeepTheirOwnStatusAndSentence) {
    start(true, true);
    const auto full = paired(PeerPermission::edit);
    // This exception brings its own status, and the space family passes on both the 409 and the
    // sentence.
    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    PeerAnswer reply = send(full, "POST", "/space/clean", "{}");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.error(), QStringLiteral("Already gone"));

    // Built from a sentence alone, without a status; the phone family answers it with 404 and
    // keeps the sentence.
    failure = std::make_exception_ptr(PhoneLinkException(QStringLiteral("The phone is locked")));
    reply = send(full, "GET", "/phone/photos");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.error(), QStringLiteral("The phone is locked"));

    // Each family maps only its own failure; anything else is the server's general failure.
    reply = send(full, "GET", "/space/clean");
    // `failure` still holds the phone exception set above, which the space family does not
    // translate.
    EXPECT_EQ(reply.status, 500);
    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    // The reverse case: the exception that the space family answered with 409 means nothing to the
    // phone family.
    reply = send(full, "GET", "/phone/photos");
    EXPECT_EQ(reply.status, 500);
}

// Uses the client's own calls, which unwrap `data` from the reply and turn a refusal into an
// exception with the server's status and sentence.
TEST_F(HookRequestsTest, APairedDeviceAsksThroughItsClientAndGetsTheDataOrTheFailure) {
    start(true, true);
    const auto full = paired(PeerPermission::edit);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("to"), QStringLiteral("+49 1"));
    const QJsonObject text{{QStringLiteral("text"), QStringLiteral("hi")}};
    EXPECT_EQ(await(full->phone(QStringLiteral("sms/send"), text, query)), answer);
    // Called without a body, so it does not go out as a POST, which `handed[1].post` confirms
    // below.
    EXPECT_EQ(await(full->space(QStringLiteral("scan"))), answer);
    // Ends the test if a request is missing, since the indexing below would run out of range.
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[0].operation, QStringLiteral("sms/send"));
    EXPECT_TRUE(handed[0].post);
    EXPECT_EQ(handed[0].body, text);
    EXPECT_EQ(handed[0].query.value(QStringLiteral("to")), QStringLiteral("+49 1"));
    EXPECT_FALSE(handed[1].post);

    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    try {
        await(full->space(QStringLiteral("clean"), QJsonObject()));
        // Reached only when nothing was thrown; without this line an answered request would pass
        // the test.
        ADD_FAILURE() << "a refused clean-up answered";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.message(), QStringLiteral("Already gone"));
    }
}

// Sets up the server itself, because `start` can give a family only the recording hook or none,
// and this case needs the ready-made refusing one.
TEST_F(HookRequestsTest, AComputerAnswersEveryPhoneRequestThatItHasNoPhone) {
    makeServer(loopbackOptions(), false);
    m_service->registerFeature(std::make_shared<HookRequestsFeature>(m_service->state(), HookRequestsFeature::phone(),
                                                                     HookRequestsFeature::noPhone()));
    await(m_service->start());
    const auto full = paired(PeerPermission::edit);
    for (const QByteArray& path : {QByteArray("/phone/"), QByteArray("/phone/contacts"), QByteArray("/phone/a/b")}) {
        const PeerAnswer reply = send(full, "GET", path);
        EXPECT_EQ(reply.status, 404) << path.constData();
        EXPECT_EQ(reply.error(), QStringLiteral("No phone here"));
    }
    // A hook that only refuses is still a hook, and the family's word is announced.
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("phone")));
}

} // namespace
} // namespace parvolan
