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

} // namespace

ExitSequence& ExitSequence::instance() {
    static ExitSequence sequence;
    return sequence;
}

void ExitSequence::addStep(Step step) {
    m_steps.push_back(std::move(step));
}

void ExitSequence::start() {
    if (m_started)
        return;
    m_started = true;
    PlatformChannels::method(QString::fromLatin1(kChannel))
        .setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method != QLatin1String(kRequestExit)) {
                result.notImplemented();
                return;
            }
            startDetached(
                [](toolkit::MethodResult answer) -> Task<void> {
                    const QString verdict = co_await ExitSequence::instance().run();
                    answer.success(verdict);
                }(result),
                QStringLiteral("ExitSequence"));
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

void ExitSequence::resetForTesting() {
    m_steps.clear();
    if (m_started)
        PlatformChannels::method(QString::fromLatin1(kChannel)).setMethodCallHandler({});
    m_started = false;
}

} // namespace parvolan
