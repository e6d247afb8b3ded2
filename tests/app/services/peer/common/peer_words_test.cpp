#include "app/services/peer/common/peer_words.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list)
        out.append(QString::fromLatin1(word));
    return out;
}

} // namespace

// Every device lists its words in one order, whoever declared them first; a word of no known
// place goes after, and a part that withdraws takes only the words no other part declared.
TEST(PeerWords, AnnouncesTheDeclaredWordsInTheFixedOrderUntilWithdrawn) {
    int server = 0;
    int inbox = 0;
    int tiny = 0;
    PeerWords announced;
    EXPECT_TRUE(announced.list().isEmpty());

    announced.declare(&tiny, words({"tiny"}));
    announced.declare(&server, words({"relay", "roads"}));
    announced.declare(&inbox, words({"inbox", "relay"}));
    EXPECT_EQ(announced.list(), words({"inbox", "roads", "relay", "tiny"}));
    EXPECT_EQ(announced.text(), QStringLiteral("inbox,roads,relay,tiny"));
    EXPECT_TRUE(announced.contains(QStringLiteral("tiny")));
    EXPECT_FALSE(announced.contains(QStringLiteral("cast")));

    announced.withdraw(&server);
    EXPECT_EQ(announced.list(), words({"inbox", "relay", "tiny"}));
    // A second declaration replaces the first.
    announced.declare(&tiny, words({"zeta", "alpha"}));
    EXPECT_EQ(announced.list(), words({"inbox", "relay", "zeta", "alpha"}));
    EXPECT_FALSE(announced.contains(QStringLiteral("tiny")));
}
