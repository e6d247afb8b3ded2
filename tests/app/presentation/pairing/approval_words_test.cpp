// What the owner's question sheets and the received toast say.

#include "app/presentation/pairing/approval_words.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Names from devices and browsers sit isolated inside a sentence.
QString iso(const char* name) {
    // U+2068 and U+2069 are the Unicode first strong isolate and its end mark: a right-to-left
    // name between them cannot reorder the words around it.
    return QChar(0x2068) + QString::fromUtf8(name) + QChar(0x2069);
}

// Each file has its own size, 1000 bytes times its number, so a total shows which files were
// counted: the first three make 6,000 bytes, all five 15,000.
QList<OfferedFile> offered(int count) {
    QList<OfferedFile> items;
    for (int i = 1; i <= count; ++i)
        items.append({QStringLiteral("photo%1.jpg").arg(i), 1000 * i});
    return items;
}

TEST(ApprovalWords, AnOfferListsThreeFilesAndCountsTheRest) {
    // One file takes the singular without a number, three just fit with nothing left over, and
    // five leave 5 - 3 = 2 for the last line.
    const struct {
        int count;
        QString title;
        int rows;
        QString more;
    } cases[] = {
        {1, iso("Pixel") + " wants to send you a file", 1, {}},
        {3, iso("Pixel") + " wants to send you 3 files", 3, {}},
        {5, iso("Pixel") + " wants to send you 5 files", 3, "and 2 more"},
    };
    for (const auto& c : cases) {
        const QVariantMap words = ApprovalWords::files(QStringLiteral("Pixel"), offered(c.count));
        EXPECT_EQ(words.value("title").toString(), c.title);
        EXPECT_EQ(words.value("rows").toList().size(), c.rows);
        // A key missing from the map also reads as an empty string, so the empty cases accept both
        // no entry and an empty one.
        EXPECT_EQ(words.value("more").toString(), c.more);
    }
    const QVariantMap five = ApprovalWords::files(QStringLiteral("Pixel"), offered(5));
    // 1 + 2 + 3 + 4 + 5 KB in all, every file counted, not only the listed ones.
    EXPECT_EQ(five.value("message").toString(), QStringLiteral("15.0 KB  \u00B7  saved in Received"));
    const QVariantMap first = five.value("rows").toList().first().toMap();
    EXPECT_EQ(first.value("name").toString(), "photo1.jpg");
    // 1,000 bytes would round to 1.0 KB with a unit of 1,024 as well. The total above is what
    // fixes the unit at 1,000, since 15,000 / 1,024 is about 14.6.
    EXPECT_EQ(first.value("size").toString(), "1.0 KB");
    EXPECT_EQ(first.value("kind").toString(), "photos");
    EXPECT_EQ(five.value("alwaysLabel").toString(), "Until " + iso("Pixel") + " disconnects.");
}

TEST(ApprovalWords, ReceivedToastCountsTheFiles) {
    EXPECT_EQ(ApprovalWords::received(QStringLiteral("Pixel"), 1), "1 file from " + iso("Pixel") + " is in Received");
    EXPECT_EQ(ApprovalWords::received(QStringLiteral("Pixel"), 3), "3 files from " + iso("Pixel") + " are in Received");
}

TEST(ApprovalWords, BrowserAndRelayQuestions) {
    WebAccessAsk ask;
    ask.browser = QStringLiteral("Firefox");
    ask.os = QStringLiteral("Linux");
    ask.ip = QStringLiteral("192.168.1.20");
    ask.code = QStringLiteral("482");
    QVariantMap words = ApprovalWords::browser(ask);
    EXPECT_EQ(words.value("title").toString(), "Let " + iso("Firefox") + " on " + iso("Linux") + " open your files?");
    EXPECT_EQ(words.value("message").toString(), "192.168.1.20");
    EXPECT_EQ(words.value("code").toString(), "482");
    // With no system name the whole "on ..." part must drop out, not leave an empty pair of
    // isolates in the title.
    ask.os.clear();
    EXPECT_EQ(ApprovalWords::browser(ask).value("title").toString(), "Let " + iso("Firefox") + " open your files?");

    // The title names the browser, while the other texts name the device it came through. The
    // short values "dev" and "b" appear in none of the texts checked.
    const RelayQuestion relay{QStringLiteral("dev"), QStringLiteral("Laptop"), QStringLiteral("b"), QStringLiteral("Safari")};
    words = ApprovalWords::relay(relay);
    EXPECT_EQ(words.value("title").toString(), "Let " + iso("Safari") + " open your files?");
    EXPECT_EQ(words.value("message").toString(), "It came through " + iso("Laptop"));
    EXPECT_EQ(words.value("alwaysLabel").toString(), "Also next time it comes through " + iso("Laptop"));
    EXPECT_EQ(words.value("footer").toString(), "It can do what " + iso("Laptop") + " may do here.");
}

TEST(ApprovalWords, AKnownDeviceShowsNoCodeAndANewOneShowsIt) {
    // Starts as a new device: no tag, the code on show, the line about seeing its files, and the
    // standing permission on offer.
    ConnectQuestion question{QStringLiteral("Tablet"), true, false, true, QStringLiteral("123 456"), {}};
    QVariantMap words = ApprovalWords::connect(question);
    EXPECT_EQ(words.value("title").toString(), "Connect with " + iso("Tablet") + "?");
    EXPECT_EQ(words.value("code").toString(), "123 456");
    EXPECT_EQ(words.value("tag").toString(), "");
    EXPECT_EQ(words.value("message").toString(), "You'll see its files too.");
    EXPECT_TRUE(words.value("offersAlways").toBool());

    // The question still carries "123 456", so the empty code below is the choice of connect(),
    // not a lack of input. Three flags change together here, so these checks alone do not tell
    // which flag drives which text.
    question.known = true;
    question.hasDeviceId = false;
    question.offersBack = false;
    words = ApprovalWords::connect(question);
    EXPECT_EQ(words.value("title").toString(), iso("Tablet") + " wants to connect again");
    EXPECT_EQ(words.value("tag").toString(), "Known device");
    EXPECT_EQ(words.value("code").toString(), "");
    EXPECT_EQ(words.value("message").toString(), "");
    EXPECT_FALSE(words.value("offersAlways").toBool());
}

TEST(ApprovalWords, ACodeIsSpokenOneCharacterAtATime) {
    // An empty second argument falls back to "the other side".
    EXPECT_EQ(ApprovalWords::codeSpoken(QStringLiteral("4821"), {}),
              "Code 4 8 2 1. Allow only if the other side shows the same code.");
    // The space inside the code is dropped rather than spoken, so the six digits come out evenly
    // spaced.
    EXPECT_EQ(ApprovalWords::codeSpoken(QStringLiteral("123 456"), QStringLiteral("the browser")),
              "Code 1 2 3 4 5 6. Allow only if the browser shows the same code.");
    EXPECT_EQ(ApprovalWords::codeLine(QStringLiteral("the browser")), "Same code on the browser? Then allow.");
}

} // namespace
