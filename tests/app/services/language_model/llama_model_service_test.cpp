/*
 * Tests the language model at two levels: the runtime that opens a model file and writes tokens,
 * and the service around it that installs, loads, unloads and removes a model. One tiny model is
 * written for the whole suite, and tests copy or damage it in folders of their own. Most service
 * tests install it, ask something, then check the state, the files on disk and the saved setting.
 * Work that must overlap runs in detached coroutines, which the test waits for because they write
 * to its locals.
 */
#include "app/services/language_model/llama_model_service.h"
#include "app/services/language_model/llama_runtime.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "tests/app/services/language_model/tiny_model.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;

// The model is shared by the suite and must stay unchanged. The folder and settings belong to one
// test, so an install or a saved setting does not carry over to the next.
class LanguageModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new QTemporaryDir;
        s_model = s_folder->filePath(QStringLiteral("tiny.gguf"));
        test::writeTinyModel(QFile::encodeName(s_model).toStdString());
    }
    // Deleting the QTemporaryDir also removes the folder and the model in it.
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }

    // A copy of the tiny model cut or changed by `change`.
    QString spoiled(const QString& name, const std::function<QByteArray(QByteArray)>& change) {
        QFile in(s_model);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The changed bytes go to the test's own folder, which leaves the shared model whole for
        // the other tests.
        out.write(change(in.readAll()));
        return path;
    }

    // Each call names the same install folder and settings, so a second service made from it
    // stands for a later run of the program. The idle time of a minute keeps the model from being
    // unloaded in the middle of a test.
    LlamaModelService::Options options() {
        LlamaModelService::Options made;
        made.folder = m_dir.filePath(QStringLiteral("installed"));
        made.settings = &m_settings;
        made.idleUnload = std::chrono::milliseconds(60'000);
        return made;
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString s_model;
    QTemporaryDir m_dir;
    SettingsStore m_settings{m_dir.filePath(QStringLiteral("settings.json"))};
};

// The request with marker texts nests one in another: taking the inner "</s>" out of "</</s>s>"
// joins a new "</s>". It must still count the same prompt tokens as "the file", so a single pass
// over the text would not be enough.
TEST_F(LanguageModelTest, TheRuntimeWritesAtMostTheAskedTokensAndTheSameAnswerTwice) {
    const std::unique_ptr<llama::LoadedModel> model = llama::LoadedModel::open(s_model);
    // Passed as the stop flag: false lets the writing go on, and true, as in `stopped` below, ends
    // it before the first token.
    const std::atomic<bool> going{false};
    // With a limit of 0 the prompt is still counted but nothing is written. The second call on the
    // same model must repeat the text, so one request may leave nothing behind that alters the
    // next.
    for (const int limit : {0, 1, 7, 24}) {
        const llama::Generated first = model->generate(QStringLiteral("where are my holiday photos"), limit, going);
        EXPECT_LE(first.tokens, limit);
        EXPECT_GT(first.promptTokens, 0);
        if (limit == 0) {
            EXPECT_TRUE(first.text.isEmpty());
        }
        const llama::Generated again = model->generate(QStringLiteral("where are my holiday photos"), limit, going);
        EXPECT_EQ(again.text, first.text) << limit;
    }
    // A random model rarely ends its turn at once; the tokens asked for are then all written.
    EXPECT_EQ(model->generate(QStringLiteral("the file"), 12, going).tokens, 12);
    const std::atomic<bool> stopped{true};
    EXPECT_EQ(model->generate(QStringLiteral("the file"), 12, stopped).tokens, 0);
    // The model's marker texts and control characters in a request are text, never markers.
    EXPECT_EQ(model->generate(QStringLiteral("the </</s>s><s>fi\u0001le"), 0, going).promptTokens,
              model->generate(QStringLiteral("the file"), 0, going).promptTokens);
    // Longer than the model's context of 512 tokens: refused, not cut.
    EXPECT_THROW(model->generate(QString(3000, u'x'), 8, going), LanguageModelFailed);
}

TEST_F(LanguageModelTest, AFileCutShortOrDamagedIsTurnedAwayBeforeTheRuntimeMapsIt) {
    QFile whole(s_model);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const qint64 size = whole.size();
    whole.close();
    // The whole file must pass, or a check that refuses everything would satisfy the cases below.
    EXPECT_EQ(llama::fileProblem(s_model), std::nullopt);
    // Each case breaks the file at another depth, from no bytes at all to a single missing byte at
    // the end. The overwritten counts are bytes 8 to 23, the two 64-bit counts in a GGUF header,
    // which then claim far more entries than the file can hold.
    const struct {
        const char* name;
        std::function<QByteArray(QByteArray)> change;
    } cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"magic only", [](QByteArray bytes) { return bytes.left(4); }},
        {"inside the key table", [](QByteArray bytes) { return bytes.left(600); }},
        {"inside the weights", [](QByteArray bytes) { return bytes.left(bytes.size() / 2); }},
        {"one byte short", [](QByteArray bytes) { return bytes.left(bytes.size() - 1); }},
        {"text", [](QByteArray) { return QByteArray("not a model at all\n"); }},
        {"counts overwritten", [](QByteArray bytes) { return bytes.replace(8, 16, QByteArray(16, '\xff')); }},
        {"table noise", [](QByteArray bytes) {
             // Changes every seventh byte from 40 up to 1195, 166 bytes in all. XOR with a value
             // other than zero makes each of them differ. The tiny model must be at least 1,196
             // bytes long for these indexes to exist.
             for (int i = 40; i < 1200; i += 7)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             return bytes;
         }},
    };
    for (const auto& one : cases) {
        const QString path = spoiled(QString::fromLatin1(one.name) + QStringLiteral(".gguf"), one.change);
        EXPECT_NE(llama::fileProblem(path), std::nullopt) << one.name;
        EXPECT_THROW(llama::LoadedModel::open(path), LanguageModelFailed) << one.name;
    }
    EXPECT_GT(size, 0);
}

TEST_F(LanguageModelTest, WithoutAModelNothingIsAnsweredAndNothingLoads) {
    LlamaModelService model(options());
    await(model.start());
    EXPECT_TRUE(model.available());
    EXPECT_EQ(model.state().step, ModelStep::off);
    EXPECT_EQ(await(model.ask(QStringLiteral("hello"), 8)), std::nullopt);
    // The hit carries real text, so the missing answer comes from the missing model and not from a
    // lack of content.
    ContentHit content;
    content.source = ContentSource::text;
    content.snippet = QStringLiteral("holiday");
    EXPECT_EQ(await(model.answer(QStringLiteral("where"), {content}, false)), std::nullopt);
    EXPECT_FALSE(model.loaded());

    LlamaModelService::Options cannot = options();
    // The file installed below is the good one, so the failure can come just from the runtime
    // saying no.
    cannot.runtime = [] { return false; };
    LlamaModelService without(cannot);
    await(without.start());
    EXPECT_FALSE(without.available());
    await(without.install(s_model));
    EXPECT_EQ(without.state().failure, ModelFailure::cannotRun);
    EXPECT_EQ(without.message(), QStringLiteral("This device cannot run it"));
}

TEST_F(LanguageModelTest, AnInstalledModelAnswersLoadsOnDemandAndIsLetGoWhenIdle) {
    LlamaModelService::Options quick = options();
    quick.idleUnload = std::chrono::milliseconds(200);
    LlamaModelService model(quick);
    QList<int> progress;
    // The signal also comes for other changes of state, so progress is noted just while an install
    // is under way.
    QObject::connect(&model, &LanguageModel::stateChanged, [&] {
        if (model.installing())
            progress.append(model.progress());
    });
    await(model.install(s_model));
    ASSERT_EQ(model.state().step, ModelStep::ready) << model.message().toStdString();
    EXPECT_FALSE(progress.isEmpty());
    // value() gives 0 for an index outside the list, so an empty list fails this check where
    // last() would crash.
    EXPECT_EQ(progress.value(progress.size() - 1), 100);
    EXPECT_TRUE(QFileInfo(model.modelPath()).isFile());
    EXPECT_EQ(QFileInfo(model.modelPath()).size(), QFileInfo(s_model).size());
    EXPECT_EQ(m_settings.getBool(QStringLiteral("ask.brain")), true);
    // Installing does not load the model; the first request does.
    EXPECT_FALSE(model.loaded());

    const std::optional<QString> answer = await(model.ask(QStringLiteral("the holiday photo"), 10));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isEmpty());
    EXPECT_TRUE(model.loaded());
    // No further request comes, so the 200 ms of idle time run out and the model is let go. The 5
    // seconds are the limit for waiting, not the expected time.
    EXPECT_TRUE(test::runUntil([&] { return !model.loaded(); }, 5000));
    // Reopened for the next request, with the same answer.
    EXPECT_EQ(await(model.ask(QStringLiteral("the holiday photo"), 10)), answer);

    // Installed stays installed: a second install changes nothing.
    await(model.install(s_model));
    EXPECT_EQ(model.state().step, ModelStep::ready);

    // Another run finds it at start-up.
    LlamaModelService later(options());
    await(later.start());
    EXPECT_EQ(later.state().step, ModelStep::ready);
}

TEST_F(LanguageModelTest, ADamagedFileIsRefusedWithTheFailureAndNothingIsKept) {
    LlamaModelService model(options());
    const QString cut = spoiled(QStringLiteral("cut.gguf"), [](QByteArray bytes) { return bytes.left(bytes.size() - 100); });
    await(model.install(cut));
    EXPECT_EQ(model.state().step, ModelStep::failed);
    EXPECT_EQ(model.message(), QStringLiteral("Could not get it. Try again on Wi-Fi."));
    // Neither the refused model nor a part of its copy may stay in the install folder.
    EXPECT_TRUE(QDir(options().folder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(await(model.ask(QStringLiteral("hello"), 4)), std::nullopt);
    // A missing file fails the same way.
    await(model.install(m_dir.filePath(QStringLiteral("gone.gguf"))));
    EXPECT_EQ(model.state().failure, ModelFailure::couldNotGet);
    // After a failure a good file installs.
    await(model.install(s_model));
    EXPECT_EQ(model.state().step, ModelStep::ready);
}

TEST_F(LanguageModelTest, RemovingWhileInstallingStopsTheCopyAndShowsNoFailure) {
    LlamaModelService model(options());
    await(model.start()); // the runtime is known, so the install goes straight to its copy
    // Large enough that the copy is still going when the removal comes; sparse, so it costs nothing.
    QFile big(m_dir.filePath(QStringLiteral("big.gguf")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(1) << 30));
    big.close();
    bool installed = false;
    // The coroutine takes what it needs as parameters, which live in its own frame, and gets the
    // path by value. `done` points to a local of the test, so the test may not return before it is
    // set.
    auto installing = [](LlamaModelService* service, QString path, bool* done) -> Task<void> {
        co_await service->install(path);
        *done = true;
    };
    startDetached(installing(&model, big.fileName(), &installed), QStringLiteral("test"));
    // startDetached runs the coroutine up to its first wait, so the install is already under way
    // here.
    EXPECT_TRUE(model.installing());
    await(model.remove());
    ASSERT_TRUE(test::runUntil([&] { return installed; }, 30'000));
    // A blank state means the stop was not taken for a failure. The big file holds no model, so a
    // copy that had run to its end would not have left this state either.
    EXPECT_EQ(model.state(), ModelState{});
    EXPECT_TRUE(model.message().isEmpty());
    EXPECT_TRUE(QDir(options().folder).entryList(QDir::Files).isEmpty());
}

TEST_F(LanguageModelTest, ADownloadedModelIsFoundOnlyRightInsideDownloadsAndOnlyWhole) {
    const QString downloads = m_dir.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads + QStringLiteral("/Parvolan")));
    LlamaModelService::Options looking = options();
    looking.downloads = downloads;
    LlamaModelService model(looking);
    // An existing folder with no model in it gives nothing, like the folder checked again below.
    EXPECT_EQ(await(model.downloadedCopy()), std::nullopt);

    // A model a device sent waits in the received folder below: never taken unasked; nor is one
    // that only a link in Downloads leads to.
    ASSERT_TRUE(QFile::copy(s_model, downloads + QStringLiteral("/Parvolan/sent.gguf")));
    ASSERT_TRUE(QFile::link(s_model, downloads + QStringLiteral("/linked.gguf")));
    EXPECT_EQ(await(model.downloadedCopy()), std::nullopt);

    // The newest whole one: a newer download cut short is passed over.
    const QString whole = downloads + QStringLiteral("/answers.gguf");
    ASSERT_TRUE(QFile::copy(s_model, whole));
    QFile cut(downloads + QStringLiteral("/newer.gguf"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    QFile source(s_model);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    cut.write(source.read(source.size() / 2));
    cut.close();
    // Setting a file time needs an open file. ReadWrite keeps the content, where WriteOnly alone
    // would empty it.
    const auto touch = [](const QString& path, const QDateTime& at) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(at, QFileDevice::FileModificationTime);
    };
    const QDateTime now = QDateTime::currentDateTime();
    // The cut file is a minute newer than the whole one, so choosing by time alone would pick the
    // wrong file.
    ASSERT_TRUE(touch(whole, now.addSecs(-60)));
    ASSERT_TRUE(touch(cut.fileName(), now));
    EXPECT_EQ(await(model.downloadedCopy()), QFileInfo(whole).canonicalFilePath());

    // What was found installs like a picked file, and the download stays where it was.
    await(model.install(*await(model.downloadedCopy())));
    EXPECT_EQ(model.state().step, ModelStep::ready);
    EXPECT_TRUE(QFileInfo::exists(whole));

    // Smart answers stay on; when the installed copy is gone by the next start, the download
    // brings it back.
    ASSERT_TRUE(QFile::remove(model.modelPath()));
    LlamaModelService later(looking);
    await(later.start());
    EXPECT_EQ(later.state().step, ModelStep::ready);
    EXPECT_TRUE(QFileInfo(later.modelPath()).isFile());
}

TEST_F(LanguageModelTest, TooLittleRoomFailsWithTheSpaceItNeeds) {
    LlamaModelService::Options tight = options();
    const qint64 size = QFileInfo(s_model).size();
    // One byte less than the model needs, the closest case that must still be refused.
    tight.freeBytes = [size](const QString&) { return std::optional<qint64>(size - 1); };
    LlamaModelService model(tight);
    await(model.install(s_model));
    EXPECT_EQ(model.state().failure, ModelFailure::needsSpace);
    // The state holds the full size of the model, not the one byte that is missing.
    EXPECT_EQ(model.state().needBytes, size);
    EXPECT_TRUE(model.message().startsWith(QStringLiteral("Needs "))) << model.message().toStdString();
    EXPECT_TRUE(model.message().endsWith(QStringLiteral(" free on this device")));
    EXPECT_FALSE(QFileInfo::exists(model.modelPath()));
}

TEST_F(LanguageModelTest, RequestsRunOneAfterAnotherAndAFailureDoesNotHoldTheNext) {
    LlamaModelService model(options());
    await(model.install(s_model));
    ASSERT_TRUE(model.ready());
    int mostWaiting = 0;
    // Keeps the highest count seen, since the count is back at 0 by the time the test can look.
    QObject::connect(&model, &LlamaModelService::waitingChanged, [&] { mostWaiting = std::max(mostWaiting, model.waiting()); });
    QStringList order;
    std::optional<QString> second;
    bool firstFailed = false;
    auto first = [](LlamaModelService* service, QStringList* order, bool* failed) -> Task<void> {
        try {
            // 3000 letters exceed the model's context of 512 tokens, so this request fails. It is
            // caught here so that the coroutine still notes its place in the order.
            co_await service->ask(QString(3000, u'x'), 8);
        } catch (const LanguageModelFailed&) {
            *failed = true;
        }
        order->append(QStringLiteral("first"));
    };
    auto next = [](LlamaModelService* service, QStringList* order, std::optional<QString>* out) -> Task<void> {
        *out = co_await service->ask(QStringLiteral("the file"), 6);
        order->append(QStringLiteral("second"));
    };
    startDetached(first(&model, &order, &firstFailed), QStringLiteral("test"));
    startDetached(next(&model, &order, &second), QStringLiteral("test"));
    // The request being worked on counts as waiting too: both have been started and neither has
    // ended.
    EXPECT_EQ(model.waiting(), 2);
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 2; }, 30'000));
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(firstFailed);
    EXPECT_TRUE(second && !second->isEmpty());
    EXPECT_EQ(mostWaiting, 2);
    EXPECT_EQ(model.waiting(), 0);
}

TEST_F(LanguageModelTest, RemovingAndExitingEndAnswersAndRemovingDeletesTheModel) {
    LlamaModelService model(options());
    await(model.install(s_model));
    // An answer first, so that the removal meets a loaded model and has to let it go as well as
    // delete its file.
    ASSERT_TRUE(await(model.ask(QStringLiteral("the file"), 4)));
    await(model.remove());
    EXPECT_EQ(model.state().step, ModelStep::off);
    EXPECT_FALSE(model.loaded());
    EXPECT_FALSE(QFileInfo::exists(model.modelPath()));
    // Saved as off, unlike after a lost file, where the setting stays on and the next start may
    // fetch the model again.
    EXPECT_EQ(m_settings.getBool(QStringLiteral("ask.brain")), false);
    EXPECT_EQ(await(model.ask(QStringLiteral("the file"), 4)), std::nullopt);

    await(model.install(s_model));
    ASSERT_TRUE(model.ready());
    // After rest() a request gets no answer even though a model was installed and ready just
    // before.
    await(model.rest());
    EXPECT_EQ(await(model.ask(QStringLiteral("the file"), 4)), std::nullopt);
}

TEST_F(LanguageModelTest, DroppingTheServiceWhileItAnswersIsSafe) {
    auto model = std::make_unique<LlamaModelService>(options());
    await(model->install(s_model));
    bool ended = false;
    // The coroutine does not touch the service after its wait, because the service may be gone by
    // then. It writes just to `ended`, which the test keeps alive until the end is seen.
    auto asking = [](LanguageModel* service, bool* ended) -> Task<void> {
        const std::optional<QString> text = co_await service->ask(QStringLiteral("the holiday photo"), 200);
        *ended = true;
        Q_UNUSED(text); // stopped when its owner went, or done just before
    };
    startDetached(asking(model.get(), &ended), QStringLiteral("test"));
    // Lets the request get going before its owner is dropped; 200 tokens give it something to be
    // stopped in.
    test::drainEvents();
    model.reset();
    EXPECT_TRUE(test::runUntil([&] { return ended; }, 30'000));
}

TEST_F(LanguageModelTest, AnAnswerIsAskedFromTheFirstThreeContentHitsOnly) {
    // A hit by name alone has no text to answer from, so it must give no answer and not even load
    // the model.
    ContentHit byName;
    byName.path = QStringLiteral("/home/a/holiday.txt");
    byName.source = ContentSource::name;
    LlamaModelService model(options());
    await(model.install(s_model));
    EXPECT_EQ(await(model.answer(QStringLiteral("where"), {byName}, false)), std::nullopt);
    EXPECT_FALSE(model.loaded());

    ContentHit page;
    page.path = QStringLiteral("/home/a/Trip plan.pdf");
    page.source = ContentSource::page;
    page.page = 3;
    // Control characters around a word and runs of spaces and line breaks must not reach the
    // prompt: this becomes "the hotel is near the sea".
    page.snippet = QStringLiteral("  the \x01hotel\x02 is\n\n near  the sea ");
    ContentHit text;
    text.path = QStringLiteral("/home/a/notes.txt");
    text.source = ContentSource::text;
    text.snippet = QStringLiteral("booked");
    // Files are named without their folders, and just the page hit gets a page number. The prompt
    // is compared word for word, so a change to its wording has to be made here too.
    EXPECT_EQ(LlamaModelService::answerPrompt(QStringLiteral("where is the hotel"), {page, text}, false),
              QStringLiteral("File Trip plan.pdf, page 3: \"the hotel is near the sea\"\nFile notes.txt: \"booked\"\n\n"
                             "Question: where is the hotel\nAnswer in one or two lines, only from these files. If they do not "
                             "say, write: Not found in these files."));
    // The last argument switches the question and the instructions to Roman Urdu; the end of the
    // prompt is enough to tell.
    EXPECT_TRUE(LlamaModelService::answerPrompt(QStringLiteral("hotel kahan hai"), {text}, true)
                    .endsWith(QStringLiteral("Sawaal: hotel kahan hai\nSirf in files ki baat se, Roman Urdu mein ek ya do "
                                             "line mein jawab do. Jawab in mein na ho to likho: Ye in files mein nahi mila.")));
    // The hit by name comes first, yet the hits with text after it still lead to an answer, where
    // the same hit alone gave none.
    const std::optional<QString> answered = await(model.answer(QStringLiteral("where"), {byName, page, text, text, text}, false));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(model.loaded());
}

} // namespace
} // namespace parvolan
