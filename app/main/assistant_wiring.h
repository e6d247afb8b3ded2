#pragma once

#include "app/presentation/assistant/assistant_context.h"

namespace parvolan {

class AskService;
class FileChangeHistory;
class LanguageModel;
class LocalFileEvents;
class VelkHost;

// The assistant of this run: its agent searches this computer's index, knows the sidebar's
// places, and keeps its changes in the storage's one change history, so the window's Undo
// reverses them too. `model` is the on-device language model, or none.
AssistantContext assistantContext(const VelkHost& host, AskService& ask, FileChangeHistory& history,
                                  LocalFileEvents& events, LanguageModel* model);

} // namespace parvolan
