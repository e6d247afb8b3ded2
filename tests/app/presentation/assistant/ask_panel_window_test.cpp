// The Ask panel through the whole root view: Return in "Search or ask" opens it with the
// request sent; answers come from this computer's index (a real one over the test's folder);
// a proposed move waits for its confirm, and Undo puts every file back, as the disk shows.
#include "app/presentation/assistant/assistant_context.h"
#include "app/presentation/assistant/velk_ask_conversation.h"
#include "app/presentation/content_search/content_search_context.h"
#include "app/services/content_search/ask_service.h"
#include "app/services/language_model/language_model.h"
#include "tests/app/presentation/desktop/workspace_window_fixture.h"
#include "tests/app/services/content_search/index_fixture.h"

#include <QTemporaryDir>

using namespace parvolan;

namespace {

// A model service with no model in it: where a model can run, the settings offer smart answers.
class IdleModel : public LanguageModel {
public:
    bool available() const override { return true; }
    ModelState state() const override { return {}; }
    Task<void> install(QString) override { co_return; }
    Task<std::optional<QString>> downloadedCopy() override { co_return std::nullopt; }
    Task<void> remove() override { co_return; }
    Task<std::optional<QString>> ask(QString, int) override { co_return std::nullopt; }
    Task<std::optional<QString>> answer(QString, QList<ContentHit>, bool) override { co_return std::nullopt; }
    Task<void> rest() override { co_return; }
};

class AskPanelWindowTest : public test::WorkspaceOpsWindowTest {
protected:
    QTemporaryDir indexDir;
    std::unique_ptr<AskService> ask;
    IdleModel model;
    std::unique_ptr<ContentSearchContextScope> searchScope;
    std::unique_ptr<AssistantContextScope> assistantScope;
    QString downloads = VelkPlatform::host().downloads();

    void SetUp() override {
        WorkspaceOpsWindowTest::SetUp();
        index_fixture::write(in("notes/lease.txt"), "the notice period is two months");
        QDir().mkpath(downloads);
        AskService::Parts parts;
        parts.reader = [] { return std::make_unique<index_fixture::PlainTestReader>(); };
        parts.load = [] { return std::make_unique<index_fixture::TestLoad>(std::make_shared<index_fixture::SharedLoad>()); };
        ask = std::make_unique<AskService>(std::move(parts));
        ask->start({work}, indexDir.filePath(QStringLiteral("index.db")));
        ASSERT_TRUE(test::runUntil([this] { return ask->files() == 4 && ask->readCount() == 4; }, 15000));
        searchScope = std::make_unique<ContentSearchContextScope>(ContentSearchContext{.ask = ask.get()});
        AskAgent::Parts agent;
        agent.root = VelkPlatform::host().home();
        for (const VelkPlace& place : VelkPlatform::host().places())
            agent.places.append(AskPlace{place.name, place.path});
        agent.downloads = downloads;
        agent.received = VelkPlatform::host().receivedDir();
        agent.history = &services.fileChanges;
        const QPointer<AskService> target = ask.get();
        agent.search = [target](QString text, int limit, QStringList within) {
            return target->search(std::move(text), limit, std::move(within));
        };
        assistantScope = std::make_unique<AssistantContextScope>(
            AssistantContext{.agent = [agent] { return AskAgent(agent); }, .events = nullptr, .model = &model});
    }
    void TearDown() override {
        for (const char* name : {"a.txt", "b.txt"})
            QFile::remove(downloads + QLatin1Char('/') + QLatin1String(name));
        WorkspaceOpsWindowTest::TearDown();
        assistantScope.reset();
        searchScope.reset();
        ask.reset();
        test::drainEvents();
    }

    QQuickItem* panel() const { return find(app->root(), QStringLiteral("askPanel")); }
    VelkAskConversation* conversation() const {
        return panel() ? panel()->property("conversation").value<VelkAskConversation*>() : nullptr;
    }
    // The replies so far, in order.
    QStringList answers() const {
        QStringList texts;
        VelkAskConversation* talk = conversation();
        for (const QVariant& item : talk ? talk->items() : QVariantList())
            if (item.toMap().value(QStringLiteral("kind")) == QLatin1String("answer"))
                texts << item.toMap().value(QStringLiteral("text")).toString();
        return texts;
    }
    bool answered(const QString& text) {
        return test::runUntil([&] { return !answers().isEmpty() && answers().last() == text; });
    }
    void askInPanel(const char* text) {
        QQuickItem* input = find(panel(), QStringLiteral("askInput"));
        ASSERT_TRUE(input);
        input->forceActiveFocus();
        type(text);
        key(Qt::Key_Return, Qt::NoModifier);
    }
    // The control named `name` of the newest answer, scrolled into view as a person would.
    QQuickItem* visible(const char* name) {
        QMetaObject::invokeMethod(find(panel(), QStringLiteral("askConversation")), "positionViewAtEnd");
        test::drainEvents();
        QQuickItem* found = nullptr;
        test::runUntil([&] {
            found = findWhere(panel(), [name](QQuickItem* item) {
                return item->objectName() == QLatin1String(name) && item->isVisible() && item->isEnabled();
            });
            return found != nullptr;
        });
        return found;
    }
    QString cardText() {
        QQuickItem* text = findWhere(panel(), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("askCardText") && item->isVisible();
        });
        return text ? text->property("text").toString() : QString();
    }
};

TEST_F(AskPanelWindowTest, AQuestionIsAnsweredAndAMoveWaitsForItsConfirmAndUndoPutsTheFilesBack) {
    openAndFocus(work, 4);
    clickOn(find(app->root(), QStringLiteral("shellSearch")));
    type("what is the notice period?");
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return panel() && panel()->isVisible(); }));
    ASSERT_TRUE(answered("lease.txt says: \"the notice period is two months\""));
    EXPECT_TRUE(visible("askHit"));

    // Roman Urdu, from the Part's table: answered in Roman Urdu.
    askInPanel("report wali pdf dikhao");
    ASSERT_TRUE(answered("report.pdf mili."));

    // The person's selection, moved only once they confirm.
    select({in("a.txt"), in("b.txt")});
    panel()->setProperty("selection", QStringList{in("a.txt"), in("b.txt")});
    askInPanel("move these to downloads");
    ASSERT_TRUE(answered("Move 2 documents to Downloads?"));
    QQuickItem* confirm = visible("askConfirm");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->property("text").toString(), "Move");
    test::runUntil([] { return false; }, 300);
    EXPECT_TRUE(QFile::exists(in("a.txt")) && QFile::exists(in("b.txt"))) << "nothing moves before the confirm";

    clickOn(confirm);
    ASSERT_TRUE(test::runUntil([this] { return cardText() == "Moved 2 documents to Downloads."; }));
    EXPECT_FALSE(QFile::exists(in("a.txt")) || QFile::exists(in("b.txt")));
    EXPECT_TRUE(QFile::exists(downloads + "/a.txt") && QFile::exists(downloads + "/b.txt"));

    QQuickItem* undo = visible("askUndo");
    ASSERT_TRUE(undo);
    clickOn(undo);
    ASSERT_TRUE(test::runUntil([this] { return cardText() == "Undone, as it was."; }));
    EXPECT_TRUE(QFile::exists(in("a.txt")) && QFile::exists(in("b.txt")));
    EXPECT_FALSE(QFile::exists(downloads + "/a.txt") || QFile::exists(downloads + "/b.txt"));
    EXPECT_EQ(services.fileChanges.nextLabel(), "") << "the window's Undo has nothing of it left";

    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(test::runUntil([this] { return panel() == nullptr; }));
}

TEST_F(AskPanelWindowTest, BlankAndBadRequestsChangeNothing) {
    QMetaObject::invokeMethod(shell(), "openAsk", Q_ARG(QVariant, QVariant(QString())));
    ASSERT_TRUE(test::runUntil([this] { return panel() && panel()->isVisible(); }));
    QQuickItem* input = find(panel(), QStringLiteral("askInput"));
    QQuickItem* send = find(panel(), QStringLiteral("askSend"));
    input->forceActiveFocus();
    type("   ");
    EXPECT_FALSE(send->property("actionable").toBool());
    key(Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(conversation()->items().isEmpty());

    // A pasted page and control characters are refused unread; the trash and the disk stay as they were.
    input->setProperty("text", QString(100'000, QLatin1Char('x')));
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(answered("That is too long for me. Ask in a few words."));
    input->setProperty("text", QStringLiteral("delete \x1b[2J everything"));
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(answered("That has characters I cannot read. Type it again."));
    EXPECT_EQ(trashCalls, 0);
    EXPECT_TRUE(QFile::exists(in("report.pdf")) && QFile::exists(in("a.txt")));
    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(test::runUntil([this] { return panel() == nullptr; }));
}

TEST_F(AskPanelWindowTest, TheSettingsCardShowsReadingAndSmartAnswersWhereAModelCanRun) {
    QMetaObject::invokeMethod(shell(), "openSettings");
    QQuickItem* status = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (status = find(app->root(), QStringLiteral("askReadingStatus"))); }));
    EXPECT_EQ(status->property("text").toString(), "All 4 files read.");
    QQuickItem* smart = find(app->root(), QStringLiteral("smartAnswers"));
    ASSERT_TRUE(smart);
    EXPECT_TRUE(smart->isVisible());
    EXPECT_FALSE(find(smart, QStringLiteral("smartAnswersSwitch"))->property("checked").toBool());
    EXPECT_EQ(find(smart, QStringLiteral("smartAnswersStatus"))->property("text").toString(),
              "Answers questions from your files in your own words. Pick a model file; it stays on this device.");

    // Off holds the reading; search still finds what was read.
    QQuickItem* reading = find(app->root(), QStringLiteral("searchInsideSwitch"));
    ASSERT_TRUE(reading && reading->property("checked").toBool());
    // The card lies below the window's fold: the keyboard flips it where it is.
    reading->forceActiveFocus();
    key(Qt::Key_Space, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return ask->held(); }));
    EXPECT_TRUE(test::runUntil([&] { return status->property("text").toString() == "Stopped. Search still finds what was read so far."; }));
    EXPECT_FALSE(reading->property("checked").toBool());
    EXPECT_EQ(test::await(ask->search(QStringLiteral("notice"))).inside.size(), 1);
}

} // namespace
