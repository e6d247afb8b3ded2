/*
 * Installs one model file into the app's own folder and answers prompts with it. Calls start on
 * the event loop and work on a shared State; copying, opening, generating and freeing the model go
 * to a pool of one thread, so they follow one another. Each coroutine that outlives a wait holds
 * the State rather than the service, and looks again after the wait, because a removal or the
 * program's exit may have come in between. Requests also take turns in a queue, and the model
 * stays loaded between them until the idle timer lets it go.
 */
#include "app/services/language_model/llama_model_service.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/serial_queue.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/language_model/llama_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <utility>

namespace parvolan {
namespace {

const QString modelTag = QStringLiteral("Model");
const QString brainKey = QStringLiteral("ask.brain");
const QString modelFileName = QStringLiteral("model.gguf");
constexpr qint64 copyChunk = 8 * 1024 * 1024;

enum class InstallEnd { done, cancelled, needsSpace, failed };
// Starts out as failed, so an install whose worker throws before giving a result is reported as a
// failure.
struct Installed {
    InstallEnd end = InstallEnd::failed;
    qint64 needBytes = 0;
};

// Nothing when the volume cannot be read; the install then goes ahead without a space check.
std::optional<qint64> fileSystemFree(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return std::nullopt;
    return storage.bytesAvailable();
}

// Copies `from` to `part` in chunks, telling how far it is and stopping when asked. False when the
// copy could not be made or was stopped; the part is then removed.
bool copyInChunks(const QString& from, const QString& part, const std::atomic<bool>& cancelled,
                  const std::function<void(int)>& progress) {
    // The part file is left in place on failure here; the scope guard in `install` is what removes
    // it.
    QFile in(from);
    QFile out(part);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Narrowed while the file is still empty, before any of the model is written to it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 size = in.size();
    qint64 copied = 0;
    // Starts below 0 so that 0 percent is told too. Only a changed percentage is passed on: with a
    // 2 GiB file the first two 8 MiB chunks both give 0, told once, and the third gives 1.
    int told = -1;
    QByteArray buffer;
    while (!in.atEnd()) {
        if (cancelled)
            return false;
        buffer = in.read(copyChunk);
        // An empty read before the end means the read failed, and a short write means the disk did
        // not take the whole chunk.
        if (buffer.isEmpty() || out.write(buffer) != buffer.size())
            return false;
        copied += buffer.size();
        const int now = size > 0 ? static_cast<int>(copied * 100 / size) : 100;
        if (now != told)
            progress(told = now);
    }
    // The bytes are forced to disk before success is reported, since the caller then renames the
    // part to the name that counts as installed.
    return in.error() == QFileDevice::NoError && out.flush() && ::fsync(out.handle()) == 0;
}

// The newest whole model file right inside `downloads`. A name counts only when its real path
// lies directly in the folder's real path: a link that leads elsewhere is not the person's
// download, and received files wait in a folder below, where nothing is taken unasked.
std::optional<QString> newestModelIn(const QString& downloads) {
    // Resolved first, so that the comparison below sets one real path against another even when
    // the folder itself is reached by a link.
    const std::optional<QString> folder = paths::realPath(downloads);
    if (!folder)
        return std::nullopt;
    // Sorted by time with the newest first, so the first file that passes the checks is the
    // answer.
    const QFileInfoList found = QDir(*folder).entryInfoList({QStringLiteral("*.gguf")}, QDir::Files, QDir::Time);
    for (const QFileInfo& file : found) {
        const std::optional<QString> real = paths::realPath(file.filePath());
        if (!real || paths::parentOf(*real) != *folder)
            continue;
        // A broken or half-downloaded file is skipped with a log line, so it does not hide an
        // older whole one.
        if (const std::optional<QString> problem = llama::fileProblem(*real)) {
            LoggingService::info(QStringLiteral("A downloaded model file was passed over: ") + *problem, modelTag);
            continue;
        }
        return real;
    }
    return std::nullopt;
}

} // namespace

// Everything that must outlive the service while work is under way. Its fields are read and
// changed on the event loop; jobs for the pool capture copies or shared pointers of what they
// need.
struct LlamaModelService::State {
    Options options;
    QPointer<LlamaModelService> owner;
    // Whether the runtime starts here; found out once, in a worker, since it loads libraries.
    std::optional<bool> available;
    ModelState model;
    // Set by `rest` and not cleared again: from then on installs and requests are turned away.
    bool resting = false;
    // The stop flag of the current install. The pointer also identifies it: an install that finds
    // another pointer here, or none, has been replaced or removed.
    std::shared_ptr<std::atomic<bool>> installCancelled;
    // The opened model; a running request holds it too, so letting it go here never frees it
    // under the request.
    std::shared_ptr<llama::LoadedModel> loaded;
    // The stop flag of the generation running now.
    std::shared_ptr<std::atomic<bool>> running;
    SerialQueue queue;
    // Counts requests from the moment they queue until they end, so the running one is included.
    int waiting = 0;
    // The model's own thread: a long answer never holds a thread the disk work needs.
    QThreadPool pool;
    QTimer idle;

    QString modelPath() const { return options.folder + u'/' + modelFileName; }

    // Every change of the model's state goes through here. An equal state sends no signal, and the
    // new one is stored before the signal so that listeners read it.
    void set(const ModelState& next) {
        if (next == model)
            return;
        model = next;
        if (owner)
            emit owner->stateChanged();
    }

    void countWaiting(int change) {
        waiting += change;
        if (owner)
            emit owner->waitingChanged();
    }

    // Saving is not waited for, and a failure is only logged. Without a settings store nothing is
    // remembered.
    void remember(bool on) {
        if (options.settings)
            startDetached(writeSetting(options.settings, on), modelTag);
    }

    static Task<void> writeSetting(SettingsStore* settings, bool on) {
        Task<bool> writing = settings->setBool(brainKey, on);
        const bool written = co_await std::move(writing);
        if (!written)
            LoggingService::warning(QStringLiteral("Whether smart answers are on was not saved"), modelTag);
    }

    // Lets the model go, in its own thread: a large model takes a moment to unmap.
    void unload() {
        idle.stop();
        // Emptied at once on the event loop, so the next request knows it must open the file
        // again. As the pool has one thread, that opening comes after the freeing queued here.
        std::shared_ptr<llama::LoadedModel> gone = std::exchange(loaded, nullptr);
        if (!gone)
            return;
        pool.start([gone = std::move(gone)]() mutable { gone.reset(); });
    }
};

// Fills in defaults for the folder, the space check and the runtime before the options move into
// the State; afterwards they must be read from there, as the idle interval is.
LlamaModelService::LlamaModelService(Options options, QObject* parent)
    : LanguageModel(parent)
    , m_state(std::make_shared<State>()) {
    if (options.folder.isEmpty())
        options.folder = defaultFolder();
    if (!options.freeBytes)
        options.freeBytes = fileSystemFree;
    if (!options.runtime)
        options.runtime = [] { return llama::start(); };
    m_state->options = std::move(options);
    m_state->owner = this;
    m_state->pool.setMaxThreadCount(1);
    // A thread kept for the whole run: the model's memory stays with the thread that made it.
    m_state->pool.setExpiryTimeout(-1);
    m_state->idle.setSingleShot(true);
    m_state->idle.setInterval(m_state->options.idleUnload);
    // The State owns the timer, so a shared pointer in the timer's handler would keep the State
    // alive for as long as the service is connected.
    const std::weak_ptr<State> weak = m_state;
    connect(&m_state->idle, &QTimer::timeout, this, [weak] {
        // While a request runs or waits the model stays; the end of that request starts the timer
        // again.
        if (const std::shared_ptr<State> state = weak.lock(); state && !state->queue.busy())
            state->unload();
    });
}

LlamaModelService::~LlamaModelService() {
    // Cleared first so that work still finishing sends no signal through a service being
    // destroyed. The flags then ask a copy or a generation to stop early; their coroutines end on
    // the State they hold.
    m_state->owner = nullptr;
    if (m_state->installCancelled)
        *m_state->installCancelled = true;
    if (m_state->running)
        *m_state->running = true;
}

QString LlamaModelService::defaultFolder() {
    return ConfigService::applicationSupportPath() + QStringLiteral("/model");
}

// The first answer is kept for the whole run, a refusal included. Two callers may both be waiting
// for the worker, so the value is checked again after the wait: the first to return stores it and
// signals once.
Task<bool> LlamaModelService::runtimeStarts(std::shared_ptr<State> state) {
    if (!state->available) {
        auto starting = [runtime = state->options.runtime] { return runtime(); };
        Task<bool> started = inWorker(std::move(starting), &state->pool);
        const bool starts = co_await std::move(started);
        if (!state->available) {
            state->available = starts;
            if (state->owner)
                emit state->owner->stateChanged();
        }
    }
    co_return *state->available;
}

Task<void> LlamaModelService::start() {
    // Kept in the coroutine's own frame: after a wait the service may be gone, so what follows
    // uses `state` and not `this`.
    const std::shared_ptr<State> state = m_state;
    const bool starts = co_await runtimeStarts(state);
    // A setting that was never saved counts as off.
    if (!starts || !state->options.settings || !state->options.settings->getBool(brainKey).value_or(false))
        co_return;
    const QString path = state->modelPath();
    auto look = [path] { return QFileInfo(path).isFile(); };
    const bool present = co_await inWorker(std::move(look));
    // An install may have begun while the disk was being read; its step then stands.
    if (state->model.step != ModelStep::off)
        co_return;
    // The file being there is enough to be ready; it is opened by the first request.
    if (present) {
        state->set({ModelStep::ready});
        co_return;
    }
    // Smart answers were on but the installed copy went: one the person downloaded brings them back.
    if (!state->owner)
        co_return;
    Task<std::optional<QString>> looking = state->owner->downloadedCopy();
    const std::optional<QString> found = co_await std::move(looking);
    // Checked again because the search ran in a worker: the service may have gone or another
    // install begun meanwhile.
    if (found && state->owner && state->model.step == ModelStep::off) {
        Task<void> installing = state->owner->install(*found);
        co_await std::move(installing);
    }
}

bool LlamaModelService::available() const {
    return m_state->available.value_or(false);
}

ModelState LlamaModelService::state() const {
    return m_state->model;
}

int LlamaModelService::waiting() const {
    return m_state->waiting;
}

bool LlamaModelService::loaded() const {
    return m_state->loaded != nullptr;
}

QString LlamaModelService::modelPath() const {
    return m_state->modelPath();
}

Task<void> LlamaModelService::install(QString path) {
    const std::shared_ptr<State> state = m_state;
    // A ready model has to be removed before another is installed, while a failed install may
    // simply be tried again.
    if (state->model.step == ModelStep::getting || state->model.step == ModelStep::ready || state->resting)
        co_return;
    // Set before the first wait, so a second call made meanwhile is turned away by the check
    // above.
    state->set({ModelStep::getting});
    const bool starts = co_await runtimeStarts(state);
    if (!starts) {
        state->set({ModelStep::failed, 0, ModelFailure::cannotRun});
        co_return;
    }
    if (state->model.step != ModelStep::getting)
        co_return; // removed meanwhile
    // Saved before the copy is made, so if the program ends halfway, the next start looks for a
    // downloaded model.
    state->remember(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    state->installCancelled = cancelled;
    const std::weak_ptr<State> weak = state;
    // Told from the copying thread; shown on the event loop while the install is still the
    // one running.
    auto progress = [weak, cancelled](int percent) {
        // Posted to the event loop, so a percentage can arrive late. The checks drop it once the
        // install was cancelled or has ended; otherwise it would turn a finished install back to
        // getting.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak, cancelled, percent] {
            const std::shared_ptr<State> state = weak.lock();
            if (state && !*cancelled && state->model.step == ModelStep::getting)
                state->set({ModelStep::getting, percent});
        });
    };
    // Runs in the pool, so it captures values and the shared flag, and touches neither the State
    // nor the service.
    auto work = [from = path, folder = state->options.folder, target = state->modelPath(), cancelled, progress,
                 freeBytes = state->options.freeBytes]() -> Installed {
        if (!QDir().mkpath(folder))
            return {InstallEnd::failed};
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const qint64 size = QFileInfo(from).size();
        // Only a known shortage stops the install: a 4 GB file with 3 GB free ends as needing 4
        // GB, while exactly 4 GB free is accepted.
        if (const std::optional<qint64> free = freeBytes(folder); free && *free < size)
            return {InstallEnd::needsSpace, size};
        // The copy is checked, not the picked file: what is kept is exactly what was checked.
        const QString part = target + QStringLiteral(".part");
        // Runs on every way out. After a successful rename no file has the part's name any more,
        // so it then removes nothing.
        const auto removePart = qScopeGuard([part] { QFile::remove(part); });
        // The copy returns false both when stopped and when it broke; the flag tells the two
        // apart.
        if (!copyInChunks(from, part, *cancelled, progress))
            return {*cancelled ? InstallEnd::cancelled : InstallEnd::failed};
        try {
            // Opened once here so that a file the runtime refuses is never kept as installed.
            llama::LoadedModel::open(part).reset();
        } catch (const LanguageModelFailed& error) {
            LoggingService::warning(QStringLiteral("The picked file is not a model this program runs"), modelTag, LogError(error));
            return {InstallEnd::failed};
        }
        if (*cancelled)
            return {InstallEnd::cancelled};
        // `QFile::rename` does not overwrite, so an older file has to go first. The part lies in
        // the same folder as its target, which spares a second copy.
        QFile::remove(target);
        if (!QFile::rename(part, target))
            return {InstallEnd::failed};
        return {InstallEnd::done};
    };
    Task<Installed> copying = inWorker(std::move(work), &state->pool);
    Installed installed;
    try {
        installed = co_await std::move(copying);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("The model was not installed"), modelTag, LogError(error));
    }
    // The pointer is compared as well as the flag, so an older install cannot write its result
    // over that of a newer one.
    if (*cancelled || state->installCancelled != cancelled)
        co_return; // removed meanwhile: the state is what removing set
    state->installCancelled.reset();
    switch (installed.end) {
    case InstallEnd::done: state->set({ModelStep::ready}); break;
    case InstallEnd::cancelled: break;
    case InstallEnd::needsSpace: state->set({ModelStep::failed, 0, ModelFailure::needsSpace, installed.needBytes}); break;
    case InstallEnd::failed: state->set({ModelStep::failed, 0, ModelFailure::couldNotGet}); break;
    }
}

Task<std::optional<QString>> LlamaModelService::downloadedCopy() {
    // Read before the wait, so nothing of the service is needed once the worker has been asked.
    const QString downloads = m_state->options.downloads;
    if (downloads.isEmpty())
        co_return std::nullopt;
    auto looking = std::bind_front(&newestModelIn, downloads);
    std::optional<QString> found = co_await inWorker(std::move(looking));
    co_return found;
}

Task<void> LlamaModelService::remove() {
    // The order matters: the install's flag is raised and let go, then the state turns off so that
    // queued requests give up at their turn, and only after the running one has been asked to stop
    // are files deleted.
    const std::shared_ptr<State> state = m_state;
    if (state->installCancelled)
        *state->installCancelled = true;
    state->installCancelled.reset();
    state->set({ModelStep::off});
    state->remember(false);
    co_await quiet(state);
    auto sweep = [folder = state->options.folder] {
        // The model and what an install left behind; nothing else of the folder is ours.
        const QDir dir(folder);
        // The pattern takes in both `model.gguf` and `model.gguf.part`.
        for (const QString& name : dir.entryList({modelFileName + u'*'}, QDir::Files))
            QFile::remove(dir.filePath(name));
    };
    // Queued on the pool that copies and generates, so the files are deleted after a cancelled
    // copy or a stopped generation has left the thread.
    Task<void> sweeping = inWorker(std::move(sweep), &state->pool);
    co_await std::move(sweeping);
}

Task<void> LlamaModelService::rest() {
    const std::shared_ptr<State> state = m_state;
    // Set before the wait, so no new request starts while the running one winds down.
    state->resting = true;
    co_await quiet(state);
}

namespace {

// Takes a place behind the requests already queued; getting the turn means they have ended.
Task<bool> queueEmptied(SerialQueue::Waiting waiting) {
    SerialQueue::Turn turn = co_await waiting;
    co_return true;
}

} // namespace

// Stops the running request, waits at most `quietWait` for the queue, then lets the model go.
// Callers first set the state off or resting; otherwise requests still queued would go on to run.
Task<void> LlamaModelService::quiet(std::shared_ptr<State> state) {
    if (state->running)
        *state->running = true;
    if (state->queue.busy()) {
        Task<bool> emptied = queueEmptied(state->queue.turn());
        co_await withDeadline(std::move(emptied), state->options.quietWait, false);
    }
    // Also reached when the deadline passed: a request still running keeps its own pointer to the
    // model, so only the State's hold ends here.
    state->unload();
}

Task<std::optional<QString>> LlamaModelService::ask(QString prompt, int maxTokens) {
    const std::shared_ptr<State> state = m_state;
    if (state->model.step != ModelStep::ready || state->resting)
        co_return std::nullopt;
    state->countWaiting(1);
    // Takes the request off the count on every way out, a thrown failure included.
    const auto counted = qScopeGuard([state] { state->countWaiting(-1); });
    SerialQueue::Waiting waiting = state->queue.turn();
    // The turn is held until the coroutine ends, which keeps the next request from starting during
    // this one.
    SerialQueue::Turn turn = co_await waiting;
    // Removed or exiting while this waited.
    if (state->model.step != ModelStep::ready || state->resting)
        co_return std::nullopt;
    // Stopped for the length of the request; the guard below starts the full idle time again.
    state->idle.stop();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    state->running = stop;
    // Declared after the turn and so run before the turn is given back: the next request finds no
    // stop flag left over from this one.
    const auto ended = qScopeGuard([state, stop] {
        if (state->running == stop)
            state->running.reset();
        state->idle.start();
    });
    // Carries the model back along with the text, so that `loaded` is written on the event loop
    // and not in the pool.
    struct Outcome {
        std::shared_ptr<llama::LoadedModel> model;
        QString text;
    };
    auto work = [model = state->loaded, path = state->modelPath(), prompt, maxTokens, stop]() mutable -> Outcome {
        // Opened here when no earlier request left a loaded model. If opening or generating
        // throws, the failure passes to the caller and `loaded` stays as it was.
        if (!model)
            model = llama::LoadedModel::open(path);
        llama::Generated generated = model->generate(prompt, maxTokens, *stop);
        return {std::move(model), generated.text.trimmed()};
    };
    Task<Outcome> generating = inWorker(std::move(work), &state->pool);
    Outcome outcome = co_await std::move(generating);
    // A model opened for a request that was stopped or outlived its install is not stored, and its
    // partial text is dropped.
    if (state->model.step != ModelStep::ready || state->resting || *stop)
        co_return std::nullopt;
    state->loaded = std::move(outcome.model);
    if (outcome.text.isEmpty())
        co_return std::nullopt;
    co_return outcome.text;
}

// Writes one line for each hit, then an empty line and the question with its instruction. A hit on
// page 3 of a.pdf becomes: File a.pdf, page 3: "the snippet".
QString LlamaModelService::answerPrompt(const QString& question, const QList<ContentHit>& hits, bool roman) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList lines;
    for (const ContentHit& hit : hits) {
        QString snippet = hit.snippet;
        snippet.remove(snippetStart).remove(snippetEnd);
        // Line breaks inside a snippet become single spaces, so each hit stays on its own line.
        snippet = snippet.replace(space, QStringLiteral(" ")).trimmed();
        QString line = QStringLiteral("File ") + hit.name();
        if (hit.page)
            line += QStringLiteral(", page ") + QString::number(*hit.page);
        lines.append(line + QStringLiteral(": \"") + snippet + u'"');
    }
    const QString instruction =
        roman ? QStringLiteral("Sawaal: ") + question +
                    QStringLiteral("\nSirf in files ki baat se, Roman Urdu mein ek ya do line mein jawab do. Jawab in mein na "
                                   "ho to likho: Ye in files mein nahi mila.")
              : QStringLiteral("Question: ") + question +
                    QStringLiteral("\nAnswer in one or two lines, only from these files. If they do not say, write: Not found "
                                   "in these files.");
    return lines.join(u'\n') + QStringLiteral("\n\n") + instruction;
}

Task<std::optional<QString>> LlamaModelService::answer(QString question, QList<ContentHit> hits, bool roman) {
    QList<ContentHit> content;
    for (const ContentHit& hit : std::as_const(hits)) {
        // Name hits do not use up a place: the first `kAnswerHits` content hits are taken in the
        // order given.
        if (hit.source != ContentSource::name && content.size() < kAnswerHits)
            content.append(hit);
    }
    // Checked here to spare building a prompt for nothing; `ask` checks again after its wait in
    // the queue.
    if (content.isEmpty() || !ready() || m_state->resting)
        co_return std::nullopt;
    const QString prompt = answerPrompt(question, content, roman);
    std::optional<QString> answered = co_await ask(prompt, kAnswerTokens);
    co_return answered;
}

} // namespace parvolan
