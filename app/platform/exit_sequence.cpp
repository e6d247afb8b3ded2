#include "app/platform/exit_sequence.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

#include <QCoroSignal>

namespace parvolan {

namespace {

// Runs one step to its end, however it ends, and marks it. It may outlive the sequence's wait.
Task<void> runStep(std::function<Task<void>()> step, QString name, std::shared_ptr<StepEnd> end) {
    try {
        co_await step();
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("An exit step failed"), name, e);
    } catch (...) {
        LoggingService::error(QStringLiteral("An exit step failed"), name, QStringLiteral("unknown error"));
    }
    end->end();
}

// Answers one exit request; the sequence outlives the requests it answers.
Task<void> answerExit(ExitSequence* sequence, toolkit::MethodResult answer) {
    const QString verdict = co_await sequence->run();
    answer.success(verdict);
}

} // namespace

ExitSequence::~ExitSequence() {
    if (m_started)
        PlatformChannels::method(QString::fromLatin1(kChannel)).setMethodCallHandler({});
}

void ExitSequence::addStep(Step step) {
    m_steps.push_back(std::move(step));
}

void ExitSequence::start() {
    if (m_started)
        return;
    m_started = true;
    PlatformChannels::method(QString::fromLatin1(kChannel))
        .setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method != QLatin1String(kRequestExit)) {
                result.notImplemented();
                return;
            }
            startDetached(answerExit(this, std::move(result)), QStringLiteral("ExitSequence"));
        });
}

Task<QString> ExitSequence::run() {
    // A step added while the sequence runs waits for the next request.
    const std::vector<Step> steps = m_steps;
    for (const Step& step : steps) {
        auto end = std::make_shared<StepEnd>();
        startDetached(runStep(step.run, step.name, end), QStringLiteral("ExitSequence"));
        if (!end->ended) {
            auto waited = qCoro(end.get(), &StepEnd::finished, step.limit);
            co_await std::move(waited);
        }
        if (!end->ended)
            LoggingService::warning(QStringLiteral("An exit step ran out of time"), step.name);
    }
    co_return QStringLiteral("exit");
}

} // namespace parvolan
