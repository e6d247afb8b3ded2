#pragma once

#include "app/presentation/code/code_fold_ranges.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace parvolan {

// Folding in an editor's text: which lines open a foldable block, which blocks are folded, and
// the lines a fold hides, kept hidden as the text changes. A fold belongs to the line that
// opens it, so it moves with that line when lines are added above; a fold whose block is gone
// (its closing bracket deleted, its lines outdented) opens again rather than hide text the
// user did not fold.
class CodeFolding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
public:
    // Expanding the folds over one line stops after this many, however deep they nest.
    static constexpr int kMaxRevealPasses = 64;

    explicit CodeFolding(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_quickDocument; }
    void setDocument(QQuickTextDocument* document);
    // The text itself, for views other than a QML text item.
    void setTextDocument(QTextDocument* document);
    QTextDocument* textDocument() const { return m_document; }
    const QString& language() const { return m_language; }
    void setLanguage(const QString& language);

    // Lines are 0-based block numbers.
    Q_INVOKABLE bool canFold(int line) const;
    Q_INVOKABLE bool isFolded(int line) const;
    Q_INVOKABLE void toggle(int line);
    Q_INVOKABLE void fold(int line);
    Q_INVOKABLE void unfold(int line);
    // Opens the folds that hide `line`, outermost first; answers how many it opened.
    Q_INVOKABLE int revealLine(int line);
    Q_INVOKABLE int revealPosition(int position);
    // Whether a line from the one holding `start` to the one holding `end` is folded or hidden.
    Q_INVOKABLE bool anyFolded(int start, int end) const;
    // Works the blocks out again now instead of after the current event.
    Q_INVOKABLE void refresh();

    const std::vector<CodeFoldRange>& ranges() const { return m_ranges; }

signals:
    void documentChanged();
    // The blocks, the folds or the hidden lines changed.
    void changed();

private:
    const CodeFoldRange* rangeAt(int line) const;
    void attach(QTextDocument* document);
    // Shows and hides lines after the folds, and drops folds whose block is gone.
    void apply();

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<QTextDocument> m_document;
    QString m_language;
    std::vector<CodeFoldRange> m_ranges;
    QTimer m_later;
};

} // namespace parvolan
