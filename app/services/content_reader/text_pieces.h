#pragma once

#include "app/services/content_reader/reader_chunk.h"

#include <QString>
#include <QStringList>

namespace parvolan {

// How a file's text is cut into the pieces the index stores: short enough for a snippet to
// show a piece whole, cut at a line break or a blank where one lies near the end, and bounded
// in number so that one huge text cannot crowd the index.
class TextPieces {
public:
    static constexpr qsizetype kPieceLength = 1200;
    // A cut nearer the piece's start than this is not worth the short piece it would leave.
    static constexpr qsizetype kShortestCut = 600;
    static constexpr qsizetype kMaxPieces = 4095;
    // About how much of an office document's text is kept.
    static constexpr qsizetype kTextBudget = 262'144;
    // How much text past the budget a reader gathers before it stops: enough that the pieces
    // kept within the budget are the ones the whole text would give.
    static constexpr qsizetype kGatherLimit = kTextBudget + 3 * kPieceLength;

    // The pieces of `text`, carriage returns removed and its ends trimmed; none for blank text.
    static QStringList split(QString text);
    // Each piece of `text` as a chunk of `source`.
    static ReaderChunks chunks(const QString& text, ReaderSource source = ReaderSource::text,
                               std::optional<int> page = std::nullopt);
    // The chunks in order while the text budget lasts; the chunk that uses it up is kept.
    static ReaderChunks cap(ReaderChunks chunks);
};

} // namespace parvolan
