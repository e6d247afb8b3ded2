#include "app/presentation/code/code_folding.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextBlockUserData>

#include <algorithm>

namespace parvolan {

namespace {

// Marks the opening line of a folded block. Block user data stays with its block through
// edits and is dropped with it, which is what a fold should do.
class FoldMark : public QTextBlockUserData {};

constexpr qreal kHiddenLineY = -1e6;

bool marked(const QTextBlock& block) {
    return dynamic_cast<FoldMark*>(block.userData()) != nullptr;
}

} // namespace

CodeFolding::CodeFolding(QObject* parent)
    : QObject(parent) {
    // Edits come in bursts (a paste, replace all, undo of many steps): the blocks are worked
    // out once after them, and never from inside the document's own change signal.
    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, &CodeFolding::refresh);
}

void CodeFolding::setDocument(QQuickTextDocument* document) {
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    attach(document ? document->textDocument() : nullptr);
    emit documentChanged();
}

void CodeFolding::setTextDocument(QTextDocument* document) {
    attach(document);
}

void CodeFolding::attach(QTextDocument* document) {
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document)
        connect(document, &QTextDocument::contentsChange, this, [this] { m_later.start(); });
    refresh();
}

void CodeFolding::setLanguage(const QString& language) {
    if (m_language == language)
        return;
    m_language = language;
    refresh();
}

const CodeFoldRange* CodeFolding::rangeAt(int line) const {
    const auto found = std::lower_bound(m_ranges.begin(), m_ranges.end(), line,
                                        [](const CodeFoldRange& range, int value) { return range.first < value; });
    return found != m_ranges.end() && found->first == line ? &*found : nullptr;
}

bool CodeFolding::canFold(int line) const {
    return rangeAt(line) != nullptr;
}

bool CodeFolding::isFolded(int line) const {
    return m_document && canFold(line) && marked(m_document->findBlockByNumber(line));
}

void CodeFolding::toggle(int line) {
    if (isFolded(line))
        unfold(line);
    else
        fold(line);
}

void CodeFolding::fold(int line) {
    if (!m_document || !canFold(line) || isFolded(line))
        return;
    m_document->findBlockByNumber(line).setUserData(new FoldMark);
    apply();
}

void CodeFolding::unfold(int line) {
    if (!isFolded(line))
        return;
    m_document->findBlockByNumber(line).setUserData(nullptr);
    apply();
}

int CodeFolding::revealLine(int line) {
    if (!m_document)
        return 0;
    int opened = 0;
    for (int pass = 0; pass < kMaxRevealPasses; ++pass) {
        const auto hiding = std::find_if(m_ranges.begin(), m_ranges.end(), [&](const CodeFoldRange& range) {
            return range.first < line && line <= range.last && marked(m_document->findBlockByNumber(range.first));
        });
        if (hiding == m_ranges.end())
            break;
        unfold(hiding->first);
        ++opened;
    }
    return opened;
}

int CodeFolding::revealPosition(int position) {
    return m_document ? revealLine(m_document->findBlock(position).blockNumber()) : 0;
}

bool CodeFolding::anyFolded(int start, int end) const {
    if (!m_document)
        return false;
    const QTextBlock last = m_document->findBlock(std::max(start, end));
    for (QTextBlock block = m_document->findBlock(std::min(start, end)); block.isValid(); block = block.next()) {
        if (!block.isVisible() || isFolded(block.blockNumber()))
            return true;
        if (block == last)
            break;
    }
    return false;
}

void CodeFolding::refresh() {
    m_later.stop();
    m_ranges.clear();
    if (m_document) {
        QStringList lines;
        lines.reserve(m_document->blockCount());
        for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
            lines.append(block.text());
        m_ranges = CodeFoldRanges::of(lines, m_language);
    }
    apply();
}

void CodeFolding::apply() {
    if (!m_document) {
        emit changed();
        return;
    }
    int hiddenThrough = -1;
    int changedFrom = -1;
    int changedTo = -1;
    int line = -1;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        ++line;
        const bool visible = line > hiddenThrough;
        if (marked(block)) {
            if (const CodeFoldRange* range = rangeAt(line))
                hiddenThrough = std::max(hiddenThrough, range->last);
            else
                block.setUserData(nullptr);
        }
        if (block.isVisible() != visible) {
            block.setVisible(visible);
            if (changedFrom < 0)
                changedFrom = block.position();
            changedTo = block.position() + block.length();
        }
    }
    if (changedFrom >= 0) {
        // The layout lays the changed blocks out again; a hidden block takes no room.
        const int end = std::min(changedTo, m_document->characterCount());
        m_document->markContentsDirty(changedFrom, end - changedFrom);
        // The layout passes over a hidden block and leaves its old lines half torn down, while a
        // text item draws every block's lines and expects at least one. A hidden block gets one
        // line with its text, far above anything a view shows.
        for (QTextBlock block = m_document->findBlock(changedFrom); block.isValid() && block.position() < end;
             block = block.next()) {
            if (!block.isVisible() && block.layout()) {
                QTextLayout* text = block.layout();
                text->beginLayout();
                QTextLine line = text->createLine();
                if (line.isValid()) {
                    line.setNumColumns(std::max(0, block.length() - 1));
                    line.setPosition(QPointF(0, kHiddenLineY));
                }
                text->endLayout();
            }
        }
        // A text item keeps what it drew of each block until told the block changed; every block
        // from the first change on has moved.
        QAbstractTextDocumentLayout* layout = m_document->documentLayout();
        for (QTextBlock block = m_document->findBlock(changedFrom); block.isValid(); block = block.next())
            emit layout->updateBlock(block);
    }
    emit changed();
}

} // namespace parvolan
