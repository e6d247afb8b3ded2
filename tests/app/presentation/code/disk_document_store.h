#pragma once

// A document store over real files for the editor's tests: UTF-8 text, stamps from the file,
// the conflict check before an atomic write. The program's own store keeps encodings and line
// endings; what the editor decides does not depend on them.

#include "app/core/fs/file_system_exception.h"
#include "app/core/store/atomic_file.h"
#include "app/presentation/code/code_document_store.h"

#include <QFile>
#include <QFileInfo>

namespace parvolan::test {

class DiskDocumentStore : public CodeDocumentStore {
public:
    static std::optional<CodeDocumentStamp> stampOf(const QString& path) {
        const QFileInfo info(path);
        if (!info.exists())
            return std::nullopt;
        return CodeDocumentStamp{info.lastModified(), info.size()};
    }

    Task<CodeDocument> load(QString path) override {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw CodeDocumentError(CodeDocumentError::Reason::unreadable, QStringLiteral("File not found"));
        const QByteArray bytes = file.readAll();
        if (bytes.contains('\0'))
            throw CodeDocumentError(CodeDocumentError::Reason::binary, QStringLiteral("This file is not text"));
        CodeDocument document;
        document.text = QString::fromUtf8(bytes);
        document.encoding = QStringLiteral("UTF-8");
        document.lineEnding = QStringLiteral("LF");
        document.stamp = *stampOf(path);
        document.viewOnlyReason = viewOnlyReason;
        co_return document;
    }

    Task<CodeDocumentStamp> save(QString path, QString text, CodeDocument document, bool force) override {
        ++saves;
        if (!force) {
            const std::optional<CodeDocumentStamp> current = stampOf(path);
            if (!current || !(*current == document.stamp))
                throw CodeDocumentConflict(current);
        }
        QString error;
        if (!writeFileAtomically(path, text.toUtf8(), &error))
            throw FileSystemException(error, path);
        co_return *stampOf(path);
    }

    QString viewOnlyReason;
    int saves = 0;
};

} // namespace parvolan::test
