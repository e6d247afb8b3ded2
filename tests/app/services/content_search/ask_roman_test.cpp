/*
 * Checks how Hindi and Urdu words typed in different ways are brought to one form for searching.
 * The first three tests use tables or pairs of input and exact result for folding a word, spelling
 * Devanagari in Latin letters, and doing both to a whole text. The last test looks words up in the
 * label table, where several spellings and scripts must lead to the same list of English labels.
 */
#include "app/services/content_search/ask_roman.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace ask_roman_test {

TEST(AskRoman, FoldsSpellingsToOneKey) {
    // Each pair is a word and its key; words sharing a key count as the same word. So "bohot",
    // "bohat" and "bahut" all meet at "bht", while "Station" is long enough to keep its final n.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"bohot", "bht"},   {"bohat", "bht"},     {"bahut", "bht"},     {"kia", "kya"},      {"nhi", "nahi"},
        {"hy", "he"},       {"phone", "phn"},     {"fone", "phn"},      {"khana", "khn"},    {"khaana", "khn"},
        {"shaadi", "shd"},  {"shadi", "shd"},     {"zindagi", "jndg"},  {"jindagi", "jndg"}, {"cheez", "chij"},
        {"chiz", "chij"},   {"paani", "pani"},    {"pani", "pani"},     {"raat", "rat"},     {"kya", "kya"},
        // The final n after a vowel goes in short words only.
        {"hain", "he"},     {"mein", "me"},       {"main", "me"},       {"nahin", "nahi"},   {"Station", "stshn"},
        {"", ""},           {"re-do", "re-do"},   {"Café", "café"},     {"बहुत", "बहुत"},     {"1122", "1122"}};
    for (const auto& [word, key] : cases)
        EXPECT_EQ(AskRoman::fold(QString::fromUtf8(word)), QString::fromUtf8(key)) << word;
}

TEST(AskRoman, SpellsDevanagariInLatinLetters) {
    // The nukta is given as its own code point after the letter, and has to turn "ka" into "qa".
    // Digits become Latin ones, and the danda becomes a full stop with a space, hence the trailing
    // space in "baje. ".
    const std::vector<std::pair<const char*, const char*>> cases{
        {"नमस्ते", "namaste"},
        {"बहुत", "bahut"},
        {"कमरा", "kamraa"},
        {"हैं", "hain"},
        {"क\u093Cलम", "qalam"},
        {"आज रात १२ बजे।", "aaj raat 12 baje. "},
        {"say नमस्ते now", "say namaste now"},
        // Signs with no letter before them write nothing.
        {"\u093E\u094D\u0902क", "ka"},
        {"", ""}};
    for (const auto& [text, spelled] : cases)
        EXPECT_EQ(AskRoman::latin(QString::fromUtf8(text)), QString::fromUtf8(spelled)) << text;
}

TEST(AskRoman, FoldsWholeTextsInAnyScript) {
    // Spelled out, this text is "aaj raat 12 baje. "; folding then shortens the doubled vowels and
    // drops the punctuation and the space at the end.
    EXPECT_EQ(AskRoman::folded(QString::fromUtf8("आज रात १२ बजे।")), QStringLiteral("aj rat 12 baje"));
    EXPECT_EQ(AskRoman::folded(QString::fromUtf8("पानी")), AskRoman::folded(QStringLiteral("paani")));
    EXPECT_EQ(AskRoman::folded(QStringLiteral("Bohot, ACHA!")), QStringLiteral("bht acha"));
    // Arabic script gives nothing here. A null QString equals an empty one, so either result
    // passes.
    EXPECT_EQ(AskRoman::folded(QString::fromUtf8("میری ...")), QString());
}

TEST(AskLabelWords, FindsLabelsByAnySpelling) {
    const QStringList car{"car", "vehicle", "automobile", "sportscar", "conveyance"};
    QString nukta = QString::fromUtf8("गाड़ी");
    // remove() edits the string in place, taking out a nukta that stands as its own code point, as
    // happens when people type without it.
    EXPECT_EQ(AskLabelWords::lookup(nukta.remove(QChar(0x093C))), car);
    EXPECT_EQ(AskLabelWords::lookup(QString::fromUtf8("गाडी")), car);
    EXPECT_EQ(AskLabelWords::lookup(QStringLiteral("gadi")), car);
    EXPECT_EQ(AskLabelWords::lookup(QString::fromUtf8("گاڑی")), car);
    const QStringList snow{"snow", "ice", "frozen", "winter"};
    QString barf = QString::fromUtf8("बर्फ़");
    EXPECT_EQ(AskLabelWords::lookup(barf.remove(QChar(0x093C))), snow);
    EXPECT_EQ(AskLabelWords::lookup(QString::fromUtf8("बर्फ")), snow);
    EXPECT_EQ(AskLabelWords::lookup(QStringLiteral("pul")), QStringList{"bridge"});
    // A word without a row gives an empty list, not the word itself.
    EXPECT_TRUE(AskLabelWords::lookup(QStringLiteral("invoice")).isEmpty());
    // Rows spelled in the two scripts as people write them.
    QString road = QString::fromUtf8("सड़क");
    // Only the leading label is checked in these rows, so the rest of a row may change freely
    // while its order still counts.
    EXPECT_EQ(AskLabelWords::lookup(road.remove(QChar(0x093C))).first(), QStringLiteral("road"));
    EXPECT_EQ(AskLabelWords::lookup(QString::fromUtf8("کتا")).first(), QStringLiteral("dog"));
    EXPECT_EQ(AskLabelWords::lookup(QString::fromUtf8("पानी")).first(), QStringLiteral("water"));
    EXPECT_EQ(AskLabelWords::lookup(QStringLiteral("dawa")).first(), QStringLiteral("medicine"));
}

} // namespace ask_roman_test
} // namespace parvolan
