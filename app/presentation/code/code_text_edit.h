#pragma once

#include "app/presentation/code/code_line_edits.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Changes to the editor view's text that the user undoes in one step: a replaced match, a
// formatted or restored text. A view's own remove and insert would be two steps.
class CodeTextEdit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
public:
    explicit CodeTextEdit(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);

    // Replaces the characters from `start` to `end` (clamped to the text) with `text`.
    Q_INVOKABLE void replace(int start, int end, const QString& text);
    Q_INVOKABLE void replaceAll(const QString& text);

    // The Tab key over the selection from `start` to `end`, as one undoable change; answers the
    // selection after it as {start, end}. A file written with tabs gets a tab: typed over a
    // selection within one line, or before every non-empty line of a selection over several.
    // Otherwise, and for several lines of which one is `folded`, the indent is `indentSize`
    // spaces: typed at the cursor, or before every non-empty selected line, a folded block's
    // hidden lines with it.
    // (A map in a variant, which QML reads as a plain object.)
    Q_INVOKABLE QVariant tab(int start, int end, bool useTabs, int indentSize, bool folded);

    // The menu's line changes over the lines the selection from `start` to `end` touches (the
    // cursor's line when it is collapsed), each one undoable change; each answers the selection
    // after it as {start, end}, on the same lines.
    // Indent by the file's unit: a tab when it is written with tabs, else `indentSize` spaces.
    Q_INVOKABLE QVariant indent(int start, int end, bool useTabs, int indentSize);
    Q_INVOKABLE QVariant outdent(int start, int end, int indentSize);
    // Comments or uncomments with the comment markers of the language `language` (an id).
    Q_INVOKABLE QVariant toggleComment(int start, int end, const QString& language, int indentSize);

signals:
    void documentChanged();

private:
    // Puts `unit` before every non-empty line from the one holding `start` to the one holding
    // `end` (a selection ending at a line's start leaves that line alone); answers the lines.
    QVariantMap indentLines(int start, int end, const QString& unit);
    QVariantMap typed(int start, int end, const QString& text);
    QVariantMap apply(const CodeLineEdits::Change& change);
    QString plainText() const;

    QPointer<QQuickTextDocument> m_document;
};

} // namespace parvolan
