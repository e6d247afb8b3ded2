#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace parvolan {

// The library's answer when the host asks whether the application may exit (the user quits
// from the status menu, or the system asks the process to end). The stop steps run one after
// another, each within its own time limit; a step that fails or runs out of time is dropped
// and the next one runs. The answer is always "exit": quitting is never refused.
class ExitSequence {
public:
    struct Step {
        QString name;
        std::function<Task<void>()> run;
        std::chrono::milliseconds limit;
    };

    // The channel and method the host asks on.
    static constexpr const char* kChannel = "parvolan/lifecycle";
    static constexpr const char* kRequestExit = "requestExit";

    ExitSequence() = default;
    // Stops answering the host's exit requests.
    ~ExitSequence();
    ExitSequence(const ExitSequence&) = delete;
    ExitSequence& operator=(const ExitSequence&) = delete;

    // Appends a step; the composition root adds them in the order they must run.
    void addStep(Step step);

    // Answers the host's exit requests from now on. Calling it again changes nothing.
    void start();

    // Runs every step in order; answers "exit".
    Task<QString> run();

private:
    std::vector<Step> m_steps;
    bool m_started = false;
};

// Marks the end of one step, so the sequence can wait for it or for its limit, whichever
// comes first.
class StepEnd : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    void end() {
        ended = true;
        emit finished();
    }
signals:
    void finished();
};

} // namespace parvolan
