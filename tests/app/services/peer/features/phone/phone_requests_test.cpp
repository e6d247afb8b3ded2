#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"

#include "tests/support/peer_requests_fixture.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::PeerAnswer;

class PhoneRequestsTest : public test::PeerRequestsTest {};

TEST_F(PhoneRequestsTest, TheHookGetsTheOperationQueryAndBodyAndItsResultComesBackAsData) {
    start<PhoneRequestsFeature>(recorder());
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

TEST_F(PhoneRequestsTest, WhoMayCall) {
    start<PhoneRequestsFeature>(recorder());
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
        // Limited to one folder: the phone is served.
        {scoped, "/phone/x", 200, ""},
    };
    for (const auto& c : cases) {
        const PeerAnswer reply = send(c.client, "GET", c.path);
        EXPECT_EQ(reply.status, c.status) << c.path.constData();
        EXPECT_EQ(reply.error(), c.error) << c.path.constData();
    }
    EXPECT_EQ(handed.size(), 1);
}

TEST_F(PhoneRequestsTest, WithoutAHookNothingAnswersHereWhateverTheAccess) {
    start<PhoneRequestsFeature>(PeerRequestHook());
    for (const PeerPermission permission : {PeerPermission::read, PeerPermission::edit}) {
        const auto client = paired(permission);
        const PeerAnswer phone = send(client, "POST", "/phone/x", "{}");
        EXPECT_EQ(phone.status, 404);
        EXPECT_EQ(phone.error(), QStringLiteral("No phone here"));
    }
}

TEST_F(PhoneRequestsTest, FailuresOfThePhoneLinkKeepTheirSentenceAndOthersAreTheServers) {
    start<PhoneRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    failure = std::make_exception_ptr(PhoneLinkException(QStringLiteral("The phone is locked")));
    PeerAnswer reply = send(full, "GET", "/phone/photos");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.error(), QStringLiteral("The phone is locked"));

    // The family maps only its own failure; anything else is the server's general failure.
    failure = std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone")));
    reply = send(full, "GET", "/phone/photos");
    EXPECT_EQ(reply.status, 500);
}

TEST_F(PhoneRequestsTest, APairedDeviceAsksThroughItsClientAndGetsTheData) {
    start<PhoneRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("to"), QStringLiteral("+49 1"));
    const QJsonObject text{{QStringLiteral("text"), QStringLiteral("hi")}};
    EXPECT_EQ(await(full->phone(QStringLiteral("sms/send"), text, query)), answer);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].operation, QStringLiteral("sms/send"));
    EXPECT_TRUE(handed[0].post);
    EXPECT_EQ(handed[0].body, text);
    EXPECT_EQ(handed[0].query.value(QStringLiteral("to")), QStringLiteral("+49 1"));
}

TEST_F(PhoneRequestsTest, AComputerAnswersEveryPhoneRequestThatItHasNoPhone) {
    start<PhoneRequestsFeature>(PhoneRequestsFeature::noPhone());
    const auto full = paired(PeerPermission::edit);
    for (const QByteArray& path : {QByteArray("/phone/"), QByteArray("/phone/contacts"), QByteArray("/phone/a/b")}) {
        const PeerAnswer reply = send(full, "GET", path);
        EXPECT_EQ(reply.status, 404) << path.constData();
        EXPECT_EQ(reply.error(), QStringLiteral("No phone here"));
    }
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("phone")));
}

// The word goes with the feature: a server without it neither announces "phone" nor has the row.
TEST_F(PhoneRequestsTest, WithoutTheFeatureThereIsNeitherTheWordNorTheRow) {
    makeServer(loopbackOptions(), false);
    await(m_service->start());
    EXPECT_FALSE(m_service->state()->words().contains(QStringLiteral("phone")));
    const auto full = paired(PeerPermission::edit);
    const PeerAnswer reply = send(full, "GET", "/phone/contacts");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.error(), QStringLiteral("No phone here"));
    EXPECT_TRUE(handed.isEmpty());
}

} // namespace
} // namespace parvolan
