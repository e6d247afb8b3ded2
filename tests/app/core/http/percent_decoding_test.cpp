/*
 * Feeds a table of encoded texts to http::percentDecoded and compares each answer with the
 * expected string, or with nullopt where the whole text must be refused.
 */
#include "app/core/http/percent_decoding.h"

#include <gtest/gtest.h>

using namespace parvolan;
using http::PlusSign;

namespace {

TEST(PercentDecodingTest, DecodesOnceAndRefusesWhatIsNotAnEscapeOrNotUtf8) {
    // The row "%2B+" gives "+ " under blank: only a literal plus becomes a space, not one that an
    // escape produced. "%FF" and "%C3" are well-formed escapes, yet their bytes are not complete
    // UTF-8, so they are refused like a broken escape.
    const std::vector<std::tuple<const char*, PlusSign, std::optional<QString>>> cases = {
        {"plain", PlusSign::kept, QStringLiteral("plain")},
        {"", PlusSign::kept, QString()},
        {"a%20b", PlusSign::kept, QStringLiteral("a b")},
        {"%2e%2E%2f", PlusSign::kept, QStringLiteral("../")},
        {"%252e", PlusSign::kept, QStringLiteral("%2e")}, // one round only
        {"%C3%A9t%C3%A9", PlusSign::kept, QString::fromUtf8("\u00e9t\u00e9")},
        {"%EF%BB%BFDesk", PlusSign::kept, QChar(0xFEFF) + QStringLiteral("Desk")}, // a mark is kept
        {"a+b", PlusSign::kept, QStringLiteral("a+b")},
        {"Ana%27s+Desk", PlusSign::blank, QStringLiteral("Ana's Desk")},
        {"%2B+", PlusSign::blank, QStringLiteral("+ ")},
        {"50%", PlusSign::kept, std::nullopt},
        {"%4", PlusSign::kept, std::nullopt},
        {"%zz", PlusSign::blank, std::nullopt},
        {"a%g1", PlusSign::kept, std::nullopt},
        {"%FF", PlusSign::kept, std::nullopt},
        {"%C3", PlusSign::kept, std::nullopt},
        {"%C0%AF", PlusSign::kept, std::nullopt}, // an over-long "/"
    };
    for (const auto& [text, plus, decoded] : cases)
        EXPECT_EQ(http::percentDecoded(QString::fromUtf8(text), plus), decoded) << text;
}

} // namespace
