/*
 * Paints line numbers and fold triangles beside an editor's text and toggles a fold when its
 * triangle is clicked. The document is reached through the attached `CodeFolding`, which also
 * answers which lines can fold and which are folded. Painting and clicking share one mapping
 * between item and document, made of `contentY` and `textTop`, and one binary search for the block
 * at a height. Signals from the folding and from the document's layout schedule repaints, so the
 * strip follows edits, wrapping and folds.
 */
#include "app/presentation/code/code_gutter.h"

#include "app/presentation/code/code_folding.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace parvolan {

namespace {

// Used twice: left of the numbers, and between them and the indicator. The width, the painting and
// the click test must agree on this arrangement.
constexpr qreal kNumberGap = 6;
constexpr qreal kIndicatorWidth = 16;

// The first shown block whose box reaches below `y` in the document. Shown blocks lie top to
// bottom; a hidden one has no box, so a probe that lands in a fold looks at the next shown line.
QTextBlock blockReaching(QTextDocument* document, qreal y) {
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    const auto shownFrom = [](QTextBlock block) {
        while (block.isValid() && !block.isVisible())
            block = block.next();
        return block;
    };
    // Binary search over block numbers in the half-open span from `low` to `high`. It works
    // because the bottoms of shown blocks only grow with the block number.
    int low = 0;
    int high = document->blockCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTextBlock shown = shownFrom(document->findBlockByNumber(middle));
        if (shown.isValid() && layout->blockBoundingRect(shown).bottom() <= y)
            low = shown.blockNumber() + 1;
        else
            high = middle;
    }
    // `low` may rest on a hidden line, hence the second walk to a shown one. When all the text
    // lies above `y` the block is invalid, which callers must check.
    return shownFrom(document->findBlockByNumber(low));
}

// A wrapped block has several lines; its number and triangle belong beside the first. The font's
// height stands in while the block has no laid-out line.
qreal firstLineHeight(const QTextBlock& block, const QFontMetricsF& metrics) {
    const QTextLayout* layout = block.layout();
    return layout && layout->lineCount() > 0 ? layout->lineAt(0).height() : metrics.height();
}

} // namespace

CodeGutter::CodeGutter(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    // A Quick item accepts no mouse buttons by default, so without this no press would arrive.
    setAcceptedMouseButtons(Qt::LeftButton);
    resize();
}

void CodeGutter::setFolding(CodeFolding* folding) {
    if (m_folding == folding)
        return;
    // Without this the former folding would go on driving repaints here.
    if (m_folding)
        disconnect(m_folding, nullptr, this, nullptr);
    m_folding = folding;
    if (folding) {
        connect(folding, &CodeFolding::changed, this, &CodeGutter::documentChanged);
        connect(folding, &CodeFolding::documentChanged, this, &CodeGutter::documentChanged);
    }
    // The new folding may already hold a document, and no signal would tell of it.
    documentChanged();
    emit foldingChanged();
}

// Runs on every change the folding reports, not just on a new document. The old layout connection
// goes first, or each fold would add another and updates would pile up.
void CodeGutter::documentChanged() {
    disconnect(m_layoutUpdate);
    QTextDocument* document = m_folding ? m_folding->textDocument() : nullptr;
    // Lines move whenever the text is laid out again: an edit, a wrap, a fold.
    if (document)
        m_layoutUpdate = connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, this,
                                 [this] { update(); });
    resize();
    update();
}

void CodeGutter::setContentY(qreal y) {
    if (qFuzzyCompare(m_contentY, y))
        return;
    m_contentY = y;
    emit lookChanged();
    update();
}

void CodeGutter::setTextTop(qreal y) {
    if (qFuzzyCompare(m_textTop, y))
        return;
    m_textTop = y;
    emit lookChanged();
    update();
}

void CodeGutter::setFont(const QFont& font) {
    if (m_font == font)
        return;
    m_font = font;
    emit lookChanged();
    resize();
    update();
}

void CodeGutter::setColor(const QColor& color) {
    if (m_color == color)
        return;
    m_color = color;
    emit lookChanged();
    update();
}

void CodeGutter::setFoldColor(const QColor& color) {
    if (m_foldColor == color)
        return;
    m_foldColor = color;
    emit lookChanged();
    update();
}

void CodeGutter::resize() {
    QTextDocument* document = m_folding ? m_folding->textDocument() : nullptr;
    // Room for the largest number, at least two digits, so the strip does not jump at line 10.
    const int digits = std::max(2, int(std::log10(std::max(1, document ? document->blockCount() : 1))) + 1);
    if (digits == m_digits && implicitWidth() > 0)
        return;
    m_digits = digits;
    const QFontMetricsF metrics(m_font);
    // With a digit 8 wide and 3 digits this is 6 + 24 + 6 + 16 = 52.
    setImplicitWidth(std::ceil(kNumberGap + metrics.horizontalAdvance(QLatin1Char('0')) * digits + kNumberGap + kIndicatorWidth));
}

int CodeGutter::lineAt(qreal y) const {
    QTextDocument* document = m_folding ? m_folding->textDocument() : nullptr;
    if (!document)
        return -1;
    // From item to document coordinates: y 10 with the text scrolled by 200 and starting at 4 is
    // 206 in the document.
    const qreal at = y + m_contentY - m_textTop;
    const QTextBlock block = blockReaching(document, at);
    if (!block.isValid())
        return -1;
    const QRectF box = document->documentLayout()->blockBoundingRect(block);
    // The search only promises a bottom below `at`, so a point above the first line must be ruled
    // out here. The half-open test gives a shared edge to the lower block.
    return at >= box.top() && at < box.bottom() ? block.blockNumber() : -1;
}

void CodeGutter::mousePressEvent(QMouseEvent* event) {
    const int line = lineAt(event->position().y());
    // Only the indicator and the gap before it react: in a strip 52 wide, x from 30 on. Other
    // presses are ignored so that items beneath can have them.
    if (line < 0 || !m_folding || !m_folding->canFold(line) || event->position().x() < width() - kIndicatorWidth - kNumberGap) {
        event->ignore();
        return;
    }
    // No repaint is asked for here: the toggle makes the folding emit `changed`, which leads to
    // one.
    m_folding->toggle(line);
    event->accept();
}

void CodeGutter::paint(QPainter* painter) {
    QTextDocument* document = m_folding ? m_folding->textDocument() : nullptr;
    if (!document)
        return;
    resize();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    const QFontMetricsF metrics(m_font);
    painter->setFont(m_font);
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal numbersRight = width() - kIndicatorWidth - kNumberGap;
    // Starts with the block that crosses the top edge, so a line scrolled partly out of view still
    // gets its number.
    for (QTextBlock block = blockReaching(document, m_contentY - m_textTop); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        // The reverse of the mapping in `lineAt`: 206 in the document comes back to 10.
        const qreal top = layout->blockBoundingRect(block).top() + m_textTop - m_contentY;
        if (top > height())
            break;
        const qreal lineHeight = firstLineHeight(block, metrics);
        const int line = block.blockNumber();
        painter->setPen(m_color);
        painter->drawText(QRectF(0, top, numbersRight, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(line + 1));
        if (!m_folding->canFold(line))
            continue;
        // A small triangle: down while the block is open, to the right while it is folded.
        const qreal side = std::min(lineHeight, kIndicatorWidth) * 0.42;
        const QPointF centre(width() - kIndicatorWidth / 2 - 2, top + lineHeight / 2);
        QPainterPath mark;
        if (m_folding->isFolded(line)) {
            // The x offsets -1/3, -1/3 and 2/3 add up to zero, so the triangle balances on
            // `centre`. The open form does the same in y, and the mark stays in place as it turns.
            mark.moveTo(centre + QPointF(-side / 3, -side / 2));
            mark.lineTo(centre + QPointF(side * 2 / 3, 0));
            mark.lineTo(centre + QPointF(-side / 3, side / 2));
        } else {
            mark.moveTo(centre + QPointF(-side / 2, -side / 3));
            mark.lineTo(centre + QPointF(side / 2, -side / 3));
            mark.lineTo(centre + QPointF(0, side * 2 / 3));
        }
        mark.closeSubpath();
        painter->fillPath(mark, m_foldColor);
    }
}

} // namespace parvolan
