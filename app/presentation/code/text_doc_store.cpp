/*
 * Loads and saves the editor's documents through TextDoc, turning its results into CodeDocument
 * values and the exceptions it catches into the editor's own. Each call asks the given function
 * for the storage root of the path. A document carries both the service's meta and a stamp of
 * modification time and size. save() writes the stamp back into the meta first, so callers pass on
 * the document they got from the last load or save.
 */
#include "app/presentation/code/text_doc_store.h"

namespace parvolan {

TextDocStore::TextDocStore(std::function<QString(const QString& path)> rootFor) : m_rootFor(std::move(rootFor)) {}

QString TextDocStore::encodingLabel(TextEncodingKind encoding) {
    switch (encoding) {
    case TextEncodingKind::utf8:
        return QStringLiteral("UTF-8");
    case TextEncodingKind::utf8Bom:
        return QStringLiteral("UTF-8 BOM");
    case TextEncodingKind::utf16le:
        return QStringLiteral("UTF-16 LE");
    case TextEncodingKind::utf16be:
        return QStringLiteral("UTF-16 BE");
    case TextEncodingKind::latin1:
        return QStringLiteral("Latin-1");
    }
    return QStringLiteral("UTF-8");
}

// Anything other than CRLF or CR, an empty string included, is labelled LF.
QString TextDocStore::lineEndingLabel(const QString& eol) {
    if (eol == QLatin1String("\r\n"))
        return QStringLiteral("CRLF");
    if (eol == QLatin1String("\r"))
        return QStringLiteral("CR");
    return QStringLiteral("LF");
}

CodeDocument TextDocStore::fromMeta(QString text, const TextDocMeta& meta) {
    CodeDocument document;
    document.text = std::move(text);
    document.encoding = encodingLabel(meta.encoding);
    document.lineEnding = lineEndingLabel(meta.eol);
    document.stamp = {meta.modified, meta.size};
    document.meta = meta;
    return document;
}

Task<CodeDocument> TextDocStore::load(QString path) {
    TextDoc doc;
    try {
        doc = co_await TextDoc::load(path, m_rootFor(path));
    } catch (const TextDocBinary&) {
        throw CodeDocumentError(CodeDocumentError::Reason::binary, QStringLiteral("This file is not text"));
    } catch (const FileSystemException& error) {
        throw CodeDocumentError(CodeDocumentError::Reason::unreadable, error.message());
    }
    CodeDocument document = fromMeta(std::move(doc.text), doc.meta);
    document.viewOnlyReason = doc.readOnlyReason.value_or(QString());
    co_return document;
}

Task<CodeDocument> TextDocStore::save(QString path, QString text, CodeDocument document, bool force) {
    // The stamps the editor holds decide the conflict check (a restored draft brings its own).
    TextDocMeta meta = document.meta;
    meta.modified = document.stamp.modified;
    meta.size = document.stamp.size;
    // Taken from the text being saved, since an edit may have added or removed the last line
    // break.
    meta.finalNewline = text.endsWith(QLatin1Char('\n'));
    TextFileStatus status;
    try {
        // Only a conflict is translated here; other exceptions reach the caller unchanged.
        status = co_await TextDoc::save(path, text, meta, force, m_rootFor(path));
    } catch (const TextDocConflict& conflict) {
        // Stays empty when the conflict reports no current state of the file.
        std::optional<CodeDocumentStamp> current;
        if (conflict.current())
            current = CodeDocumentStamp{conflict.current()->modified, conflict.current()->size};
        throw CodeDocumentConflict(current);
    }
    co_return fromMeta(text, TextDoc::afterSave(meta, text, status));
}

} // namespace parvolan
