/*
 * Colours a long text chunk by chunk, each chunk from the grammar state its predecessor ended in.
 * The list of known starting states only grows at its end, so its length tells how far the text is
 * reachable. Both spansOf, when it colours the furthest chunk, and advance, working within a line
 * budget, extend that list. Finished chunks go to a bounded cache, and one that was dropped is
 * coloured again from its stored starting state.
 */
#include "app/services/highlight/lazy_highlighter.h"

namespace parvolan {

LazyHighlighter::LazyHighlighter(GrammarSet& set, const QString& language, int lineCount, LineSource line)
    : m_line(set, language)
    , m_lineCount(std::max(0, lineCount))
    , m_source(std::move(line))
    , m_chunks(kKeptChunks) {
    // Chunk 0 starts with no open regions, so it is reachable from the beginning and
    // m_starts.back() is valid in advance.
    m_starts.emplace_back();
}

int LazyHighlighter::reachableLines() const {
    if (!hasGrammar())
        return m_lineCount;
    // With 100 lines and two known states, 2 * 64 = 128 is cut to 100. The product is taken in 64
    // bits so that it cannot overflow before the cut.
    return std::min<qint64>(m_lineCount, qint64(m_starts.size()) * kChunkLines);
}

QList<HighlightSpan> LazyHighlighter::colourLine(int line, HighlightState& state) {
    const QStringView text = m_source(line);
    // Returning here leaves `state` untouched, so the next line starts from the state before the
    // long one.
    if (text.size() > kMaxColouredLine)
        return {};
    return m_line.line(text.toString(), state);
}

LazyHighlighter::Chunk LazyHighlighter::colour(int chunk, HighlightState& state) {
    const int first = chunk * kChunkLines;
    const int end = std::min(m_lineCount, first + kChunkLines);
    Chunk out;
    out.reserve(size_t(end - first));
    for (int line = first; line < end; ++line)
        out.push_back(colourLine(line, state));
    return out;
}

std::optional<QList<HighlightSpan>> LazyHighlighter::spansOf(int line) {
    if (line < 0 || line >= m_lineCount)
        return std::nullopt;
    if (!hasGrammar())
        return QList<HighlightSpan>();
    const int chunk = line / kChunkLines;
    if (size_t(chunk) >= m_starts.size())
        return std::nullopt;
    if (Chunk* kept = m_chunks.object(chunk))
        return (*kept)[size_t(line % kChunkLines)];
    HighlightState state = m_starts[size_t(chunk)];
    auto* made = new Chunk(colour(chunk, state));
    // With 100 lines, chunk 0 adds a state because 64 < 100, but chunk 1 does not because 128 is
    // past the end. Any partial work of advance was on this same chunk, so it is discarded.
    if (size_t(chunk) + 1 == m_starts.size() && (chunk + 1) * kChunkLines < m_lineCount) {
        // The furthest chunk was coloured whole: the next one is reachable too.
        m_starts.push_back(state);
        m_partialLines = 0;
        m_partial.clear();
    }
    // Copied out first, because insert hands the chunk to the cache, which owns it from then on
    // and may delete it.
    QList<HighlightSpan> spans = (*made)[size_t(line % kChunkLines)];
    m_chunks.insert(chunk, made);
    return spans;
}

std::optional<int> LazyHighlighter::advance(int line, int budgetLines) {
    if (!hasGrammar())
        return std::nullopt;
    // A line past the end is taken as the last one, so the loop stops once the last chunk's
    // starting state is known, without colouring that chunk.
    const int target = std::min(line, m_lineCount - 1) / kChunkLines;
    const size_t reachedBefore = m_starts.size();
    while (budgetLines > 0 && size_t(target) >= m_starts.size()) {
        const int chunk = int(m_starts.size()) - 1;
        if (m_partialLines == 0)
            m_partialState = m_starts.back();
        const int first = chunk * kChunkLines;
        const int end = std::min(m_lineCount, first + kChunkLines);
        // A budget of 100 from the start finishes chunk 0 with 64 lines and leaves 36 lines of
        // chunk 1 in m_partial. The next call resumes at the 37th line from m_partialState.
        for (; m_partialLines < end - first && budgetLines > 0; ++m_partialLines, --budgetLines)
            m_partial.push_back(colourLine(first + m_partialLines, m_partialState));
        if (m_partialLines < end - first)
            break;
        m_chunks.insert(chunk, new Chunk(std::move(m_partial)));
        m_partial = {};
        m_partialLines = 0;
        m_starts.push_back(m_partialState);
    }
    if (m_starts.size() == reachedBefore)
        return std::nullopt;
    return int(reachedBefore) * kChunkLines;
}

} // namespace parvolan
