#pragma once

#include "app/core/async/task.h"
#include "app/services/files/text_doc.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

namespace parvolan {

// The file's stamps when it was read or last saved: a save meets a changed file by them.
struct CodeDocumentStamp {
    QDateTime modified;
    qint64 size = 0;
    friend bool operator==(const CodeDocumentStamp& a, const CodeDocumentStamp& b) {
        return a.modified.toMSecsSinceEpoch() == b.modified.toMSecsSinceEpoch() && a.size == b.size;
    }
};

// A text file as the editor holds it: text with line feeds, and how it is kept on disk.
struct CodeDocument {
    QString text;
    // "UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 BE" or "Latin-1".
    QString encoding;
    // "LF", "CRLF" or "CR".
    QString lineEnding;
    CodeDocumentStamp stamp;
    // Why the text may be read but not changed (too large, damaged encoding, minified); empty
    // when it can be edited.
    QString viewOnlyReason;
    // How the file is written back.
    TextDocMeta meta;
};

// A file that cannot be opened for editing.
class CodeDocumentError : public std::runtime_error {
public:
    enum class Reason { binary, unreadable };
    CodeDocumentError(Reason reason, const QString& message)
        : std::runtime_error(message.toStdString()), m_reason(reason), m_message(message) {}
    Reason reason() const { return m_reason; }
    const QString& message() const { return m_message; }

private:
    Reason m_reason;
    QString m_message;
};

// The file changed or went away since the stamps the save was given.
class CodeDocumentConflict : public std::runtime_error {
public:
    explicit CodeDocumentConflict(std::optional<CodeDocumentStamp> current)
        : std::runtime_error(current ? "This file changed since it was opened" : "This file was deleted since it was opened")
        , m_current(std::move(current)) {}
    // None when the file is gone.
    const std::optional<CodeDocumentStamp>& current() const { return m_current; }

private:
    std::optional<CodeDocumentStamp> m_current;
};

// What the editor needs of the text documents service: load a file keeping its encoding and
// line endings, and save it atomically, refusing (unless forced) when the file on disk is no
// longer the one with `document.stamp`. Save failures of the disk are FileSystemException.
class CodeDocumentStore {
public:
    virtual ~CodeDocumentStore() = default;
    virtual Task<CodeDocument> load(QString path) = 0;
    // The document as it now is on disk (its stamps, and its encoding when the text needed
    // another); its text is `text`.
    virtual Task<CodeDocument> save(QString path, QString text, CodeDocument document, bool force) = 0;
};

} // namespace parvolan
