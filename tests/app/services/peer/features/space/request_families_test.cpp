// The phone's and the cleaner's requests are two families of one kind of feature: what they share
// is one table over both (this program links both); what only one has stays in its own test.

#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"
#include "app/services/peer/features/space/space_requests_feature.h"

#include "tests/support/peer_requests_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace parvolan {
namespace {

using test::await;
using test::PeerAnswer;

struct HandedCase {
    QByteArray method;
    QByteArray path;
    QByteArray body;
    QString operation;
    bool post;
    QJsonObject handedBody;
    QMap<QString, QString> query;
};

struct AccessCase {
    bool scoped; // limited to one folder; else a reader of the whole device
    int status;
    QString error;
};

struct FamilyFailure {
    std::function<std::exception_ptr()> failure;
    QByteArray method;
    QByteArray path;
    int status;
    QString error; // empty: the server's general failure
};

struct Family {
    const char* name;
    bool phone; // else the cleaner's
    QString word;
    QByteArray anyPath;
    QString noHook;
    std::vector<HandedCase> handed;
    std::vector<AccessCase> access;
    std::vector<FamilyFailure> failures;
    int handedAfterAccess;
};

// The parameter is an index: gtest prints it, and the families hold functions it could not.
class RequestFamiliesTest : public test::PeerRequestsTest, public ::testing::WithParamInterface<int> {
protected:
    static const Family& family();
    void startFamily(PeerRequestHook hook) {
        if (family().phone)
            start<PhoneRequestsFeature>(std::move(hook));
        else
            start<SpaceRequestsFeature>(std::move(hook));
    }
};

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {
            "phone",
            true,
            QStringLiteral("phone"),
            "/phone/contacts",
            QStringLiteral("No phone here"),
            {
                {"POST", "/phone/sms/send?to=%2B49%201", R"({"text":"hi"})", "sms/send", true,
                 QJsonObject{{"text", "hi"}}, {{"to", "+49 1"}}},
                {"GET", "/phone/", {}, "", false, {}, {}},
            },
            {
                {false, 403, "Full access required"},
                // Limited to one folder: the phone is served.
                {true, 200, ""},
            },
            {
                {[] { return std::make_exception_ptr(PhoneLinkException(QStringLiteral("The phone is locked"))); },
                 "GET", "/phone/photos", 404, "The phone is locked"},
                // The family maps only its own failure; anything else is the server's general failure.
                {[] { return std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone"))); },
                 "GET", "/phone/photos", 500, ""},
            },
            1,
        },
        {
            "space",
            false,
            QStringLiteral("space"),
            "/space/scan",
            QStringLiteral("Not here"),
            {
                {"GET", "/space/scan?deep=1", {}, "scan", false, {}, {{"deep", "1"}}},
                // A body on another method is not read: only a POST carries one for the hook.
                {"PUT", "/space/a/b", R"({"x":1})", "a/b", false, {}, {}},
            },
            {
                {false, 403, "Full access to the whole device"},
                // Limited to one folder: cleaning the whole device is not served.
                {true, 403, "Full access to the whole device"},
            },
            {
                {[] { return std::make_exception_ptr(PeerRequestException(409, QStringLiteral("Already gone"))); },
                 "POST", "/space/clean", 409, "Already gone"},
                {[] { return std::make_exception_ptr(PhoneLinkException(QStringLiteral("The phone is locked"))); },
                 "GET", "/space/clean", 500, ""},
            },
            0,
        },
    };
    return all;
}

const Family& RequestFamiliesTest::family() {
    return families().at(std::size_t(GetParam()));
}

TEST_P(RequestFamiliesTest, TheHookGetsTheOperationQueryAndBodyAndItsResultComesBackAsData) {
    startFamily(recorder());
    const auto full = paired(PeerPermission::edit);
    for (const HandedCase& c : family().handed) {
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

TEST_P(RequestFamiliesTest, WhoMayCall) {
    startFamily(recorder());
    const auto reader = paired(PeerPermission::read);
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/docs")));
    const auto scoped = paired(PeerPermission::edit, QStringList{m_root + QStringLiteral("/docs")});
    const QByteArray path = family().anyPath;
    for (const AccessCase& c : family().access) {
        const PeerAnswer reply = send(c.scoped ? scoped : reader, "GET", path);
        EXPECT_EQ(reply.status, c.status) << (c.scoped ? "scoped" : "reader");
        EXPECT_EQ(reply.error(), c.error) << (c.scoped ? "scoped" : "reader");
    }
    EXPECT_EQ(handed.size(), family().handedAfterAccess);
}

TEST_P(RequestFamiliesTest, WithoutAHookNothingAnswersHereWhateverTheAccess) {
    startFamily(PeerRequestHook());
    for (const PeerPermission permission : {PeerPermission::read, PeerPermission::edit}) {
        const auto client = paired(permission);
        for (const QByteArray method : {QByteArray("GET"), QByteArray("POST")}) {
            const PeerAnswer reply = send(client, method, family().anyPath, method == "POST" ? "{}" : QByteArray());
            EXPECT_EQ(reply.status, 404) << method.constData();
            EXPECT_EQ(reply.error(), family().noHook) << method.constData();
        }
    }
    // The word is the feature's, with or without the hook.
    EXPECT_TRUE(m_service->state()->words().contains(family().word));
}

TEST_P(RequestFamiliesTest, TheFamilysOwnFailuresKeepTheirAnswerAndOthersAreTheServers) {
    startFamily(recorder());
    const auto full = paired(PeerPermission::edit);
    for (const FamilyFailure& c : family().failures) {
        failure = c.failure();
        const PeerAnswer reply = send(full, c.method, c.path, c.method == "POST" ? "{}" : QByteArray());
        EXPECT_EQ(reply.status, c.status) << c.path.constData();
        if (!c.error.isEmpty())
            EXPECT_EQ(reply.error(), c.error) << c.path.constData();
    }
}

// The word goes with the feature: a server without it neither announces the word nor has the row.
TEST_P(RequestFamiliesTest, WithoutTheFeatureThereIsNeitherTheWordNorTheRow) {
    makeServer(loopbackOptions(), false);
    await(m_service->start());
    EXPECT_FALSE(m_service->state()->words().contains(family().word));
    const auto full = paired(PeerPermission::edit);
    const PeerAnswer reply = send(full, "GET", family().anyPath);
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.error(), family().noHook);
    EXPECT_TRUE(handed.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(PhoneAndSpace, RequestFamiliesTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(families().at(std::size_t(info.param)).name);
                         });

} // namespace
} // namespace parvolan
