/*
 * Pins sameSecret as an exact comparison of two byte arrays, whichever way round they are passed,
 * with two empty arrays counting as equal.
 */
#include "app/core/crypto/secrets.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(SecretsTest, EqualOnlyWhenEveryByteAndTheLengthMatch) {
    const QByteArray secret = QByteArray::fromHex("00ff10203040");
    // The longer guess ends in an added zero byte, so padding the shorter side with zeros would
    // wrongly call it equal.
    const std::vector<std::tuple<const char*, QByteArray, bool>> cases = {
        {"the same bytes", QByteArray::fromHex("00ff10203040"), true},
        {"last byte differs", QByteArray::fromHex("00ff10203041"), false},
        {"first byte differs", QByteArray::fromHex("01ff10203040"), false},
        {"a prefix", QByteArray::fromHex("00ff1020"), false},
        {"one byte more", QByteArray::fromHex("00ff1020304000"), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& [what, guess, same] : cases) {
        EXPECT_EQ(sameSecret(secret, guess), same) << what;
        // Swapping the arguments catches a comparison bounded by only one side's length.
        EXPECT_EQ(sameSecret(guess, secret), same) << what;
    }
    EXPECT_TRUE(sameSecret(QByteArray(), QByteArray()));
    // A zero byte inside is compared like any other, not taken as the end.
    EXPECT_FALSE(sameSecret(QByteArray("a\0b", 3), QByteArray("a\0c", 3)));
}

} // namespace
