/*
 * Checks how a typed request in English or romanised Hindi is taken apart into an action, a kind,
 * a time and the words left to search for. Most of it is one table: each row holds a request and
 * the full expected result, and a single parameterised test parses the text and compares every
 * field. Short tests after it cover what the table cannot: folder names passed in by the caller,
 * the text form, the question whether a command changes files, and the word lists.
 */
#include "app/services/content_search/ask_words.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace ask_words_test {

// One row of the table. Rows are filled by position, so the order of the fields is part of the
// format: a new field belongs at the end with a default, or all rows shift.
struct Case {
    const char* text;
    AskAction action;
    // True when the words themselves name the action, as in "delete screenshots"; false when it
    // was merely assumed, as for "downloads", which is listed without being asked to.
    bool explicitAction;
    AskKind kind;
    AskTime time;
    const char* query;
    // From here on the fields may be left out of a row. Left out still means checked: the parser
    // must then return an empty string for them.
    const char* source = "";
    const char* target = "";
    const char* name = "";
    const char* content = "";
    const char* device = "";
};

// GoogleTest finds this by its name and the argument's namespace, and so shows a failing row by
// its request instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.text;
}

// Carries no state; it exists so that the rows can be attached to the test below.
class AskWordsTable : public ::testing::TestWithParam<Case> {};

TEST_P(AskWordsTable, ParsesTheRequest) {
    const Case& c = GetParam();
    const AskCommand cmd = AskWords::parse(QString::fromUtf8(c.text));
    // Every check prints the whole parsed command, because one wrong field usually makes sense
    // only beside the others. They are expectations, so a single run shows all the fields that
    // differ.
    EXPECT_EQ(cmd.action, c.action) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.explicitAction, c.explicitAction) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.kind, c.kind) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.time, c.time) << cmd.toString().toStdString();
    // The texts go through UTF-8 because some rows are in Devanagari or Arabic script.
    EXPECT_EQ(cmd.query, QString::fromUtf8(c.query)) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.source, QString::fromUtf8(c.source)) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.target, QString::fromUtf8(c.target)) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.name, QString::fromUtf8(c.name)) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.content, QString::fromUtf8(c.content)) << cmd.toString().toStdString();
    EXPECT_EQ(cmd.device, QString::fromUtf8(c.device)) << cmd.toString().toStdString();
}

using A = AskAction;
using K = AskKind;
using T = AskTime;

// Rows come in groups, and neighbours often differ by one thing. "downloads" alone lists the
// folder, while "pdfs in downloads" searches in it. In "rename budget.xlsx to budget 2024" the
// ending makes the kind a document, the file name is both source and query, and the words after
// "to" become the new name. Several rows keep a leftover such as "khali" or "bana do" in the
// query: they pin what the parser really returns, so a change to the word lists or to the order of
// the patterns will show up here.
INSTANTIATE_TEST_SUITE_P(
    Requests, AskWordsTable,
    ::testing::Values(
        Case{"", A::search, false, K::any, T::any, ""},
        // Deleting for good is tried before the trash pattern.
        Case{"delete old photos forever", A::answer, true, K::photo, T::older, "forever"},
        Case{"trash khali karo", A::answer, true, K::any, T::any, "khali"},
        Case{"wapas lao report", A::restore, true, K::any, T::any, "report"},
        Case{"undo", A::restore, true, K::any, T::any, ""},
        Case{"rename budget.xlsx to budget 2024", A::rename, true, K::document, T::any, "budget.xlsx", "budget.xlsx", "",
             "budget 2024"},
        Case{"note banao likho buy milk", A::createTextFile, true, K::any, T::any, "", "", "", "", "buy milk"},
        Case{"make a new folder called taxes on desktop", A::createFolder, true, K::any, T::any, "", "", "desktop",
             "taxes"},
        Case{"naya folder bana do", A::createFolder, true, K::any, T::any, "", "", "", "bana do"},
        Case{"delete screenshots", A::trash, true, K::photo, T::any, "", "screenshots"},
        Case{"ye file ali ko bhejo", A::send, true, K::any, T::any, "ali"},
        Case{"copy invoice to downloads", A::copy, true, K::any, T::any, "invoice", "", "downloads"},
        // The file comes first: it is the source; the folder after "to" is the target. Only the
        // pieces of the file name are used words, so the name itself stays searchable.
        Case{"move notes.txt to desktop", A::move, true, K::any, T::any, "notes.txt", "notes.txt", "desktop"},
        Case{"downloads ki pdf documents mein daal do", A::move, true, K::pdf, T::any, "", "downloads", "documents"},
        Case{"how big is music", A::info, true, K::any, T::any, "", "music"},
        Case{"kya likha hai letter mein", A::read, true, K::any, T::any, "likha letter"},
        Case{"khol do resume", A::open, true, K::any, T::any, "khol resume"},
        Case{"play the song", A::open, true, K::audio, T::any, ""},
        // The apostrophe splits "what's": its "s" is a word of its own.
        Case{"what's in projects", A::list, true, K::any, T::any, "s", "projects"},
        // A folder alone with no kind lists it.
        Case{"downloads", A::list, false, K::any, T::any, "", "downloads"},
        Case{"pdfs in downloads", A::search, false, K::pdf, T::any, "", "downloads"},
        Case{"zip files from yesterday", A::search, false, K::archive, T::yesterday, "zip"},
        Case{"photos from last week", A::search, false, K::photo, T::lastWeek, ""},
        Case{"pichle hafte ki tasveerein", A::search, false, K::photo, T::lastWeek, ""},
        Case{"is hafte ke videos", A::search, false, K::video, T::thisWeek, ""},
        Case{"is mahine ki recordings", A::search, false, K::audio, T::thisMonth, ""},
        Case{"aaj ka code", A::search, false, K::code, T::today, ""},
        Case{"purani docx files", A::search, false, K::document, T::older, ""},
        // "mac" alone does not match inside "macbook"; the last device that matches wins.
        Case{"photos on my macbook", A::search, false, K::photo, T::any, "", "", "", "", "", "mac"},
        Case{"invoice on pixel", A::search, false, K::any, T::any, "invoice", "", "", "", "", "pixel"},
        Case{"report 12 final", A::search, false, K::any, T::any, "report final"},
        Case{"where is my tax return", A::search, false, K::any, T::any, "tax return"},
        // Words in other scripts stay words: only Latin stop and noise words are dropped.
        Case{"बहुत अच्छा", A::search, false, K::any, T::any, "बहुत अच्छा"},
        Case{"میری تصویر", A::search, false, K::any, T::any, "میری تصویر"}));

TEST(AskWords, FolderNamesOnScreenCountAsFolderWords) {
    // The second argument holds the folder names now on screen, so a folder the parser has no word
    // for can still be the target. It comes back in lower case, "receipts", although both the
    // request and the list have a capital.
    const AskCommand cmd = AskWords::parse(QStringLiteral("move x.pdf to Receipts"), {QStringLiteral("Receipts")});
    EXPECT_EQ(cmd.target, QStringLiteral("receipts"));
    EXPECT_EQ(cmd.source, QStringLiteral("x.pdf"));
}

TEST(AskWords, TextFormForTheLog) {
    // The match is exact, so empty fields still appear with their labels and order. The question
    // mark after the action belongs to a request that names no action.
    EXPECT_EQ(AskWords::parse(QStringLiteral("invoice")).toString(),
              QStringLiteral("AskCommand(search?, query: invoice, kind: any, time: any, source: , target: , name: , "
                             "content: , device: )"));
    // Moving to the trash counts as a change to files, opening does not. Both requests have only
    // "it" as their object, so the answer rests on the action.
    EXPECT_TRUE(AskWords::parse(QStringLiteral("delete it")).changesFiles());
    EXPECT_FALSE(AskWords::parse(QStringLiteral("open it")).changesFiles());
}

TEST(AskWords, WordListsHoldTheirCounts) {
    // The lists are typed out: a lost or doubled word shows here.
    int noise = 0;
    int stop = 0;
    // Each word found adds one, so a sum of 6 is reached only if all six are in the list. The sum
    // does not tell which one is gone; look the words up one by one when it falls short.
    for (const char* word : {"kal", "saying", "hata", "undo", "into", "called"})
        noise += AskWords::isNoiseWord(QString::fromLatin1(word));
    // The sample mixes English and romanised Hindi, since both share one list.
    for (const char* word : {"the", "kaun", "kab", "zikr", "dhundo", "chahiye"})
        stop += AskWords::isStopWord(QString::fromLatin1(word));
    EXPECT_EQ(noise, 6);
    EXPECT_EQ(stop, 6);
    // The opposite case: an ordinary word must not be a stop word, or it would be dropped from the
    // query.
    EXPECT_FALSE(AskWords::isStopWord(QStringLiteral("invoice")));
}

} // namespace ask_words_test
} // namespace parvolan
