/*
 * Checks that peer refusals translate both ways between a sentence and a reason, and that lost
 * access and a stopped transfer carry fixed words. An exception built from a status and a sentence
 * looks up its reason and keeps the text; one built from a reason supplies the sentence itself.
 */
#include "app/services/peer/common/peer_errors.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

using Reason = PeerRequestException::Reason;

// The sentences are what devices say to each other: a refusal read from the wire gets its reason,
// keeps the words it came with, and a refusal made from a reason says the same words.
TEST(PeerErrorsTest, RefusalsAreReadFromTheirSentenceAndSayItBack) {
    // Matching is exact: a full stop added to "This device asks its owner first" or a small first
    // letter gives unnamed. The longer "Receiver: Those lanes are gone." is listed because it has
    // to reach lanesGone too.
    const std::vector<std::pair<const char*, Reason>> cases = {
        {"Connection failed", Reason::connectionFailed},
        {"Try again later", Reason::tryLater},
        {"Pairing expired or invalid", Reason::pairingExpired},
        {"Owner did not approve access", Reason::notApproved},
        {"This phone is not visible nearby", Reason::notVisible},
        {"Both devices have the same Parvolan id", Reason::sameId},
        {"This device asks its owner first", Reason::asksOwnerFirst},
        {"Access expired or revoked", Reason::accessRevoked},
        {"The other device did not answer", Reason::unanswered},
        {"Those lanes are gone", Reason::lanesGone},
        {"Receiver: Those lanes are gone.", Reason::lanesGone},
        {"This device asks its owner first.", Reason::unnamed},
        {"try again later", Reason::unnamed},
        {"", Reason::unnamed},
        {"The owner said no", Reason::unnamed},
    };
    for (const auto& [sentence, reason] : cases) {
        const PeerRequestException heard(403, QString::fromUtf8(sentence));
        EXPECT_EQ(heard.reason(), reason) << sentence;
        EXPECT_EQ(heard.message(), QString::fromUtf8(sentence));
        EXPECT_EQ(heard.status(), 403);
        // The way back is checked only for a reason's own wording. Unnamed stands for many
        // sentences, and two sentences share lanesGone, so at most one of them can be what
        // sentenceOf returns.
        if (reason == Reason::unnamed || heard.message() != PeerRequestException::sentenceOf(reason))
            continue;
        const PeerRequestException made(409, reason);
        EXPECT_EQ(made.message(), QString::fromUtf8(sentence));
        // Code that catches a plain std::exception has to see the same words through what().
        EXPECT_STREQ(made.what(), sentence);
    }
}

TEST(PeerErrorsTest, LostAccessSaysWhy) {
    const PeerAccessException ended(PeerAccessException::Reason::ended);
    const PeerAccessException revoked(PeerAccessException::Reason::revoked);
    EXPECT_EQ(ended.message(), "This connection ended");
    // The same sentence that is read as Reason::accessRevoked in the table above.
    EXPECT_EQ(revoked.message(), "Access expired or revoked");
    EXPECT_STREQ(revoked.what(), "Access expired or revoked");
    EXPECT_EQ(PeerStoppedSending().message(), "The other device stopped sending");
}

} // namespace
