#pragma once

#include "app/presentation/context/context_scope.h"
#include "app/services/assistant/ask_agent.h"

#include <functional>

namespace parvolan {

class LanguageModel;
class LocalFileEvents;

// What the assistant's QML-facing types read: how to make the panel's agent over this run's
// storage, index and change history, where to say that files changed, and the on-device model.
struct AssistantContext {
    std::function<AskAgent()> agent;
    // Raised after every change a card applies or undoes, so listings reload.
    LocalFileEvents* events = nullptr;
    // Smart answers; none when this run has no model service.
    LanguageModel* model = nullptr;

    // The context of this run; empty until one was set.
    static const AssistantContext& current() { return slot(); }

private:
    friend class ContextScope<AssistantContext>;
    static AssistantContext& slot();
};

using AssistantContextScope = ContextScope<AssistantContext>;

} // namespace parvolan
