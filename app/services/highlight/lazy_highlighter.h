#pragma once

#include "app/services/highlight/highlighter.h"

#include <QCache>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace parvolan {

// Colours a very long text only where it is looked at. Lines are taken in chunks; a chunk can be
// coloured once the state it starts from is known, which takes colouring every chunk before it
// once. So a view asks for the lines it shows (spansOf), gets none for a chunk still out of
// reach, and calls advance() in small steps from its event loop until the chunk is reached.
// Coloured chunks are kept up to a bound and coloured again when they were dropped.
class LazyHighlighter {
public:
    static constexpr int kChunkLines = 64;
    static constexpr int kKeptChunks = 256;
    // A longer line is left plain (and the state passes over it): colouring it would hold the
    // caller's thread.
    static constexpr int kMaxColouredLine = 20'000;

    using LineSource = std::function<QStringView(int)>;

    // `language` without a grammar colours nothing: every line is plain at once.
    LazyHighlighter(GrammarSet& set, const QString& language, int lineCount, LineSource line);

    bool hasGrammar() const { return m_line.hasGrammar(); }
    int lineCount() const { return m_lineCount; }
    // The spans of `line`, or none while its chunk's starting state is not yet known.
    std::optional<QList<HighlightSpan>> spansOf(int line);
    // Colours at most `budgetLines` lines on the way to `line`'s chunk. Returns the first line of
    // the chunks that became reachable (none when none did).
    std::optional<int> advance(int line, int budgetLines);
    // Lines whose colours can be had now: the chunks up to the furthest known starting state.
    int reachableLines() const;

private:
    using Chunk = std::vector<QList<HighlightSpan>>;
    Chunk colour(int chunk, HighlightState& state);
    QList<HighlightSpan> colourLine(int line, HighlightState& state);

    LineHighlighter m_line;
    int m_lineCount;
    LineSource m_source;
    // The state each chunk starts from, for the chunks reached so far.
    std::vector<HighlightState> m_starts;
    // The furthest chunk's colouring in progress: the state after its lines done so far.
    int m_partialLines = 0;
    HighlightState m_partialState;
    Chunk m_partial;
    QCache<int, Chunk> m_chunks;
};

} // namespace parvolan
