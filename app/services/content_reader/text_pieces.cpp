/*
 * Cuts a text into bounded pieces, wraps them as chunks that share one source and page, and
 * shortens a finished chunk list to a text budget.
 */
#include "app/services/content_reader/text_pieces.h"

namespace parvolan {

QStringList TextPieces::split(QString text) {
    // Removed before trimming and cutting, so a Windows line end counts as one break.
    text.remove(QLatin1Char('\r'));
    text = text.trimmed();
    QStringList pieces;
    qsizetype position = 0;
    while (position < text.size() && pieces.size() < kMaxPieces) {
        const qsizetype end = position + kPieceLength;
        if (end >= text.size()) {
            pieces.append(text.mid(position));
            break;
        }
        // Only the window is searched (its end included): a text without breaks would otherwise
        // be searched back to its start for every piece.
        const QStringView window = QStringView(text).sliced(position, end - position + 1);
        const qsizetype lineBreak = window.lastIndexOf(QLatin1Char('\n'));
        const qsizetype blank = window.lastIndexOf(QLatin1Char(' '));
        qsizetype cut = end;
        qsizetype next = end;
        // A line break past kShortestCut wins even over a later blank. With position 100 and such
        // a break at offset 40, the piece takes characters 100 to 139 and the next search starts
        // at 141, leaving the break out of both.
        if (lineBreak > kShortestCut) {
            cut = position + lineBreak;
            next = cut + 1;
        } else if (blank > kShortestCut) {
            cut = position + blank;
            next = cut + 1;
        }
        pieces.append(text.mid(position, cut - position));
        position = next;
    }
    return pieces;
}

ReaderChunks TextPieces::chunks(const QString& text, ReaderSource source, std::optional<int> page) {
    ReaderChunks out;
    for (QString& piece : split(text))
        out.append(ReaderChunk{std::move(piece), source, std::nullopt, page});
    return out;
}

ReaderChunks TextPieces::cap(ReaderChunks chunks) {
    qsizetype budget = kTextBudget;
    qsizetype kept = 0;
    // The chunk that crosses the budget is kept whole: a budget of 10 and chunks of 6 would go to
    // 4, then -2, and keep two.
    while (kept < chunks.size() && budget > 0) {
        budget -= chunks[kept].text.size();
        ++kept;
    }
    chunks.resize(kept);
    return chunks;
}

} // namespace parvolan
