/*
 * Checks phone requests from a paired client up to the hook behind them, and the refusal by a
 * server that has no phone. Each test starts the server with one hook, then pairs, then asks; what
 * the recording hook was given is read back from `handed`.
 */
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

TEST_F(PhoneRequestsTest, APairedDeviceAsksThroughItsClientAndGetsTheData) {
    start<PhoneRequestsFeature>(recorder());
    const auto full = paired(PeerPermission::edit);
    QUrlQuery query;
    // A plus and a space are the hard characters here: form-style decoding reads a bare plus as a
    // space, so both ends must escape alike for the number to arrive whole.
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
    // An empty, a plain and a nested operation: the refusal must not depend on what follows the
    // prefix.
    for (const QByteArray& path : {QByteArray("/phone/"), QByteArray("/phone/contacts"), QByteArray("/phone/a/b")}) {
        const PeerAnswer reply = send(full, "GET", path);
        EXPECT_EQ(reply.status, 404) << path.constData();
        EXPECT_EQ(reply.error(), QStringLiteral("No phone here"));
    }
    // The word is announced although each request is refused, so the word alone does not promise a
    // phone.
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("phone")));
}

} // namespace
} // namespace parvolan
