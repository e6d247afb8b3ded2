#include "app/presentation/code/code_text_edit.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace parvolan {

CodeTextEdit::CodeTextEdit(QObject* parent)
    : QObject(parent) {}

void CodeTextEdit::setDocument(QQuickTextDocument* document) {
    if (document == m_document)
        return;
    m_document = document;
    emit documentChanged();
}

void CodeTextEdit::replace(int start, int end, const QString& text) {
    QTextDocument* document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return;
    // The document's last position is the end-of-text mark, one past the last character.
    const int last = std::max(0, document->characterCount() - 1);
    start = std::clamp(start, 0, last);
    end = std::clamp(end, start, last);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void CodeTextEdit::replaceAll(const QString& text) {
    QTextDocument* document = m_document ? m_document->textDocument() : nullptr;
    if (document)
        replace(0, document->characterCount() - 1, text);
}

} // namespace parvolan
