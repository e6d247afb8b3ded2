#pragma once

#include "app/presentation/code/code_folding.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The strip beside the editor's text: every shown line's number, and a fold indicator on each
// line that opens a foldable block (pointing down while open, sideways while folded); a click on
// an indicator folds or unfolds its block. It stands outside the scrolling text, as tall as the
// view, and paints only the lines in view at `contentY`.
class CodeGutter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::CodeFolding* folding READ folding WRITE setFolding NOTIFY foldingChanged)
    // How far the text is scrolled, and where its first line starts in the text item.
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY lookChanged)
    Q_PROPERTY(qreal textTop READ textTop WRITE setTextTop NOTIFY lookChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY lookChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    Q_PROPERTY(QColor foldColor READ foldColor WRITE setFoldColor NOTIFY lookChanged)
public:
    explicit CodeGutter(QQuickItem* parent = nullptr);

    CodeFolding* folding() const { return m_folding; }
    void setFolding(CodeFolding* folding);
    qreal contentY() const { return m_contentY; }
    void setContentY(qreal y);
    qreal textTop() const { return m_textTop; }
    void setTextTop(qreal y);
    const QFont& font() const { return m_font; }
    void setFont(const QFont& font);
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    const QColor& foldColor() const { return m_foldColor; }
    void setFoldColor(const QColor& color);

    void paint(QPainter* painter) override;
    // The line (0-based) drawn at `y` of this item, -1 past the text.
    Q_INVOKABLE int lineAt(qreal y) const;

signals:
    void foldingChanged();
    void lookChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void documentChanged();
    void resize();

    QPointer<CodeFolding> m_folding;
    QMetaObject::Connection m_layoutUpdate;
    qreal m_contentY = 0;
    qreal m_textTop = 0;
    QFont m_font;
    QColor m_color;
    QColor m_foldColor;
    int m_digits = 0;
};

} // namespace parvolan
