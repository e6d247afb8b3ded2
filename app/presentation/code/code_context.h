#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class CodeDocumentStore;
class EditorDrafts;
class SettingsStore;

// What the code module's QML-facing types read: the settings the editor's look is kept in, the
// editor's files and its drafts of unsaved edits.
struct CodeContext {
    SettingsStore* settings = nullptr;
    CodeDocumentStore* codeDocuments = nullptr;
    EditorDrafts* editorDrafts = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const CodeContext& current() { return slot(); }

private:
    friend class ContextScope<CodeContext>;
    static CodeContext& slot();
};

using CodeContextScope = ContextScope<CodeContext>;

} // namespace parvolan
