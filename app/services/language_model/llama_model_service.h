#pragma once

#include "app/services/language_model/language_model.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// The language model on llama.cpp over a GGUF model file the person installs by copy. The
// installed copy lives in the application's own folder; it is loaded on the first request and
// let go two minutes after the last, and requests run one after another in a worker of its own.
class LlamaModelService : public LanguageModel {
    Q_OBJECT
    Q_PROPERTY(int waiting READ waiting NOTIFY waitingChanged)
public:
    struct Options {
        // Where the installed model is kept; by default "model" in the application's folder.
        QString folder;
        // The person's Downloads folder, where a model they downloaded is looked for; none: not looked for.
        QString downloads;
        // Remembers that smart answers were turned on ("ask.brain"); may be null.
        SettingsStore* settings = nullptr;
        std::chrono::milliseconds idleUnload{std::chrono::minutes(2)};
        // How long exiting and removing wait for a running request before letting it go.
        std::chrono::milliseconds quietWait{std::chrono::seconds(3)};
        // Free bytes where the model goes; by default the file system's answer. Nothing: unknown.
        std::function<std::optional<qint64>(const QString& folder)> freeBytes;
        // Whether the runtime starts on this computer; by default llama::start.
        std::function<bool()> runtime;
    };

    explicit LlamaModelService(Options options, QObject* parent = nullptr);
    ~LlamaModelService() override;

    static QString defaultFolder();
    static constexpr int kAnswerTokens = 160;
    static constexpr int kAnswerHits = 3;

    // Starts the runtime and looks for the installed model once at start-up: ready when one is
    // there and smart answers were on. Never throws.
    Task<void> start();

    bool available() const override;
    ModelState state() const override;
    Task<void> install(QString path) override;
    Task<std::optional<QString>> downloadedCopy() override;
    Task<void> remove() override;
    Task<std::optional<QString>> ask(QString prompt, int maxTokens) override;
    Task<std::optional<QString>> answer(QString question, QList<ContentHit> hits, bool roman) override;
    Task<void> rest() override;

    // Requests accepted and not finished, the running one included.
    int waiting() const;
    // Whether the model is in memory now.
    bool loaded() const;
    QString modelPath() const;

    // The message an answer sends: one line per hit, then the instruction in the asked language.
    static QString answerPrompt(const QString& question, const QList<ContentHit>& hits, bool roman);

signals:
    void waitingChanged();

private:
    struct State;
    // Stops the running request, waits a little for the queue to empty and lets the model go.
    static Task<void> quiet(std::shared_ptr<State> state);
    // Whether the runtime starts here, found out on the first call.
    static Task<bool> runtimeStarts(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
