#pragma once

#include "app/core/async/task.h"
#include "app/services/content_search/content_results.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace parvolan {

// Where the on-device model stands: none installed, being installed, installed (it loads on the
// first request), or the last install failed with one of the reasons below.
enum class ModelStep { off, getting, ready, failed };

// Why an install failed; the sentence shown comes from the reason, never the other way round.
enum class ModelFailure { none, cannotRun, needsSpace, couldNotGet };

struct ModelState {
    ModelStep step = ModelStep::off;
    // How far an install is, 0 to 100; 0 outside an install.
    int progress = 0;
    ModelFailure failure = ModelFailure::none;
    // The free bytes an install needs, for the "needs space" sentence.
    qint64 needBytes = 0;

    // The sentence shown with a failure; empty without one.
    QString message() const;

    bool operator==(const ModelState&) const = default;
};

// A request reached the model and the model failed on it (the file went bad, memory ran out).
class LanguageModelFailed : public std::runtime_error {
public:
    explicit LanguageModelFailed(const std::string& what)
        : std::runtime_error(what) {}
};

// The one owner of the on-device language model. Lives on the event loop; every request runs in
// a worker, one at a time in the order asked, so the model never runs two requests at once.
// The interface (settings card, ask panel, agent) reaches the model only through this.
class LanguageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY stateChanged)
    Q_PROPERTY(int progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
public:
    using QObject::QObject;

    // Whether this computer can run a model at all (the runtime's libraries are present and
    // start); false until that is known, then stateChanged. Without it, smart answers are not offered.
    virtual bool available() const = 0;
    virtual ModelState state() const = 0;

    bool ready() const { return state().step == ModelStep::ready; }
    bool installing() const { return state().step == ModelStep::getting; }
    int progress() const { return state().progress; }
    QString message() const { return state().message(); }

    // Installs the model from a model file the person picked, by copy; the copy is checked to
    // be a whole model before it is kept. Ends ready, or failed with the reason; never throws.
    virtual Task<void> install(QString path) = 0;
    // A model file the person already downloaded: the newest whole model directly inside their
    // Downloads folder, or nothing. Files below it (received files land in a folder there) and
    // names that lead out of it are never taken.
    virtual Task<std::optional<QString>> downloadedCopy() = 0;
    // Stops running work, unloads and deletes the installed model; ends off.
    virtual Task<void> remove() = 0;

    // Text the model writes after `prompt`, at most `maxTokens` tokens, trimmed. Nothing, at once,
    // when no model is installed or the program is exiting ("unavailable"). Throws
    // LanguageModelFailed when the model fails on the request.
    virtual Task<std::optional<QString>> ask(QString prompt, int maxTokens) = 0;

    // A short answer to `question` from the first three content hits (name hits are left out),
    // in Roman Urdu when `roman`. Nothing without a model or without content hits.
    virtual Task<std::optional<QString>> answer(QString question, QList<ContentHit> hits, bool roman) = 0;

    // The program is exiting: no request is taken any more; waits a little for the running one.
    virtual Task<void> rest() = 0;

signals:
    void stateChanged();
};

} // namespace parvolan
