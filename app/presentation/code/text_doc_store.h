#pragma once

#include "app/presentation/code/code_document_store.h"

#include <functional>

namespace parvolan {

// The editor's documents through the text documents service: encodings and line endings kept,
// atomic saves, the check for a file changed outside, and its rules on where a file may be
// edited, confined to the storage root that holds the file.
class TextDocStore : public CodeDocumentStore {
public:
    explicit TextDocStore(std::function<QString(const QString& path)> rootFor);

    Task<CodeDocument> load(QString path) override;
    Task<CodeDocument> save(QString path, QString text, CodeDocument document, bool force) override;

    static QString encodingLabel(TextEncodingKind encoding);
    static QString lineEndingLabel(const QString& eol);
    static CodeDocument fromMeta(QString text, const TextDocMeta& meta);

private:
    std::function<QString(const QString& path)> m_rootFor;
};

} // namespace parvolan
