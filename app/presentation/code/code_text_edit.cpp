/*
 * Edits the text document behind a QML editor so that one call is one undo step. The methods
 * either replace a character range directly or let CodeLineEdits work out a list of line changes
 * from the plain text, which apply() then carries out inside a single edit block. The tab, indent
 * and comment calls answer the selection to set afterwards, as positions in the changed text.
 */
#include "app/presentation/code/code_text_edit.h"

#include <QTextBlock>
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
    // The start is clamped first and then bounds the end, so a reversed range collapses to an
    // insertion. With 5 characters `last` is 5: 3 to 99 becomes 3 to 5, and 8 to 2 becomes 5 to 5.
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

QVariant CodeTextEdit::tab(int start, int end, bool useTabs, int indentSize, bool folded) {
    if (start > end)
        std::swap(start, end);
    QTextDocument* document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return {};
    const bool severalLines = document->findBlock(start) != document->findBlock(end);
    const QString spaces(std::max(1, indentSize), QLatin1Char(' '));
    if (useTabs && (!severalLines || !folded))
        return severalLines ? indentLines(start, end, QStringLiteral("\t")) : typed(start, end, QStringLiteral("\t"));
    // With spaces, only a collapsed selection is typed at; a selection within one line indents
    // that line instead of being overwritten, unlike with tabs.
    return start == end ? typed(start, end, spaces) : indentLines(start, end, spaces);
}

QVariantMap CodeTextEdit::typed(int start, int end, const QString& text) {
    replace(start, end, text);
    const int after = start + int(text.size());
    return {{QStringLiteral("start"), after}, {QStringLiteral("end"), after}};
}

// Needs a document, which tab() has checked before calling.
QVariantMap CodeTextEdit::indentLines(int start, int end, const QString& unit) {
    QTextDocument* document = m_document->textDocument();
    const QTextBlock first = document->findBlock(start);
    QTextBlock last = document->findBlock(end);
    if (last != first && end == last.position())
        last = last.previous();
    apply(CodeLineEdits::indent(plainText(), start, end, unit));
    // Read after the edit, so the inserted units count: lines "ab" and "cd" indented by four
    // spaces give 0 and 7 + 7 - 1 = 13, the end of the text. A block's length includes its
    // separator, hence the minus one.
    return {{QStringLiteral("start"), first.position()},
            {QStringLiteral("end"), last.position() + last.length() - 1}};
}

QVariant CodeTextEdit::indent(int start, int end, bool useTabs, int indentSize) {
    const QString unit = useTabs ? QStringLiteral("\t") : QString(std::max(1, indentSize), QLatin1Char(' '));
    return apply(CodeLineEdits::indent(plainText(), start, end, unit));
}

QVariant CodeTextEdit::outdent(int start, int end, int indentSize) {
    return apply(CodeLineEdits::outdent(plainText(), start, end, std::max(1, indentSize)));
}

QVariant CodeTextEdit::toggleComment(int start, int end, const QString& language, int indentSize) {
    return apply(CodeLineEdits::toggleComment(plainText(), start, end, CodeLanguage::comment(language), indentSize));
}

QString CodeTextEdit::plainText() const {
    QTextDocument* document = m_document ? m_document->textDocument() : nullptr;
    return document ? document->toPlainText() : QString();
}

QVariantMap CodeTextEdit::apply(const CodeLineEdits::Change& change) {
    QTextDocument* document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return {};
    // With no edits no edit block is opened, and the selection is still answered.
    if (!change.edits.isEmpty()) {
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        // From the last edit back, so the positions of the ones before stay true.
        for (auto edit = change.edits.crbegin(); edit != change.edits.crend(); ++edit) {
            cursor.setPosition(edit->position);
            cursor.setPosition(edit->position + edit->removed, QTextCursor::KeepAnchor);
            cursor.insertText(edit->inserted);
        }
        cursor.endEditBlock();
    }
    return {{QStringLiteral("start"), change.selectionStart}, {QStringLiteral("end"), change.selectionEnd}};
}

} // namespace parvolan
