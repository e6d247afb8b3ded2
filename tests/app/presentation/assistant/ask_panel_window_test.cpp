// The Ask panel through the whole root view: Return in "Search or ask" opens it with the
// request sent; answers come from this computer's index (a real one over the test's folder);
// a proposed move waits for its confirm, and Undo puts every file back, as the disk shows.
#include "app/presentation/assistant/assistant_context.h"
#include "app/presentation/assistant/velk_ask_conversation.h"
#include "app/presentation/assistant/velk_ask_settings.h"
#include "app/presentation/content_search/content_search_context.h"
#include "app/services/content_search/ask_service.h"
#include "app/services/language_model/language_model.h"
#include "app/services/language_model/llama_model_service.h"
#include "app/services/language_model/llama_runtime.h"
#include "tests/app/presentation/desktop/workspace_window_fixture.h"
#include "tests/app/services/content_search/index_fixture.h"
#include "tests/app/services/language_model/tiny_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace parvolan;

namespace {

// A model service with no model in it: where a model can run, the settings offer smart answers.
class IdleModel : public LanguageModel {
public:
    // Says a model can run here while state() stays at its default, which is the pairing the
    // settings test relies on: the smart answers row shows, its switch is unchecked and its text
    // asks for a model file.
    bool available() const override { return true; }
    ModelState state() const override { return {}; }
    Task<void> install(QString) override { co_return; }
    Task<std::optional<QString>> downloadedCopy() override { co_return std::nullopt; }
    Task<void> remove() override { co_return; }
    Task<std::optional<QString>> ask(QString, int) override { co_return std::nullopt; }
    Task<std::optional<QString>> answer(QString, QList<ContentHit>, bool) override { co_return std::nullopt; }
    Task<void> rest() override { co_return; }
};

// SetUp() builds a real AskService over the work folder and an AskAgent that searches through it,
// then publishes both to the window by way of two context scopes. Tests drive the panel with keys
// and clicks. The helpers read the conversation's items as maps, so a test can check the data
// behind a reply as well as the control drawn for it.
class AskPanelWindowTest : public test::WorkspaceOpsWindowTest {
protected:
    // Holds the index database. It is deleted with the fixture object, after TearDown() has
    // already destroyed the service that uses the file.
    QTemporaryDir indexDir;
    std::unique_ptr<AskService> ask;
    // Owned here, while the assistant context holds only the raw pointer, so the scope has to end
    // before this is reset.
    std::unique_ptr<LanguageModel> model;
    std::unique_ptr<ContentSearchContextScope> searchScope;
    std::unique_ptr<AssistantContextScope> assistantScope;
    // Read when the fixture is constructed, before any SetUp(), so a subclass's makeModel() can
    // already use it.
    QString downloads = VelkPlatform::host().downloads();

    // Called from SetUp() and not from a constructor, so a subclass's override is the one that
    // runs. By then the index has been read and the downloads folder exists.
    virtual std::unique_ptr<LanguageModel> makeModel() { return std::make_unique<IdleModel>(); }

    void SetUp() override {
        WorkspaceOpsWindowTest::SetUp();
        // Written before the index starts, so it is among the 4 files waited for below. The notice
        // period questions in these tests are answered from this one sentence.
        index_fixture::write(in("notes/lease.txt"), "the notice period is two months");
        QDir().mkpath(downloads);
        AskService::Parts parts;
        // Both parts are factories, so each call makes a new object. Each load also gets a
        // SharedLoad of its own, which no test here keeps hold of to change.
        parts.reader = [] { return std::make_unique<index_fixture::PlainTestReader>(); };
        parts.load = [] { return std::make_unique<index_fixture::TestLoad>(std::make_shared<index_fixture::SharedLoad>()); };
        ask = std::make_unique<AskService>(std::move(parts));
        ask->start({work}, indexDir.filePath(QStringLiteral("index.db")));
        // Waits until both counts reach 4, so no test can ask before the passage that answers it
        // is in the index. On a timeout SetUp() ends here and GoogleTest still runs TearDown(),
        // where resetting the pointers that were not filled does nothing.
        ASSERT_TRUE(test::runUntil([this] { return ask->files() == 4 && ask->readCount() == 4; }, 15000));
        ContentSearchContext search;
        search.ask = ask.get();
        searchScope = std::make_unique<ContentSearchContextScope>(std::move(search));
        AskAgent::Parts agent;
        // The agent works within this folder. The bad requests test uses a file and a target
        // outside it and expects both to be turned down.
        agent.root = VelkPlatform::host().home();
        for (const VelkPlace& place : VelkPlatform::host().places())
            agent.places.append(AskPlace{place.name, place.path});
        agent.downloads = downloads;
        agent.received = VelkPlatform::host().receivedDir();
        // The window's own change history, shared with the agent. That is why undoing a move from
        // the card also leaves the window's Undo with nothing to offer.
        agent.history = &services.fileChanges;
        const QPointer<AskService> target = ask.get();
        agent.search = [target](QString text, int limit, QStringList within) {
            return target->search(std::move(text), limit, std::move(within));
        };
        // Has to come before the context below, which takes model.get() once, as it is built.
        model = makeModel();
        // The context gets a factory instead of an agent: each call returns a new AskAgent built
        // from the captured copy of the same parts.
        assistantScope = std::make_unique<AssistantContextScope>(
            AssistantContext{.agent = [agent] { return AskAgent(agent); }, .events = nullptr, .model = model.get()});
    }
    void TearDown() override {
        // A move test that stops between the move and the undo leaves these two in Downloads,
        // where the next test would meet them. Removing a file that is not there simply returns
        // false.
        for (const char* name : {"a.txt", "b.txt"})
            QFile::remove(downloads + QLatin1Char('/') + QLatin1String(name));
        // The base goes first, while the scopes, the service and the model still exist for
        // whatever the window does as it closes. After that each scope ends before what its
        // context points to: assistantScope before the service its agent searches and before the
        // model, searchScope before the service.
        WorkspaceOpsWindowTest::TearDown();
        assistantScope.reset();
        searchScope.reset();
        ask.reset();
        model.reset();
        // Lets events that the resets left queued run now, so they do not spill into the next
        // test.
        test::drainEvents();
    }

    // Looked up afresh on each call, because the panel leaves the item tree when it closes. Tests
    // therefore wait for null to know that it has closed.
    QQuickItem* panel() const { return find(app->root(), QStringLiteral("askPanel")); }
    // Null while no panel is open. answers() and ofAnswer() treat that as a conversation with no
    // items.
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
    // Compares only the newest reply, and the whole of its text. Two replies in a row with the
    // same text look alike to it, so a test that repeats a question has to wait on something else,
    // as the model test does with ofAnswer().
    bool answered(const QString& text) {
        return test::runUntil([&] { return !answers().isEmpty() && answers().last() == text; });
    }
    // ASSERT_TRUE needs a void function and returns from this one only, so a missing input does
    // not end the calling test by itself. The caller's next answered() does that.
    void askInPanel(const char* text) {
        QQuickItem* input = find(panel(), QStringLiteral("askInput"));
        ASSERT_TRUE(input);
        input->forceActiveFocus();
        type(text);
        key(Qt::Key_Return, Qt::NoModifier);
    }
    // The control named `name` of the newest answer, scrolled into view as a person would.
    QQuickItem* visible(const char* name) {
        // Once the list has glided to the newest reply: a control is pressed where it stays.
        QQuickItem* list = find(panel(), QStringLiteral("askConversation"));
        test::runUntil([list] { return !list->property("following").toBool(); });
        // A list view creates items only around the part in view, so the end has to be shown, and
        // its events handled, before the newest answer's controls can be found.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        test::drainEvents();
        QQuickItem* found = nullptr;
        // Searches again on each poll, since a control may appear, or become enabled, some time
        // after its answer. The result is null after a timeout, so callers assert it before
        // clicking.
        test::runUntil([&] {
            found = findWhere(panel(), [name](QQuickItem* item) {
                return item->objectName() == QLatin1String(name) && item->isVisible() && item->isEnabled();
            });
            return found != nullptr;
        });
        return found;
    }
    // What answer `n` (0 the first) of the conversation holds under `key`.
    QVariant ofAnswer(int n, const char* key) const {
        // Counts answers only, because seen++ stands behind the test of the kind. With request,
        // answer, request, answer and n = 1, the first answer compares 0 and leaves 1, and the
        // second one matches.
        int seen = 0;
        VelkAskConversation* talk = conversation();
        for (const QVariant& item : talk ? talk->items() : QVariantList())
            if (item.toMap().value(QStringLiteral("kind")) == QLatin1String("answer") && seen++ == n)
                return item.toMap().value(QLatin1String(key));
        // An invalid QVariant, which reads as false or as an empty string. That lets a test poll
        // for an answer that has not been added yet.
        return {};
    }
    // Empty while there is no panel or no card text showing, so a test can wait for the exact
    // sentence without checking for a card first.
    QString cardText() {
        if (!panel())
            return {};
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

    // Roman Urdu, one of the languages the assistant answers in: answered in Roman Urdu.
    askInPanel("report wali pdf dikhao");
    ASSERT_TRUE(answered("report.pdf mili."));

    // The person's selection, moved only once they confirm.
    select({in("a.txt"), in("b.txt")});
    // The word "these" in the next request is resolved from the panel's own selection property, so
    // the panel is given the same two paths that were selected in the window.
    panel()->setProperty("selection", QStringList{in("a.txt"), in("b.txt")});
    askInPanel("move these to downloads");
    ASSERT_TRUE(answered("Move 2 documents to Downloads?"));
    QQuickItem* confirm = visible("askConfirm");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->property("text").toString(), "Move");
    // A condition that is never true keeps the event loop running for the full limit, here 300. A
    // move that did not wait for the confirm would have that long to show on the disk.
    test::runUntil([] { return false; }, 300);
    EXPECT_TRUE(QFile::exists(in("a.txt")) && QFile::exists(in("b.txt"))) << "nothing moves before the confirm";

    clickOn(confirm);
    // The card's sentence marks the end of the move, so the disk is looked at only after it. The
    // undo below is awaited the same way.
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
    // A function in QML takes its untyped argument as a QVariant, so the string is wrapped in one.
    // An empty request opens the panel without sending anything, and the conversation is still
    // empty further down.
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
    // Set as a property, because the escape byte 0x1b is not something to type. The words around
    // it would make a real delete request if the byte were merely dropped, and the count of trash
    // calls below has to stay 0.
    input->setProperty("text", QStringLiteral("delete \x1b[2J everything"));
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(answered("That has characters I cannot read. Type it again."));

    // A selection from outside the person's folders is nothing a change may work on, nor is a
    // path outside them typed into the request.
    const QString outside = test::sandboxRoot() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QFile secret(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    // The file does exist on the disk, so it is not turned down for being missing but for where it
    // lies.
    secret.close();
    panel()->setProperty("selection", QStringList{secret.fileName()});
    input->setProperty("text", QStringLiteral("delete these"));
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(answered("Which file? Pick it first, or say its name."));
    // The selection is now a file the agent may move, which leaves the typed target as the reason
    // for the refusal.
    panel()->setProperty("selection", QStringList{in("a.txt")});
    input->setProperty("text", QStringLiteral("move these to ") + outside);
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(answered("No files like that."));
    EXPECT_EQ(ofAnswer(4, "card").value<QObject*>(), nullptr);

    EXPECT_EQ(trashCalls, 0);
    EXPECT_TRUE(QFile::exists(in("report.pdf")) && QFile::exists(in("a.txt")) && secret.exists());
    // Comparing the whole list shows two things at once: secret.txt was not taken away and a.txt
    // did not arrive.
    EXPECT_TRUE(QDir(outside).entryList(QDir::Files) == QStringList{QStringLiteral("secret.txt")});
    QDir(outside).removeRecursively();

    // The panel is a card over the window, 640 wide, a little above the window's middle.
    QQuickItem* card = find(app->root(), QStringLiteral("panel"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->width(), 640);
    // The card fades in, so its place is judged only once the opacity is 1. Its centre must lie
    // more than 10 above the window's middle: in a window 800 high, a card 400 high needs a y
    // below 190.
    EXPECT_TRUE(test::runUntil([&] { return card->opacity() == 1 && card->y() + card->height() / 2 < window.height() / 2.0 - 10; }));

    // A tap outside the panel closes it, and says so to a screen reader.
    QQuickItem* outsidePanel = find(app->root(), QStringLiteral("sheetBarrier"));
    ASSERT_TRUE(outsidePanel);
    EXPECT_EQ(outsidePanel->parentItem()->property("dismissLabel").toString(), "Close Ask");
    // The lower left corner, 8 in from both edges, is a spot the card does not cover.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(8, window.height() - 8));
    EXPECT_TRUE(test::runUntil([this] { return panel() == nullptr; }));
}

TEST_F(AskPanelWindowTest, TheSettingsCardShowsReadingAndSmartAnswersWhereAModelCanRun) {
    QMetaObject::invokeMethod(shell(), "openSettings");
    QQuickItem* status = nullptr;
    // The single = is meant: each poll looks the item up again, stores it, and stops as soon as it
    // is not null.
    ASSERT_TRUE(test::runUntil([&] { return (status = find(app->root(), QStringLiteral("askReadingStatus"))); }));
    // Read without waiting, because SetUp() returned only after all 4 files had been read.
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
    // The one hit is the passage in lease.txt, so a held index still answers from what it has.
    EXPECT_EQ(test::await(ask->search(QStringLiteral("notice"))).inside.size(), 1);
}

// The Ask panel and the settings card over the real model service and runtime, with the tiny
// test model: made wide enough that a short answer takes a moment, so a second question meets
// the first one still being answered.
class AskPanelModelWindowTest : public AskPanelWindowTest {
protected:
    static void SetUpTestSuite() {
        // Written once for the whole suite, since the tests only read it. What they install or
        // damage are copies made from modelBytes().
        s_folder = new QTemporaryDir(test::sandboxRoot() + QStringLiteral("/tiny-model-XXXXXX"));
        s_model = s_folder->filePath(QStringLiteral("tiny.gguf"));
        test::TinyModelShape wide;
        wide.layers = 4;
        // The embedding has to divide evenly by the heads: 512 over 8 gives 64 for each. Larger
        // numbers here make an answer slower, and the test of two questions at once needs the
        // first still unfinished when the second is sent.
        wide.embedding = 512;
        wide.heads = 8;
        wide.feedForward = 1536;
        test::writeTinyModel(QFile::encodeName(s_model).toStdString(), wide);
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }

    // GoogleTest makes a new fixture object for each test, so each one starts with no model
    // installed.
    QTemporaryDir modelHome{test::sandboxRoot() + QStringLiteral("/model-home-XXXXXX")};
    // The same object that `model` owns, under its real type. It is valid from makeModel() until
    // TearDown() resets `model`.
    LlamaModelService* llama = nullptr;
    // The names TearDown() clears from Downloads. A test that writes a model there under another
    // name has to add it, or the file is still there when the next test looks for a downloaded
    // model.
    const QStringList dropped{QStringLiteral("answers.gguf"), QStringLiteral("cut.gguf"), QStringLiteral("noise.gguf")};

    std::unique_ptr<LanguageModel> makeModel() override {
        LlamaModelService::Options options;
        options.folder = modelHome.filePath(QStringLiteral("model"));
        options.downloads = downloads;
        auto made = std::make_unique<LlamaModelService>(std::move(options));
        // Awaited to its end, so the service has started before the context hands it to the
        // window.
        test::await(made->start());
        llama = made.get();
        return made;
    }
    void TearDown() override {
        for (const QString& name : dropped)
            QFile::remove(downloads + QLatin1Char('/') + name);
        // The model service's and runtime's own complaints about the damaged files the tests give it.
        qml.warnings.removeIf([](const QString& line) { return line.startsWith(QLatin1String("[Parvolan] [Model] ")); });
        // Comes last, since it destroys the model: `llama` must not be used after this call.
        AskPanelWindowTest::TearDown();
    }

    // Waits for the row to be both present and visible. Tests assert it once after opening the
    // settings, because the helpers below use what they find without checking it.
    QQuickItem* smartAnswers() {
        QQuickItem* smart = nullptr;
        test::runUntil([&] { return (smart = find(app->root(), QStringLiteral("smartAnswers"))) && smart->isVisible(); });
        return smart;
    }
    QString smartStatus() { return find(smartAnswers(), QStringLiteral("smartAnswersStatus"))->property("text").toString(); }
    bool smartChecked() { return find(smartAnswers(), QStringLiteral("smartAnswersSwitch"))->property("checked").toBool(); }
    // Returns as soon as the key is sent. Installing and removing take longer, so the caller waits
    // for the status text or a signal.
    void flipSmartAnswers() {
        // The card lies below the window's fold: the keyboard flips the switch where it is.
        find(smartAnswers(), QStringLiteral("smartAnswersSwitch"))->forceActiveFocus();
        key(Qt::Key_Space, Qt::NoModifier);
    }
    void writeDownload(const QString& name, const QByteArray& bytes) {
        QFile file(downloads + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed as the function returns, which flushes the bytes before a switch is
        // flipped and the service goes looking.
        file.write(bytes);
    }
    static QByteArray modelBytes() {
        QFile file(s_model);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString s_model;
};

TEST_F(AskPanelModelWindowTest, ADownloadedModelAnswersOneQuestionAtATimeUntilItIsRemoved) {
    writeDownload(QStringLiteral("answers.gguf"), modelBytes());
    QMetaObject::invokeMethod(shell(), "openSettings");
    ASSERT_TRUE(smartAnswers());
    // Kept to compare with the text after the removal, so this test does not depend on its
    // wording.
    const QString offText = smartStatus();
    EXPECT_FALSE(smartChecked());
    // No file has to be picked: a whole model lies in Downloads, and the service makes its own
    // copy of it. The checks below find both the copy and the download.
    flipSmartAnswers();
    ASSERT_TRUE(test::runUntil([this] { return smartStatus() == "On. Questions get a short answer from the files."; }, 30'000))
        << smartStatus().toStdString();
    EXPECT_TRUE(smartChecked());
    EXPECT_TRUE(QFileInfo(llama->modelPath()).isFile());
    EXPECT_TRUE(QFile::exists(downloads + QStringLiteral("/answers.gguf"))) << "the person's download stays theirs";

    int mostWaiting = 0;
    // The peak is recorded from the signal, since a poll could miss it: counts of 1, 2, 1, 0 leave
    // 2.
    QObject::connect(llama, &LlamaModelService::waitingChanged, [&] { mostWaiting = std::max(mostWaiting, llama->waiting()); });
    const QString question = QStringLiteral("what is the notice period?");
    QMetaObject::invokeMethod(shell(), "openAsk", Q_ARG(QVariant, QVariant(question)));
    ASSERT_TRUE(test::runUntil([this] { return panel() && panel()->isVisible(); }));
    ASSERT_TRUE(answered("lease.txt says: \"the notice period is two months\""));
    // The quoted passage is shown without waiting for the model. Only `brief` comes later, so the
    // answer is still marked as thinking here.
    EXPECT_TRUE(ofAnswer(0, "thinking").toBool());
    EXPECT_EQ(ofAnswer(0, "thinkingText").toString(), "Thinking");
    // The same question again while the model still writes the first answer: it waits its turn,
    // thinking too, and is answered after.
    bool bothThinking = false;
    // Remembered once seen, because both marks are gone by the time the briefs are in. Until the
    // second answer exists, ofAnswer(1, ...) reads as false.
    QObject::connect(conversation(), &VelkAskConversation::itemsChanged, [&] {
        bothThinking = bothThinking || (ofAnswer(0, "thinking").toBool() && ofAnswer(1, "thinking").toBool());
    });
    askInPanel("what is the notice period?");
    // Both replies quote the same sentence, so answered() could not tell the second from the
    // first. The two briefs can.
    ASSERT_TRUE(test::runUntil([this] {
        return !ofAnswer(1, "brief").toString().isEmpty() && !ofAnswer(0, "brief").toString().isEmpty();
    }, 120'000));
    EXPECT_TRUE(bothThinking);
    // Only two questions were sent, so a peak of 2 means that waiting() also counts the one being
    // written.
    EXPECT_EQ(mostWaiting, 2);

    // What the runtime writes for the prompt the lease's passage makes, word for word.
    ContentHit lease;
    lease.path = in("notes/lease.txt");
    lease.source = ContentSource::text;
    lease.snippet = QStringLiteral("the notice period is two months");
    const std::atomic<bool> going{false};
    // This holds only while generation is repeatable: the same prompt and token limit must give
    // the same text. It is trimmed because the conversation trims its brief too. `llama::` names
    // the namespace here, as a lookup before :: passes over the fixture's member of that name.
    const QString written = llama::LoadedModel::open(s_model)
                                ->generate(LlamaModelService::answerPrompt(question, {lease}, false),
                                           LlamaModelService::kAnswerTokens, going)
                                .text.trimmed();
    EXPECT_EQ(ofAnswer(0, "brief").toString(), written);
    EXPECT_EQ(ofAnswer(1, "brief").toString(), written);
    QQuickItem* shown = visible("askBriefText");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("text").toString(), written);
    // The settings are still open from the start of the test, and their switch is flipped again
    // once the panel has gone.
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return panel() == nullptr; }));

    // Removed: the switch is off, the copy is gone and questions get no short answer.
    flipSmartAnswers();
    ASSERT_TRUE(test::runUntil([&] { return smartStatus() == offText; }, 30'000));
    EXPECT_FALSE(smartChecked());
    // Waited for separately, so the test does not assume that the file is already gone when the
    // text changes.
    EXPECT_TRUE(test::runUntil([this] { return !QFileInfo::exists(llama->modelPath()); }));
    QMetaObject::invokeMethod(shell(), "openAsk", Q_ARG(QVariant, QVariant(question)));
    ASSERT_TRUE(test::runUntil([this] { return panel() && panel()->isVisible(); }));
    ASSERT_TRUE(answered("lease.txt says: \"the notice period is two months\""));
    // The reopened panel has a new conversation, so answer 0 is the one just given and not the
    // earlier one with a brief.
    EXPECT_FALSE(ofAnswer(0, "thinking").toBool());
    // Gives a brief that should not come the time to arrive before its absence is checked.
    test::runUntil([] { return false; }, 300);
    EXPECT_EQ(ofAnswer(0, "brief").toString(), "");
    EXPECT_FALSE(llama->loaded());
    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(test::runUntil([this] { return panel() == nullptr; }));
}

TEST_F(AskPanelModelWindowTest, ATruncatedOrCorruptModelFileIsRefusedWithTheFailureShown) {
    const QByteArray whole = modelBytes();
    // The start of the file is intact and the rest is missing, like a download that broke off.
    writeDownload(QStringLiteral("cut.gguf"), whole.left(whole.size() / 2));
    QByteArray corrupt = whole;
    // A GGUF file opens with 4 bytes of magic and 4 of version, followed by two 8-byte counts, of
    // tensors and of metadata entries. Bytes 8 to 23 are those counts, so the file keeps its size
    // and still looks like a model by its first bytes, but its counts are impossible.
    corrupt.replace(8, 16, QByteArray(16, '\xff'));
    writeDownload(QStringLiteral("noise.gguf"), corrupt);
    QMetaObject::invokeMethod(shell(), "openSettings");
    ASSERT_TRUE(smartAnswers());
    auto* settings = find(app->root(), QStringLiteral("askSettingsCard"))->property("settings").value<VelkAskSettings*>();
    ASSERT_TRUE(settings);

    // Neither download is a whole model: none is taken, and the person is asked to pick a file.
    QSignalSpy picking(settings, &VelkAskSettings::pickWanted);
    // The spy is listening before the flip, so the signal cannot be missed.
    flipSmartAnswers();
    ASSERT_TRUE(test::runUntil([&] { return picking.count() == 1; }, 10'000));
    EXPECT_EQ(llama->state().step, ModelStep::off);
    EXPECT_FALSE(smartChecked());

    // Picked anyway, each is refused with the failure, and nothing is kept.
    for (const char* name : {"cut.gguf", "noise.gguf"}) {
        // A new list for each file. After cut.gguf the state is already failed, so asking state()
        // would pass for noise.gguf before anything had happened; the list holds only steps
        // reported since this pick.
        QList<ModelStep> steps;
        QMetaObject::Connection watching = QObject::connect(llama, &LanguageModel::stateChanged, [&] { steps << llama->state().step; });
        settings->installPicked(QUrl::fromLocalFile(downloads + QLatin1Char('/') + QLatin1String(name)).toString());
        ASSERT_TRUE(test::runUntil([&] { return !steps.isEmpty() && steps.last() == ModelStep::failed; }, 30'000)) << name;
        // The connected lambda refers to `steps`, which ends with this round of the loop.
        QObject::disconnect(watching);
        EXPECT_TRUE(test::runUntil([this] { return smartStatus() == "Could not get it. Try again on Wi-Fi."; })) << name;
        EXPECT_FALSE(smartChecked()) << name;
        // The list is also empty when the folder was never made.
        EXPECT_TRUE(QDir(modelHome.filePath(QStringLiteral("model"))).entryList(QDir::Files).isEmpty()) << name;
    }
}

} // namespace
