// The Ask panel's conversation without a window: what an answer shows of its hits, that one
// request is answered at a time, and that a folder found is never opened.
#include "app/presentation/assistant/assistant_context.h"
#include "app/presentation/assistant/velk_ask_card.h"
#include "app/presentation/assistant/velk_ask_conversation.h"
#include "app/services/language_model/language_model.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Takes the hits by value, because a coroutine keeps its parameters in its own frame. A test may
// then change `results` without touching a search already under way.
Task<ContentResults> answerWith(ContentResults results) {
    co_return results;
}

// A ready model that answers every question the same way, and says what it was asked.
class ReadyModel : public LanguageModel {
public:
    QString asked;
    bool available() const override { return true; }
    // Ready from the first call, so no install() is needed before a question.
    ModelState state() const override { return {ModelStep::ready}; }
    Task<void> install(QString) override { co_return; }
    Task<std::optional<QString>> downloadedCopy() override { co_return std::nullopt; }
    Task<void> remove() override { co_return; }
    Task<std::optional<QString>> ask(QString, int) override { co_return std::nullopt; }
    Task<std::optional<QString>> answer(QString question, QList<ContentHit>, bool) override {
        asked = question;
        // The spaces around the text are there to be trimmed: the test expects "Two months."
        // without them.
        co_return QStringLiteral(" Two months. ");
    }
    Task<void> rest() override { co_return; }
};

// Runs the conversation over a real AskAgent whose search is replaced: it returns whatever the
// test has put in `results`. A test therefore sets its hits first and sends after.
class VelkAskConversationTest : public ::testing::Test {
protected:
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/home/talk-XXXXXX")};
    // The canonical path has links resolved, so paths built from it compare equal to ones the
    // agent has resolved. It is declared after `dir`, which it reads.
    QString root = QDir(dir.path()).canonicalPath();
    ContentResults results;
    std::unique_ptr<AssistantContextScope> scope;
    // Constructed with the fixture, before SetUp() publishes an agent, so the conversation has to
    // look the agent up later than in its constructor.
    VelkAskConversation talk;

    void SetUp() override {
        AskAgent::Parts parts;
        parts.root = root;
        // Captures the fixture and not the hits, so each search sees `results` as it is at that
        // moment. The text and the limit are ignored.
        parts.search = [this](QString, int, QStringList) { return answerWith(results); };
        scope = std::make_unique<AssistantContextScope>(AssistantContext{.agent = [parts] { return AskAgent(parts); }});
    }
    // Only describes a file. Nothing is written to the disk, so a test that needs the file to
    // exist creates it.
    ContentHit hit(const QString& name) const {
        ContentHit made;
        made.path = root + QLatin1Char('/') + name;
        made.snippet = name;
        return made;
    }
    QVariantMap last() const { return talk.items().isEmpty() ? QVariantMap() : talk.items().last().toMap(); }
    // send() returns before the answer is there; the end of busy() marks it as complete.
    void sendAndWait(const QString& text) {
        ASSERT_EQ(talk.send(text), "sent");
        ASSERT_TRUE(test::runUntil([this] { return !talk.busy(); }));
    }
};

TEST_F(VelkAskConversationTest, NineHitsShowSixRowsAndALineForTheRest) {
    for (int i = 0; i < 9; ++i)
        results.names << hit(QStringLiteral("invoice%1.pdf").arg(i));
    sendAndWait("find invoice");
    EXPECT_EQ(last().value("rows").toList().size(), 6);
    // 9 hits less the 6 rows shown leave 3. The next request is in Roman Urdu, and the same line
    // follows its language.
    EXPECT_EQ(last().value("more").toString(), "3 more");
    sendAndWait("invoice dikhao");
    EXPECT_EQ(last().value("more").toString(), "Aur 3");
    // Two requests and their two answers.
    EXPECT_EQ(talk.items().size(), 4);
}

TEST_F(VelkAskConversationTest, OneRequestAtATimeAndBlanksAreNotSent) {
    EXPECT_EQ(talk.send("   "), "");
    EXPECT_TRUE(talk.items().isEmpty());
    EXPECT_EQ(talk.send("find invoice"), "sent");
    EXPECT_TRUE(talk.busy());
    EXPECT_EQ(talk.send("find tax"), "") << "a second request while the first is answered";
    EXPECT_EQ(talk.send("free up space"), "") << "busy first";
    ASSERT_TRUE(test::runUntil([this] { return !talk.busy(); }));
    // When idle, this request returns a word of its own and adds nothing to the conversation. The
    // count below stays at 2, for "find invoice" and its answer.
    EXPECT_EQ(talk.send("free up space"), "space");
    EXPECT_EQ(talk.items().size(), 2);
}

TEST_F(VelkAskConversationTest, AnOpenRequestOpensItsFirstFileButNeverAFolder) {
    QDir().mkpath(root + "/Trips");
    QFile file(root + "/trip.pdf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QSignalSpy opened(&talk, &VelkAskConversation::openWanted);
    // The folder comes first, and nothing is opened even though a file that exists follows it.
    results.names = {hit("Trips"), hit("trip.pdf")};
    sendAndWait("open trip");
    // Runs the event loop for the whole 200, so a late signal would still be counted.
    test::runUntil([] { return false; }, 200);
    EXPECT_EQ(opened.count(), 0);
    // gone.pdf was never created, so it must be missing from the list sent along with the opened
    // file.
    results.names = {hit("trip.pdf"), hit("gone.pdf")};
    sendAndWait("open trip");
    ASSERT_TRUE(test::runUntil([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.first().at(0).toString(), root + "/trip.pdf");
    EXPECT_EQ(opened.first().at(1).toStringList(), QStringList{root + "/trip.pdf"}) << "only files still there";
}

TEST_F(VelkAskConversationTest, AQuestionQuotingAPassageGetsTheModelsShortAnswer) {
    ReadyModel model;
    AskAgent::Parts parts;
    parts.root = root;
    parts.search = [this](QString, int, QStringList) { return answerWith(results); };
    // Takes over from the scope made in SetUp(), which is still alive, and being local it ends
    // before that one. The model is declared earlier so that it outlives this scope and the
    // conversation.
    AssistantContextScope withModel(AssistantContext{.agent = [parts] { return AskAgent(parts); }, .model = &model});
    VelkAskConversation asking;
    ContentHit passage = hit("lease.txt");
    passage.source = ContentSource::text;
    passage.snippet = QStringLiteral("the notice period is two months");
    results.inside = {passage};
    ASSERT_EQ(asking.send("what is the notice period?"), "sent");
    // Waits for the brief as well as for busy() to end, since the short answer may come after the
    // quoted one.
    ASSERT_TRUE(test::runUntil([&] {
        return !asking.busy() && asking.items().last().toMap().value("brief").toString() == "Two months.";
    }));
    EXPECT_EQ(model.asked, "what is the notice period?");
    EXPECT_FALSE(asking.items().last().toMap().value("thinking").toBool());
    // Without a question there is nothing for the model to answer.
    ASSERT_EQ(asking.send("notice period"), "sent");
    ASSERT_TRUE(test::runUntil([&] { return !asking.busy(); }));
    EXPECT_EQ(asking.items().last().toMap().value("brief").toString(), "");
    EXPECT_FALSE(asking.items().last().toMap().value("thinking").toBool());
}

TEST_F(VelkAskConversationTest, WithoutAnAssistantTheRequestGetsTheRetrySentence) {
    // Ends the scope from SetUp() first, so that the empty context below is the only one left.
    scope.reset();
    AssistantContextScope none(AssistantContext{});
    VelkAskConversation alone;
    ASSERT_EQ(alone.send("find invoice"), "sent");
    // A request that cannot be answered must still end busy(), or the conversation would accept
    // nothing more.
    ASSERT_TRUE(test::runUntil([&] { return !alone.busy(); }));
    EXPECT_EQ(alone.items().last().toMap().value("text").toString(), "That did not work just now. Try again.");
}

} // namespace
